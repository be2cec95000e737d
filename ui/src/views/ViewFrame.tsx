import { Component, type ReactNode } from 'react';
import { recordError } from '../lib/diagnostics';
import type { ViewInfo } from '../lib/views';

/** The frame every view sits in: its title and hint, then its content (empty until the view exists). */
export function ViewFrame({ info, children }: { info: ViewInfo; children?: ReactNode }) {
  return (
    <section className="view" data-view-frame={info.id} aria-labelledby={`view-${info.id}`}>
      <header className="view-head">
        <h2 id={`view-${info.id}`}>{info.title}</h2>
        <span className="muted">{info.hint}</span>
      </header>
      {children ?? <div className="empty-frame" data-testid="empty-view" />}
    </section>
  );
}

interface BoundaryState {
  error: string | null;
}

/** A fault while drawing one view shows in that view and in diagnostics; the frame keeps working. */
export class ViewBoundary extends Component<{ viewId: string; children: ReactNode }, BoundaryState> {
  state: BoundaryState = { error: null };

  static getDerivedStateFromError(error: unknown): BoundaryState {
    return { error: error instanceof Error ? error.message : String(error) };
  }

  componentDidCatch(error: unknown) {
    recordError(`view ${this.props.viewId}`, error instanceof Error ? error.message : String(error));
  }

  componentDidUpdate(prev: { viewId: string }) {
    if (prev.viewId !== this.props.viewId && this.state.error) this.setState({ error: null });
  }

  render() {
    if (this.state.error) {
      return (
        <div className="view-error" role="alert">
          <h2>This view failed to draw</h2>
          <p>{this.state.error}</p>
          <button onClick={() => this.setState({ error: null })}>Try again</button>
        </div>
      );
    }
    return this.props.children;
  }
}
