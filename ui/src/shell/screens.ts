import { lazy, type ComponentType, type LazyExoticComponent } from 'react';

// A screen registers itself by its file name: src/screens/<folder>/<section>.<tab>.screen.tsx with a
// default export (for example work.running.screen.tsx draws Work › Running, browser.screen.tsx the
// browser section). No central list to edit: each screen is loaded the first time it is shown.
type Screen = LazyExoticComponent<ComponentType>;

const modules = import.meta.glob<{ default: ComponentType }>('../screens/*/*.screen.tsx');

/** "work.running.screen.tsx" → "work/running", the route key of Work › Running. */
export function screenKey(path: string): string {
  return path.replace(/^.*\//, '').replace(/\.screen\.tsx$/, '').replace('.', '/');
}

const SCREENS = new Map<string, Screen>(Object.entries(modules).map(([path, load]) => [screenKey(path), lazy(load)]));

/** The screen drawn for a route key, if one is built. */
export const screenFor = (key: string): Screen | undefined => SCREENS.get(key);
