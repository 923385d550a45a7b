import type { ReactNode } from 'react';
import { LibraryLinks } from './LibraryLinks';

/** The bar over both of Code's first pages: the place switch, the other Library tabs and the page's own action. */
export function CodeHomeBar({ placeSwitch, children }: { placeSwitch: ReactNode; children: ReactNode }) {
  return (
    <header className="bar drag">
      <h1>Code</h1>
      {placeSwitch}
      <span className="sidebar-fill" />
      <LibraryLinks />
      {children}
    </header>
  );
}
