// A drawing error anywhere on the page stops here instead of blanking the window, and the page
// offers to draw everything again. Features have their own boundary inside this one, so a broken
// feature does not take the rest of the page down with it.
import { Component, Fragment, type ErrorInfo, type ReactNode } from "react";
import { thrownMessage } from "../lib/thrown";

interface State {
  error: Error | null;
  attempt: number;
}

export class PageBoundary extends Component<{ children: ReactNode }, State> {
  state: State = { error: null, attempt: 0 };

  static getDerivedStateFromError(error: Error): Partial<State> {
    return { error };
  }

  componentDidCatch(error: Error, info: ErrorInfo): void {
    console.error("[Quor] Error caught by boundary:", error, info.componentStack);
  }

  render(): ReactNode {
    if (!this.state.error) return <Fragment key={this.state.attempt}>{this.props.children}</Fragment>;
    return (
      <div className="boundary" role="alert">
        <div className="boundary-icon">⚠️</div>
        <h2>Something went wrong</h2>
        <p>{thrownMessage(this.state.error) || "An unexpected error occurred"}</p>
        <button onClick={() => this.setState((s) => ({ error: null, attempt: s.attempt + 1 }))}>Try again</button>
      </div>
    );
  }
}
