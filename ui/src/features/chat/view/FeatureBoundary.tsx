// A drawing error inside one feature (the Canvas, a panel) replaces only that feature, which can
// be drawn again, and the rest of the window keeps working.
import { Component, Fragment, type ReactNode } from "react";
import { thrownMessage } from "../../../lib/thrown";

interface State {
  error: Error | null;
  attempt: number;
}

export class FeatureBoundary extends Component<{ name: string; children: ReactNode }, State> {
  state: State = { error: null, attempt: 0 };

  static getDerivedStateFromError(error: Error): Partial<State> {
    return { error };
  }

  componentDidCatch(error: Error): void {
    console.error("[Quor " + this.props.name + "] Crashed:", thrownMessage(error));
  }

  render(): ReactNode {
    if (!this.state.error) return <Fragment key={this.state.attempt}>{this.props.children}</Fragment>;
    return (
      <div className="feature-boundary" role="alert">
        <p>{this.props.name} unavailable</p>
        <button onClick={() => this.setState((s) => ({ error: null, attempt: s.attempt + 1 }))}>Retry</button>
      </div>
    );
  }
}
