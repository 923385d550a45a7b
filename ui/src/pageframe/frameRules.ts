// Pure rules of the live-page frame as the interface sees it.

export const FRAME_START_HEIGHT = 360;
export const READY_WITHIN_MS = 12_000;

/** The frame's own height from the page's reported height: never tiny, never endless. */
export function frameHeight(reported: unknown): number {
  const asked = Number(reported);
  const height = Number.isFinite(asked) ? asked : 0;
  return Math.max(160, Math.min(8000, height) + 8);
}

/** The colour scheme the interface shows now, as the frame wants it. */
export function currentTheme(root: { dataset: { theme?: string } }, prefersDark: boolean): 'dark' | 'light' {
  const chosen = root.dataset.theme;
  if (chosen === 'dark') return 'dark';
  if (chosen === 'light') return 'light';
  return prefersDark ? 'dark' : 'light';
}

/** The layout shown instead of a page's own when the page was made with outside content in view. */
export const STANDARD_NOTE = "Shown in a standard layout: this page was made with emails or documents in view, so its own layout isn't used.";
export const STANDARD_LAYOUT =
  '<script>function render(data, kit) { kit.auto(data); document.body.prepend(kit.h("p", ' +
  '{ style: "color: var(--k-muted); font-size: 13px; margin: 0 0 12px" }, ' + JSON.stringify(STANDARD_NOTE) + ')); }</script>';
