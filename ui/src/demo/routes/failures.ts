// Whole route families can be made to fail, so the screens' failure states can be seen in the demo.
import { fail } from '../errors';
import type { Route } from './kit';

export type FailingFamily = 'accounts' | 'channels' | 'calls' | 'apps' | 'pages';

const FAILURES: Record<FailingFamily, [number, string]> = {
  accounts: [500, 'Internal Server Error'],
  channels: [500, 'Internal Server Error'],
  calls: [500, 'Internal Server Error'],
  apps: [503, 'no answer'],
  pages: [503, 'no answer'],
};

const failing = new Set<FailingFamily>();

export function failFamily(family: FailingFamily, on = true): void {
  if (on) failing.add(family);
  else failing.delete(family);
}

export function clearFamilyFailures(): void {
  failing.clear();
}

/** The routes of one family, failing as a whole while that family is switched to fail. */
export function family(name: FailingFamily, routes: Route[]): Route[] {
  return routes.map((r) => ({
    ...r,
    run: (ctx) => {
      if (failing.has(name)) fail(...FAILURES[name]);
      return r.run(ctx);
    },
  }));
}

if (typeof window !== 'undefined') {
  (window as unknown as Record<string, unknown>).__vornDemoFamilies = { failFamily, clearFamilyFailures };
}
