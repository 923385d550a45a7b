import { Component, type ReactNode } from 'react';
import { Button } from '../controls/Button';

type State = { failed: boolean };

/** Any rendering failure replaces the window's content; reloading keeps the native sign-in. */
export class ErrorBoundary extends Component<{ children: ReactNode }, State> {
  state: State = { failed: false };

  static getDerivedStateFromError(): State {
    return { failed: true };
  }

  componentDidCatch(error: unknown) {
    console.warn('Vorn: the window failed to draw', error);
  }

  render() {
    if (!this.state.failed) return this.props.children;
    return (
      <div className="gate-screen drag">
        <div className="gate-card">
          <h1>Something went wrong in this window</h1>
          <p className="muted">Reload it to carry on. You stay signed in.</p>
          <Button kind="primary" onClick={() => window.location.reload()}>Reload</Button>
        </div>
      </div>
    );
  }
}
