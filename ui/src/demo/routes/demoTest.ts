// Test support: the demo service on a fixed clock, in a page-like global.
import { vi } from 'vitest';

export const FIXED_NOW = new Date('2026-03-05T10:00:00Z'); // Thursday, 11:00 in Oslo

export function pageGlobals(): void {
  process.env.TZ = 'UTC';
  vi.stubGlobal('window', globalThis);
  const storage = new Map<string, string>();
  vi.stubGlobal('sessionStorage', {
    getItem: (k: string) => storage.get(k) ?? null,
    setItem: (k: string, v: string) => void storage.set(k, v),
    removeItem: (k: string) => void storage.delete(k),
  });
}

export type Failure = { status: number; message: string; data: Record<string, unknown> };

/** One request to the fake service; the fake clock runs on until it has answered. */
export async function call(method: string, path: string, body?: unknown, runMs = 300): Promise<unknown> {
  const { fakeService } = await import('../fakeService');
  const answer = fakeService(method, path, body);
  answer.catch(() => undefined);
  await vi.advanceTimersByTimeAsync(runMs);
  return answer;
}

/** The failure of a request that must fail. */
export async function failure(method: string, path: string, body?: unknown): Promise<Failure> {
  try {
    await call(method, path, body);
  } catch (error) {
    return error as Failure;
  }
  throw new Error(`${method} ${path} answered`);
}

export const px = (path: string) => `/agents/ag_demo/proxy/${path}`;
