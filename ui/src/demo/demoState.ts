import { freshDemoState, type DemoState } from './data';

// The demo's one state, apart from the fake service, so that the route families and the demo's
// other fakes read it without reaching back into the service that runs them.
let state: DemoState = freshDemoState();

export function demoState(): DemoState {
  return state;
}

export function renewDemoState(): void {
  state = freshDemoState();
}
