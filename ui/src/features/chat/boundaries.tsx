// Drawing errors stop at a boundary instead of blanking the window: the page-wide one offers to
// draw everything again, a feature's one replaces only that feature.
import { Component, Fragment, type ErrorInfo, type ReactNode } from "react";

interface State {
  error: Error | null;
  attempt: number;
}

const messageOf = (error: unknown) => (error instanceof Error ? error.message : String(error ?? ""));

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
        <p>{messageOf(this.state.error) || "An unexpected error occurred"}</p>
        <button onClick={() => this.setState((s) => ({ error: null, attempt: s.attempt + 1 }))}>Try again</button>
      </div>
    );
  }
}

export class FeatureBoundary extends Component<{ name: string; children: ReactNode }, State> {
  state: State = { error: null, attempt: 0 };

  static getDerivedStateFromError(error: Error): Partial<State> {
    return { error };
  }

  componentDidCatch(error: Error): void {
    console.error("[Quor " + this.props.name + "] Crashed:", messageOf(error));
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
