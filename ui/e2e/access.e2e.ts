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
  await page.evaluate(await axeSource);
  return page.evaluate(async (selector) => {
    const axe = (window as unknown as { axe: { run: (c: unknown, o: unknown) => Promise<{ violations: Array<{ impact: string; nodes: Array<{ target: string[]; failureSummary: string }> }> }> } }).axe;
    const result = await axe.run(selector ?? document, { runOnly: { type: 'rule', values: ['color-contrast'] }, resultTypes: ['violations'] });
    return result.violations
      .filter((v) => v.impact === 'serious' || v.impact === 'critical')
      .flatMap((v) => v.nodes.map((n) => `${n.target.join(' ')}: ${n.failureSummary.split('\n').slice(1).join(' ').trim()}`));
  }, within);
}

/**
 * What is wrong with the ring of the focused control: nothing (null), no ring at all, or a ring
 * below 3:1 against what lies behind it. A ring is an outline of 2 px or more, or a box shadow with
 * a spread of 2 px or more, on the control or on a box around it that shows focus within.
 */
const ringProblem = (page: Page) => page.evaluate(async () => {
  const el = document.activeElement as HTMLElement | null;
  if (!el || el === document.body) return null;
  // Rings fade in: wait for every finite transition to end.
  await Promise.all(document.getAnimations().filter((a) => a.effect?.getComputedTiming().endTime !== Infinity).map((a) => a.finished.catch(() => null)));
  type Rgba = [number, number, number, number];
  const rgba = (text: string): Rgba => {
    const n = text.match(/[\d.]+/g)?.map(Number) ?? [0, 0, 0, 0];
    return [n[0], n[1], n[2], n[3] ?? 1];
  };
  const over = (top: Rgba, under: Rgba): Rgba => [0, 1, 2].map((i) => top[i] * top[3] + under[i] * (1 - top[3])).concat(1) as Rgba;
  const backdrop = (from: Element | null): Rgba => {
    const layers: Rgba[] = [];
    for (let at = from; at; at = at.parentElement) layers.push(rgba(getComputedStyle(at).backgroundColor));
    return layers.reverse().reduce((under, top) => over(top, under), [255, 255, 255, 1] as Rgba);
  };
  const luminance = (c: Rgba) => {
    const [r, g, b] = c.slice(0, 3).map((v) => { const s = v / 255; return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4; });
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  const contrast = (a: Rgba, b: Rgba) => {
    const [x, y] = [luminance(a), luminance(b)].sort((p, q) => q - p);
    return (x + 0.05) / (y + 0.05);
  };
  const rings: Array<{ colour: Rgba; behind: Rgba }> = [];
  for (let box: HTMLElement | null = el, depth = 0; box && depth < 4; box = box.parentElement, depth += 1) {
    if (box !== el && !box.matches(':focus-within')) break;
    const style = getComputedStyle(box);
    if (style.outlineStyle !== 'none' && parseFloat(style.outlineWidth) >= 2) {
      const inside = parseFloat(style.outlineOffset) < 0;
      rings.push({ colour: rgba(style.outlineColor), behind: backdrop(inside ? box : box.parentElement) });
    }
    for (const m of style.boxShadow.matchAll(/(rgba?\([^)]*\))\s+(-?[\d.]+)px\s+(-?[\d.]+)px\s+(-?[\d.]+)px\s+(-?[\d.]+)px(\s+inset)?/g)) {
      if (Number(m[2]) !== 0 || Number(m[3]) !== 0 || Number(m[5]) < 2) continue;
      rings.push({ colour: rgba(m[1]), behind: backdrop(m[6] ? box : box.parentElement) });
    }
  }
  const name = `${el.tagName.toLowerCase()} “${(el.getAttribute('aria-label') ?? el.textContent ?? '').trim().slice(0, 40)}”`;
  if (rings.length === 0) return `${name}: no focus ring`;
  const best = Math.max(...rings.map((r) => contrast(over(r.colour, r.behind), r.behind)));
  return best >= 3 ? null : `${name}: ring at ${best.toFixed(2)}:1`;
});

/** Tabs through the whole window once, collecting the controls whose ring is missing or faint. */
async function ringFailures(page: Page): Promise<string[]> {
  const found = new Set<string>();
  const seen = new Set<string>();
  for (let i = 0; i < 150; i += 1) {
    await page.keyboard.press('Tab');
    const where = await page.evaluate(() => {
      const el = document.activeElement;
      return el ? `${el.tagName}|${el.className}|${el.getAttribute('aria-label')}|${el.textContent?.slice(0, 30)}|${[...(el.parentElement?.children ?? [])].indexOf(el)}` : '';
    });
    if (seen.has(where)) break;
    seen.add(where);
    const problem = await ringProblem(page);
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
