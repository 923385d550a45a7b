import { describe, expect, it } from 'vitest';
import {
  addressOf, endFromState, endWords, fitSize, keyInput, pointerToView, refusalOf, refusalSentence, remainingTime, textInputs, waitingHandovers, wheelPixels,
} from './handoverRules';

const key = (k: string, mods: Partial<{ shiftKey: boolean; ctrlKey: boolean; altKey: boolean; metaKey: boolean; isComposing: boolean; keyCode: number }> = {}) =>
  keyInput({ key: k, shiftKey: false, ctrlKey: false, altKey: false, metaKey: false, ...mods });

describe('pointer scaling', () => {
  it.each([
    ['the middle of a half-size picture', 320, 225, { width: 640, height: 450 }, { x: 640, y: 450 }],
    ['the top-left corner', 0, 0, { width: 640, height: 450 }, { x: 0, y: 0 }],
    ['the far edge is the last pixel', 640, 450, { width: 640, height: 450 }, { x: 1279, y: 899 }],
    ['outside the picture is clamped', -30, 9000, { width: 640, height: 450 }, { x: 0, y: 899 }],
    ['rounded to whole pixels', 100.4, 33.3, { width: 1000, height: 700 }, { x: 129, y: 43 }],
  ])('%s', (_name, x, y, shown, want) => {
    expect(pointerToView(x, y, shown, { width: 1280, height: 900 })).toEqual(want);
  });

  it('sends nothing while the picture has no size', () => {
    expect(pointerToView(10, 10, { width: 0, height: 0 }, { width: 1280, height: 900 })).toBeNull();
  });

  it.each([
    ['shrinks to fit less 2 px', { width: 1280, height: 900 }, { width: 642, height: 900 }, { width: 640, height: 450 }],
    ['never grows beyond its own size', { width: 800, height: 600 }, { width: 2000, height: 2000 }, { width: 800, height: 600 }],
    ['the tighter side decides', { width: 1280, height: 900 }, { width: 2000, height: 452 }, { width: 640, height: 450 }],
  ])('fitting: %s', (_n, picture, area, want) => expect(fitSize(picture, area)).toEqual(want));

  it.each([[3, 0, 3], [2, 1, 80], [1, 2, 800]])('wheel delta %d in mode %d is %d px', (d, mode, px) => expect(wheelPixels(d, mode)).toBe(px));
});

describe('typing and pasting', () => {
  it('a 2,000-character paste is four text inputs of 500', () => {
    const inputs = textInputs('x'.repeat(2000));
    expect(inputs.map((i) => i.text.length)).toEqual([500, 500, 500, 500]);
    expect(inputs.every((i) => i.type === 'text')).toBe(true);
  });

  it('splits by characters, never inside one', () => {
    const inputs = textInputs('😀'.repeat(501));
    expect(inputs.map((i) => [...i.text].length)).toEqual([500, 1]);
  });

  it.each([
    ['Ctrl+V is left to the paste handler', key('v', { ctrlKey: true }), null],
    ['Meta+V likewise', key('v', { metaKey: true }), null],
    ['Ctrl+A selects all', key('a', { ctrlKey: true }), { type: 'key', key: 'a', modifiers: ['Control'] }],
    ['Meta+Shift+Z redoes', key('Z', { metaKey: true, shiftKey: true }), { type: 'key', key: 'z', modifiers: ['Shift', 'Meta'] }],
    ['Enter', key('Enter'), { type: 'key', key: 'Enter', modifiers: [] }],
    ['Shift+Tab', key('Tab', { shiftKey: true }), { type: 'key', key: 'Tab', modifiers: ['Shift'] }],
    ['Shift+Tab as WebKitGTK reports it', key('Unidentified', { shiftKey: true, keyCode: 9 }), { type: 'key', key: 'Tab', modifiers: ['Shift'] }],
    ['a plain letter is typed text', key('q'), null],
    ['a plain space is typed text', key(' '), null],
    ['a space with a modifier is a key', key(' ', { ctrlKey: true }), { type: 'key', key: ' ', modifiers: ['Control'] }],
    ['keys during composition are left alone', key('Enter', { isComposing: true }), null],
  ])('%s', (_n, got, want) => expect(got).toEqual(want));
});

describe('refusals and wording', () => {
  it.each([[403, 'refused'], [404, 'gone'], [409, 'gone'], [429, 'ignore'], [500, 'show'], [undefined, 'show']] as const)(
    'status %s → %s', (status, kind) => expect(refusalOf(status)).toBe(kind));

  it.each([
    ['not yours  ', 'Not yours.'],
    ['Ask the owner!', 'Ask the owner!'],
    ['', null],
    ['a'.repeat(400), `A${'a'.repeat(299)}.`],
  ])('refusal detail %j', (detail, want) => expect(refusalSentence(detail)).toBe(want));

  it('a refusal without a detail names who may open it', () => {
    expect(endWords({ reason: 'refused' }, 'Pilot')).toMatchObject({
      title: 'This browser isn’t yours to open', text: 'Only the person Pilot works for can open the browser it handed over.', toConversation: false,
    });
  });

  it.each([
    ['returned', 'Handed back to Pilot', true],
    ['closed', 'The browser is closed', true],
    ['expired', 'The browser closed by itself', true],
    ['mac_gone', 'This browser isn’t waiting for you', true],
    ['gone', 'This browser isn’t waiting for you', true],
    ['refused', 'This browser isn’t yours to open', false],
  ] as const)('the end %s is titled %j; it leads to the conversation: %s', (reason, title, toConversation) =>
    expect(endWords({ reason }, 'Pilot')).toMatchObject({ title, toConversation }));

  it.each([['returned', 'returned'], ['closed', 'closed'], ['expired', 'expired'], ['refused', 'gone'], [undefined, 'gone']] as const)(
    'a hand-over that ended %s ends the view as %s', (state, reason) => expect(endFromState(state)).toBe(reason));

  it.each([
    [1000 + 3600, '60 min'],
    [1000 + 150, '3 min'],
    [1000 + 59, 'less than a minute'],
    [1000, null],
    [900, null],
    [null, null],
  ])('until %s leaves %s', (until, want) => expect(remainingTime(until, 1000)).toBe(want));

  it.each([
    ['https address', { url: 'https://shop.example/pay', host: 'x' }, { scheme: 'https', host: 'shop.example', secure: true }],
    ['http is not secure', { url: 'http://old.example:8080/', host: 'x' }, { scheme: 'http', host: 'old.example:8080', secure: false }],
    ['no address: the hand-over’s scheme', { url: 'about:blank', scheme: 'http', host: 'a.example' }, { scheme: 'http', host: 'a.example', secure: false }],
    ['no scheme at all is https', { host: 'b.example' }, { scheme: 'https', host: 'b.example', secure: true }],
  ])('address: %s', (_n, h, want) => expect(addressOf(h)).toEqual(want));

  it('keeps only hand-overs with a browser id, a host and time left', () => {
    const list = waitingHandovers({
      handovers: [
        { id: 'brw_0123456789ab', host: 'a.example', until: 2000 },
        { id: 'brw_0123456789ac', host: 'b.example' },
        { id: 'brw_0123456789ad', host: 'c.example', until: 999 },
        { id: 'brw_X', host: 'd.example' },
        { id: 'brw_0123456789ae', host: '' },
        null,
      ],
    }, 1000);
    expect(list.map((h) => h.host)).toEqual(['a.example', 'b.example']);
    expect(waitingHandovers({ handovers: 'no' })).toEqual([]);
  });
});
