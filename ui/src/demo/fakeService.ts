import { demoState, renewDemoState } from './demoState';
import { fail } from './errors';
import { forgetKept } from './flags';
import { baseRoute, NOT_MINE } from './routes';
import { PORTAL_REFUSAL, portalPathAllowed } from './portalAllowlist';
import { resetProjectServers } from './projectServer';

/** A decorating or extra route family; `handle` answers undefined for routes that are not its own. */
export type RouteHandler = {
  handle(method: string, route: string, query: URLSearchParams, body: unknown): unknown;
  reset(): void;
};

const handlers: RouteHandler[] = [];

export function registerHandler(handler: RouteHandler, first = false): void {
  if (first) handlers.unshift(handler);
  else handlers.push(handler);
}

export function resetFakeService(): void {
  forgetKept();
  renewDemoState();
  resetProjectServers();
  handlers.forEach((h) => h.reset());
}

// Answers leave as JSON does, so no screen holds a live reference into the demo's state.
const asSent = (answer: unknown) => (answer === undefined ? null : JSON.parse(JSON.stringify(answer)));

const pause = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

export async function fakeService(method: string, path: string, body?: unknown): Promise<unknown> {
  if (!portalPathAllowed(path)) return fail(403, PORTAL_REFUSAL);
  await pause(80 + Math.random() * 120);
  const [route, queryText = ''] = path.split('?');
  const query = new URLSearchParams(queryText);
  for (const handler of handlers) {
    const answer = handler.handle(method, route, query, body);
    if (answer !== undefined) return asSent(await answer);
  }
  const answer = baseRoute(demoState(), method, route, query, body);
  if (answer === NOT_MINE) return fail(404, 'That isn’t part of the demo');
  return asSent(await answer);
}
