// The drawing kit lives inside the frame document the shell serves; these tables run that very script
// against a small stand-in for the few document calls it makes.
import { readFileSync } from 'node:fs';
import { beforeAll, describe, expect, it } from 'vitest';

class FakeNode {}
class FakeElement extends FakeNode {
  attributes: Record<string, string> = {};
  children: Array<FakeElement | string> = [];
  textContent = '';
  constructor(public tag: string) {
    super();
  }
  setAttribute(name: string, value: string) {
    this.attributes[name] = value;
  }
  append(...items: Array<FakeElement | string>) {
    this.children.push(...items);
  }
  all(tag: string): FakeElement[] {
    const own = this.children.filter((c): c is FakeElement => c instanceof FakeElement);
    return [...own.filter((c) => c.tag === tag), ...own.flatMap((c) => c.all(tag))];
  }
  text(): string {
    return this.textContent + this.children.map((c) => (typeof c === 'string' ? c : c.text())).join('');
  }
}

type Kit = {
  h: (tag: string, attributes?: Record<string, unknown>, ...children: unknown[]) => FakeElement;
  num: (v: unknown) => string; money: (v: unknown, c?: string) => string; pct: (v: unknown) => string; date: (v: unknown) => string;
  bars: (items: unknown[], options?: Record<string, unknown>) => FakeElement;
};
let kit: Kit;

beforeAll(() => {
  const frame = readFileSync(new URL('../../../config/page-frame.html', import.meta.url), 'utf8');
  const start = frame.indexOf('const kit = (() => {');
  const script = frame.slice(start, frame.indexOf('</script>', start));
  const document = {
    body: { clientWidth: 604 },
    createElement: (tag: string) => new FakeElement(tag),
    createElementNS: (_ns: string, tag: string) => new FakeElement(tag),
  };
  kit = new Function('document', 'Node', `${script}; return kit;`)(document, FakeNode) as Kit;
});

describe('the page kit', () => {
  it.each([
    [1234.567, '1,234.57'], [-0.5, '-0.5'], [7, '7'], ['n/a', 'n/a'], [null, ''], [Number.NaN, 'NaN'],
  ])('num(%s) is %s', (value, shown) => expect(kit.num(value)).toBe(shown));

  it.each([
    [1234.5, undefined, '$1,235'], [12.5, undefined, '$12.5'], [999.99, 'EUR', '€999.99'], [-2500, 'USD', '-$2,500'], ['x', undefined, 'x'],
  ])('money(%s, %s) is %s', (value, currency, shown) => expect(kit.money(value, currency)).toBe(shown));

  it.each([[0.256, '25.6%'], [42, '42%'], [-3, '-3%'], [1, '100%'], [-0.05, '-5%']])('pct(%s) is %s', (value, shown) =>
    expect(kit.pct(value)).toBe(shown));

  it('writes dates as day, short month and year, and leaves what is no date as text', () => {
    expect(kit.date('2026-03-05T10:00:00Z')).toBe('Mar 5, 2026');
    expect(kit.date('soon')).toBe('soon');
  });

  it('makes elements whose data is text and never a handler', () => {
    const el = kit.h('div', { class: 'x', onclick: 'steal()', hidden: false, text: '<b>bold</b>' }, ['a', null, 2], false);
    expect(el.attributes).toEqual({ class: 'x' });
    expect(el.text()).toBe('<b>bold</b>a2');
  });

  it('draws at most 40 bars, scaled to the largest value, with short labels', () => {
    const items = Array.from({ length: 45 }, (_, i) => ({ label: `Supplier number ${i}`, value: i === 3 ? -200 : 100 }));
    const chart = kit.bars(items);
    const rects = chart.all('rect');
    expect(rects).toHaveLength(40);
    const heights = rects.map((r) => Number(r.attributes.height));
    expect(heights[3]).toBe(Math.max(...heights));
    expect(heights[0]).toBeCloseTo(heights[3] / 2);
    const labels = chart.all('text').map((t) => t.text()).filter((t) => t.startsWith('Supplier'));
    expect(labels[0]).toBe('Supplier num');
  });
});
