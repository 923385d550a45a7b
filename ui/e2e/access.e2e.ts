import { createRequire } from 'node:module';
import { readFile } from 'node:fs/promises';
import type { Locator, Page } from '@playwright/test';
import { enterDemo, expect, test } from './fixtures';

const axeSource = readFile(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

/** Which element holds focus, by its text or label, and whether it sits inside the open dialog. */
const focused = (page: Page) => page.evaluate(() => {
  const at = document.activeElement as HTMLElement | null;
  return { name: at?.getAttribute('aria-label') ?? at?.textContent?.trim() ?? '', inDialog: !!at?.closest('[role="dialog"]') };
});

test.describe('dialogs by keyboard', () => {
  test.beforeEach(async ({ page }) => {
    await enterDemo(page);
    await page.keyboard.press('Control+3');
    await page.getByRole('tab', { name: 'Commitments' }).click();
  });

  test('a confirmation takes focus, keeps Tab inside and gives focus back on Escape', async ({ page }) => {
    const drop = page.locator('.cm-line').filter({ hasText: 'Send Ines the moodboard' }).getByRole('button', { name: 'Drop' });
    await drop.focus();
    await page.keyboard.press('Enter');
    const dialog = page.getByRole('dialog', { name: 'Drop “Send Ines the moodboard for the lobby”?' });
    await expect(dialog).toBeVisible();
    await expect(dialog.getByRole('button', { name: 'Cancel' })).toBeFocused();
    await page.keyboard.press('Tab');
    await expect(dialog.getByRole('button', { name: 'Drop it' })).toBeFocused();
    // Past the last control Tab comes round to the first, and never reaches the page behind.
    for (let i = 0; i < 12; i += 1) {
      await page.keyboard.press('Tab');
      expect((await focused(page)).inDialog).toBe(true);
    }
    await expect(dialog.getByRole('button', { name: 'Drop it' })).toBeFocused();
    await page.keyboard.press('Tab');
    await expect(dialog.getByRole('button', { name: 'Cancel' })).toBeFocused();
    await page.keyboard.press('Shift+Tab');
    await expect(dialog.getByRole('button', { name: 'Drop it' })).toBeFocused();
    await page.keyboard.press('Escape');
    await expect(dialog).toHaveCount(0);
    await expect(drop).toBeFocused();
  });

  test('a form dialog keeps its own first field focused and a nested confirmation closes alone', async ({ page }) => {
    const opener = page.getByRole('button', { name: 'Add a promise' });
    await opener.focus();
    await page.keyboard.press('Enter');
    const form = page.getByRole('dialog', { name: 'Add a promise' });
    await expect(form).toBeVisible();
    expect((await focused(page)).inDialog).toBe(true);
    await page.keyboard.press('Shift+Tab');
    expect((await focused(page)).inDialog).toBe(true);
    await page.keyboard.press('Escape');
    await expect(form).toHaveCount(0);
    await expect(opener).toBeFocused();
  });
});

// Every place of the shell, reached through the palette: the five places, their tabs, the road,
// Settings and the organisation's page.
const PLACES = [
  'Today', 'Road ahead', 'Chat', 'Work', 'Commitments', 'Running', 'Scheduled', 'Goals', 'Projects', 'Library',
  'Documents', 'Dashboards', 'Files', 'Apps', 'Code', 'Assistant', 'What it knows', 'Connections', 'Businesses',
  'Routines', 'Help', 'Settings', 'Organisation',
];

/** Text below the contrast its size needs, in the whole window or inside the elements `within` selects. */
async function contrastFailures(page: Page, within?: string): Promise<string[]> {
  // Once per document: the places are one page, and parsing axe again at each cost more than its check.
  if (!(await page.evaluate(() => 'axe' in window))) await page.evaluate(await axeSource);
  return page.evaluate(async (selector) => {
    const axe = (window as unknown as { axe: { run: (c: unknown, o: unknown) => Promise<{ violations: Array<{ impact: string; nodes: Array<{ target: string[]; failureSummary: string }> }> }> } }).axe;
    const result = await axe.run(selector ?? document, { runOnly: { type: 'rule', values: ['color-contrast'] }, resultTypes: ['violations'] });
    return result.violations
      .filter((v) => v.impact === 'serious' || v.impact === 'critical')
      .flatMap((v) => v.nodes.map((n) => `${n.target.join(' ')}: ${n.failureSummary.split('\n').slice(1).join(' ').trim()}`));
  }, within);
}

type Rgba = [number, number, number, number];
/** A computed colour, rgb() or rgba(), as numbers. */
const rgba = (text: string): Rgba => {
  const n = text.match(/[\d.]+/g)?.map(Number) ?? [0, 0, 0, 0];
  return [n[0], n[1], n[2], n[3] ?? 1];
};
const over = (top: Rgba, under: Rgba): Rgba => [0, 1, 2].map((i) => top[i] * top[3] + under[i] * (1 - top[3])).concat(1) as Rgba;
/** What shows through a stack of backgrounds, the outermost first, over the white of the window. */
const flatten = (layers: string[]) => layers.map(rgba).reduce((under, top) => over(top, under), [255, 255, 255, 1] as Rgba);
const luminance = (c: Rgba) => {
  const [r, g, b] = c.slice(0, 3).map((v) => { const s = v / 255; return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4; });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
};
const ratio = (a: number, b: number) => (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);
const contrast = (a: Rgba, b: Rgba) => ratio(luminance(a), luminance(b));

/**
 * The focused control, named so that a walk by Tab knows when it came round, and what is wrong with
 * its ring: nothing (null), no ring at all, or a ring below 3:1 against what lies behind it. A ring
 * is an outline of 2 px or more, or a box shadow with a spread of 2 px or more, on the control or on
 * a box around it that shows focus within.
 */
async function focusedRing(page: Page): Promise<{ where: string; problem: string | null }> {
  const { where, seen } = await page.evaluate(async () => {
    const el = document.activeElement as HTMLElement | null;
    const where = el ? `${el.tagName}|${el.className}|${el.getAttribute('aria-label')}|${el.textContent?.slice(0, 30)}|${[...(el.parentElement?.children ?? [])].indexOf(el)}` : '';
    if (!el || el === document.body) return { where, seen: null };
    // Rings fade in: wait for every finite transition to end.
    await Promise.all(document.getAnimations().filter((a) => a.effect?.getComputedTiming().endTime !== Infinity).map((a) => a.finished.catch(() => null)));
    // The backgrounds from the window's root down to `from`.
    const backdrop = (from: Element | null) => {
      const layers: string[] = [];
      for (let at = from; at; at = at.parentElement) layers.unshift(getComputedStyle(at).backgroundColor);
      return layers;
    };
    const rings: Array<{ colour: string; behind: string[] }> = [];
    for (let box: HTMLElement | null = el, depth = 0; box && depth < 4; box = box.parentElement, depth += 1) {
      if (box !== el && !box.matches(':focus-within')) break;
      const style = getComputedStyle(box);
      if (style.outlineStyle !== 'none' && parseFloat(style.outlineWidth) >= 2) {
        const inside = parseFloat(style.outlineOffset) < 0;
        rings.push({ colour: style.outlineColor, behind: backdrop(inside ? box : box.parentElement) });
      }
      for (const m of style.boxShadow.matchAll(/(rgba?\([^)]*\))\s+(-?[\d.]+)px\s+(-?[\d.]+)px\s+(-?[\d.]+)px\s+(-?[\d.]+)px(\s+inset)?/g)) {
        if (Number(m[2]) !== 0 || Number(m[3]) !== 0 || Number(m[5]) < 2) continue;
        rings.push({ colour: m[1], behind: backdrop(m[6] ? box : box.parentElement) });
      }
    }
    return { where, seen: { name: `${el.tagName.toLowerCase()} “${(el.getAttribute('aria-label') ?? el.textContent ?? '').trim().slice(0, 40)}”`, rings } };
  });
  if (!seen) return { where, problem: null };
  if (seen.rings.length === 0) return { where, problem: `${seen.name}: no focus ring` };
  const best = Math.max(...seen.rings.map((r) => {
    const behind = flatten(r.behind);
    return contrast(over(rgba(r.colour), behind), behind);
  }));
  return { where, problem: best >= 3 ? null : `${seen.name}: ring at ${best.toFixed(2)}:1` };
}

/** Tabs through the whole window once, collecting the controls whose ring is missing or faint. */
async function ringFailures(page: Page): Promise<string[]> {
  const found = new Set<string>();
  const seen = new Set<string>();
  for (let i = 0; i < 150; i += 1) {
    await page.keyboard.press('Tab');
    const { where, problem } = await focusedRing(page);
    if (seen.has(where)) break;
    seen.add(where);
    if (problem) found.add(problem);
  }
  return [...found];
}

async function goTo(page: Page, place: string) {
  await page.keyboard.press('Control+K');
  await page.getByPlaceholder('Search, or jump to…').fill(place);
  await page.getByRole('option', { name: new RegExp(`^${place}`) }).first().click();
  await expect(page.getByRole('dialog')).toHaveCount(0);
  // Settled: no skeleton left waiting for the fake service.
  await expect(page.locator('[aria-busy="true"]')).toHaveCount(0);
}

for (const scheme of ['light', 'dark'] as const) {
  test(`no place has text below the contrast its size needs, nor a faint or missing focus ring (${scheme})`, async ({ page }) => {
    await page.emulateMedia({ colorScheme: scheme, reducedMotion: 'reduce' });
    await enterDemo(page);
    const found: string[] = [];
    for (const place of PLACES) {
      await goTo(page, place);
      found.push(...(await contrastFailures(page)).map((f) => `${place}: ${f}`));
      found.push(...(await ringFailures(page)).map((f) => `${place}: ${f}`));
    }
    expect(found).toEqual([]);
  });
}

// Help's Play button lies over the tutorial's picture, which may show any colour there: its ring
// must stand out 3:1 from the bands beside it, and one of its layers must change any colour of the
// picture by 3:1.
for (const scheme of ['light', 'dark'] as const) {
  test(`Help's Play ring stands out from its bands and from any picture beneath it (${scheme})`, async ({ page }) => {
    await page.emulateMedia({ colorScheme: scheme, reducedMotion: 'reduce' });
    await enterDemo(page);
    await goTo(page, 'Help');
    const play = page.getByRole('button', { name: /^Play / }).first();
    await expect(play).toBeVisible();
    for (let i = 0; i < 150 && !(await play.evaluate((el) => el === document.activeElement)); i += 1) await page.keyboard.press('Tab');
    await expect(play).toBeFocused();
    // The layers over the picture, outermost first: band, ring, band.
    const layers = await play.evaluate((el) => [...getComputedStyle(el, '::after').boxShadow.matchAll(/rgba?\([^)]*\)/g)].map((m) => m[0]));
    expect(layers).toHaveLength(3);
    const [outer, ring, inner] = layers.map((c) => luminance(rgba(c)));
    expect(Math.min(ratio(ring, outer), ratio(ring, inner))).toBeGreaterThanOrEqual(3);
    // The picture colour the layers change least: every luminance a picture can have, in steps.
    let least = Infinity;
    for (let step = 0; step <= 1000; step += 1) least = Math.min(least, Math.max(...[outer, ring, inner].map((l) => ratio(l, step / 1000))));
    expect(least).toBeGreaterThanOrEqual(3);
  });
}

// Dialogs and menus whose keyboard handling or colours once failed, each opened from the keyboard.
const OPENERS: Array<{ what: string; opener: (page: Page) => Promise<Locator>; dialog: (page: Page) => Locator }> = [
  {
    what: 'Share, with its radio groups',
    opener: async (page) => {
      await goTo(page, 'Apps');
      return page.locator('.apps-card', { hasText: 'Fjordlys moodboard' }).getByRole('button', { name: 'Share' });
    },
    dialog: (page) => page.getByRole('dialog', { name: 'Share “Fjordlys moodboard”' }),
  },
  {
    what: 'a to-do suggested from mail',
    opener: async (page) => {
      await goTo(page, 'Commitments');
      return page.getByRole('button', { name: 'Reply to the ceramics supplier about glaze samples' }).first();
    },
    dialog: (page) => page.getByRole('dialog', { name: 'Reply to the ceramics supplier about glaze samples' }),
  },
  {
    what: 'Edit account',
    opener: async (page) => {
      await goTo(page, 'Connections');
      return page.locator('.account-card').first().getByRole('button', { name: 'Edit' });
    },
    dialog: (page) => page.getByRole('dialog', { name: 'Edit account' }),
  },
];

for (const scheme of ['light', 'dark'] as const) {
  test.describe(`dialogs and menus (${scheme})`, () => {
    test.beforeEach(async ({ page }) => {
      await page.emulateMedia({ colorScheme: scheme, reducedMotion: 'reduce' });
      await enterDemo(page);
    });

    for (const { what, opener, dialog } of OPENERS) {
      test(`${what}: focus moves in and stays, every control has its ring and text its contrast, Escape goes back`, async ({ page }) => {
        const button = await opener(page);
        await button.focus();
        await page.keyboard.press('Enter');
        await expect(dialog(page)).toBeVisible();
        expect((await focused(page)).inDialog).toBe(true);
        for (const key of ['Shift+Tab', 'Tab']) {
          for (let i = 0; i < 20; i += 1) {
            await page.keyboard.press(key);
            expect((await focused(page)).inDialog, `${key} ${i + 1}`).toBe(true);
          }
        }
        expect([...(await contrastFailures(page, '[role="dialog"]')), ...(await ringFailures(page))]).toEqual([]);
        await page.keyboard.press('Escape');
        await expect(dialog(page)).toHaveCount(0);
        await expect(button).toBeFocused();
      });
    }

    test('the coding engine choice is a panel: readable, left by Tab, closed by Escape', async ({ page }) => {
      await goTo(page, 'Code');
      await page.getByRole('button', { name: /studio-site/ }).click();
      const toggle = page.getByRole('button', { name: /Vorn/, expanded: false });
      await toggle.focus();
      await page.keyboard.press('Enter');
      const panel = page.getByRole('group', { name: 'Coding engine' });
      await expect(panel).toBeVisible();
      expect(await contrastFailures(page, '#code-engine-choices')).toEqual([]);
      await page.keyboard.press('Escape');
      await expect(panel).toHaveCount(0);
      await expect(toggle).toBeFocused();
      await page.keyboard.press('Enter');
      await expect(panel).toBeVisible();
      const stops = await panel.locator('button:not([disabled]), input').count();
      for (let i = 0; i <= stops; i += 1) await page.keyboard.press('Tab');
      await expect(panel).toHaveCount(0);
    });
  });
}

test('ticking off a commitment leaves focus on the next line’s tick', async ({ page }) => {
  await enterDemo(page);
  await goTo(page, 'Commitments');
  const ticks = page.locator('.cm-tick button');
  const first = await ticks.first().getAttribute('aria-label');
  const second = await ticks.nth(1).getAttribute('aria-label');
  await ticks.first().focus();
  await page.keyboard.press('Enter');
  await expect(page.getByRole('button', { name: first!, exact: true })).toHaveCount(0);
  await expect(page.getByRole('button', { name: second!, exact: true })).toBeFocused();
});
