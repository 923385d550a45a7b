// Small helpers shared by the demo's route families.
import type { DemoState } from '../data';
import { fail } from '../errors';

/** What a route's handler is given, and one route of a family. */
export type Context = { state: DemoState; params: string[]; query: URLSearchParams; body: Record<string, unknown> };
export type Route = { method: string; path: RegExp; run: (ctx: Context) => unknown };
export type Body = Record<string, unknown>;
export type Item = Record<string, unknown> & { id: string };

export const nowSeconds = () => Math.round(Date.now() / 1000);
export const hoursFromNow = (h: number) => nowSeconds() + Math.round(h * 3600);

/** A slice of demo state kept beside the base state: a fresh demo state gives a fresh slice. */
export function stateFor<T>(seed: () => T): (state: DemoState) => T {
  const slices = new WeakMap<DemoState, T>();
  return (state) => {
    if (!slices.has(state)) slices.set(state, seed());
    return slices.get(state)!;
  };
}

export function findOr404<T extends { id: unknown }>(list: T[], id: unknown, message: string): T {
  const found = list.find((item) => String(item.id) === String(id));
  return found ?? fail(404, message);
}

export const str = (value: unknown): string => (typeof value === 'string' ? value : '');
export const trimmed = (value: unknown): string => str(value).trim();

/** Shorthand for a route row. */
export const route = (method: string, path: RegExp, run: (ctx: Context) => unknown): Route => ({ method, path, run });

let counter = 0;
/** A fresh id with a prefix; unique within the page. */
export const newId = (prefix: string) => `${prefix}${Date.now().toString(36)}${(++counter).toString(36)}`;

export const randomHex = (digits: number) =>
  Array.from({ length: digits }, () => Math.floor(Math.random() * 16).toString(16)).join('');

export const looksLikeEmail = (value: unknown) => /^[^\s@]+@[^\s@]+\.[^\s@]+$/.test(str(value).trim());

export const clamp = (value: number, low: number, high: number) => Math.min(high, Math.max(low, value));
