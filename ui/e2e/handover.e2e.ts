import type { Locator, Page } from '@playwright/test';
import { emitNative, enterDemo, expect, nativeCalls, test } from './fixtures';
import { fail, linuxBrowserStatus, ok, signedInShell } from './mockBridge';

const SCREENSHOTS = process.env.VORN_E2E_OUT ?? 'test-results';
const MAC = 'brw_9d02b7e61fa3';

/** A digest of the canvas's pixels, and whether any of them is not plain white. */
async function picture(canvas: Locator): Promise<{ sum: number; inked: boolean }> {
  return canvas.evaluate((c: HTMLCanvasElement) => {
    const data = c.getContext('2d')!.getImageData(0, 0, c.width, c.height).data;
    let sum = 0;
    let inked = false;
    for (let i = 0; i < data.length; i += 4) {
      sum = (sum + data[i] * 3 + data[i + 1] * 5 + data[i + 2] * 7) % 1_000_000_007;
      if (data[i] < 240 || data[i + 1] < 240 || data[i + 2] < 240) inked = true;
    }
    return { sum, inked };
  });
}

async function looks(page: Page, name: string) {
  await page.screenshot({ path: `${SCREENSHOTS}/${name}.png` });
  await page.setViewportSize({ width: 960, height: 620 });
  await page.emulateMedia({ colorScheme: 'dark' });
  await page.screenshot({ path: `${SCREENSHOTS}/${name}-small-dark.png` });
  await page.setViewportSize({ width: 1280, height: 820 });
  await page.emulateMedia({ colorScheme: 'light' });
}

test.describe('browser hand-over in the demo', () => {
  test.beforeEach(async ({ page }) => {
    await page.setViewportSize({ width: 1280, height: 820 });
    await page.addInitScript(() => Object.assign(window, { __vornComputerHandover: true }));
    await enterDemo(page);
  });

  test('the cloud browser is used from its live picture and handed back', async ({ page }) => {
    await page.keyboard.press('Control+1');
    const banner = page.getByRole('region', { name: 'Juniper needs you' });
    const card = banner.getByRole('article').filter({ hasText: 'Juniper needs you in the browser' });
    await expect(card).toContainText('checkout.nordlysfabrics.example');
    await expect(card).toContainText(/closes in 2\d min/);
    await expect(card).toContainText('Juniper says: “The shop wants a card code only you can give.”');
    await looks(page, 'handover-today');

    // Chat shows the same waiting list above the conversation.
    await page.keyboard.press('Control+2');
    await expect(page.getByRole('region', { name: 'Juniper needs you' }).getByRole('article')).toHaveCount(2);
    await page.getByRole('region', { name: 'Juniper needs you' }).getByRole('button', { name: 'Open the browser' }).click();

    await expect(page.getByRole('heading', { name: 'Browser', level: 1 })).toBeVisible();
    const canvas = page.getByRole('img', { name: 'The page in the browser' });
    await expect(canvas).toBeVisible();
    await expect.poll(async () => (await picture(canvas)).inked).toBe(true);
    await expect(page.locator('.live-address')).toContainText('checkout.nordlysfabrics.example');
    await expect(page.getByText('Basic view')).toHaveCount(0);
    await expect(page.getByText('Click the page to use it. Typing and pasting work once you have.')).toBeVisible();
    await looks(page, 'handover-cloud');

    // A click focuses the typing area; typing reaches the page and its picture changes.
    const before = await picture(canvas);
    await canvas.click({ position: { x: 200, y: 200 } });
    await expect(page.getByText('Your typing goes to the page, not to Juniper.')).toBeVisible();
    await page.keyboard.type('123');
    await expect.poll(async () => (await picture(canvas)).sum).not.toBe(before.sum);
    await page.mouse.wheel(0, 300);
    await page.getByRole('button', { name: 'Back', exact: true }).click();
    await page.getByRole('button', { name: 'Reload' }).click();

    await page.getByRole('button', { name: 'Done, hand back to Juniper' }).click();
    await expect(page.getByText('Handed back to Juniper').first()).toBeVisible();
    await expect(page.getByText('Juniper is carrying on from where you left the page and will tell you in the conversation how it went.')).toBeVisible();
    await page.getByRole('button', { name: 'Go to the conversation' }).click();
    await expect(page.getByRole('heading', { name: 'Chat', level: 1 })).toBeVisible();
    const rest = page.getByRole('region', { name: 'Juniper needs you' }).getByRole('article');
    await expect(rest).toHaveCount(1);
    await expect(rest).toContainText('Waiting for you in Chromium on this computer');
  });

  test('a hand-over on this computer shows its window, and closing it ends it', async ({ page }) => {
    await page.keyboard.press('Control+1');
    await page.getByRole('button', { name: 'See what to do' }).click();
    await expect(page.getByRole('heading', { name: 'Open in Chromium on this computer' })).toBeVisible();
    await expect(page.getByText('Juniper says:')).toBeVisible();
    await expect(page.getByText('It’s in the Chromium window Vorn opened on this computer. Do what’s needed there, then come back and press Done.')).toBeVisible();
    await expect(page.getByText(/This closes by itself at \d\d:\d\d\. Juniper can’t see what you do in that window, so the time isn’t extended\./)).toBeVisible();
    await looks(page, 'handover-computer');
    await page.getByRole('button', { name: 'Show the window' }).click();
    expect(await page.evaluate(() => (window as unknown as Record<string, unknown>).__vornComputerBrowserFront)).toBe(MAC);

    await page.getByRole('button', { name: 'Close it' }).click();
    const ask = page.getByRole('dialog', { name: 'Close the browser?' });
    await expect(ask).toContainText('It closes without being handed back: Juniper won’t carry on from this page. Anything you didn’t submit is lost.');
    await ask.getByRole('button', { name: 'Close it' }).click();
    await expect(page.getByRole('heading', { name: 'The browser is closed' })).toBeVisible();
    await expect(page.getByText('Nothing more happens on that page. Juniper has been told.')).toBeVisible();
    await looks(page, 'handover-closed');
  });
});

/** The stream opens and sends one 800 × 600 picture of the page, drawn by the page itself in place of the service's JPEG. */
async function showPicture(page: Page) {
  const jpeg = await page.evaluate(() => {
    const c = document.createElement('canvas');
    c.width = 800;
    c.height = 600;
    const g = c.getContext('2d')!;
    g.fillStyle = '#204080';
    g.fillRect(0, 0, 800, 600);
    return c.toDataURL('image/jpeg', 0.8).split(',')[1];
  });
  await emitNative(page, 'browser-live-state', { agent_id: 'ag_1', sid: 'brw_0123456789ab', state: 'open', detail: null });
  await emitNative(page, 'browser-live', { agent_id: 'ag_1', sid: 'brw_0123456789ab', event: { type: 'frame', frame: jpeg, width: 800, height: 600, url: 'http://bank.example/', title: 'Bank' } });
}

test.describe('browser hand-over from the desktop shell', () => {
  const handover = { id: 'brw_0123456789ab', scheme: 'https', host: 'bank.example', url: 'https://bank.example/login', title: 'Bank', reason: 'Sign in', since: 0, until: null, conversation: null, where: 'cloud' };
  test.use({
    native: {
      ...signedInShell(),
      'portal_api GET /agents/ag_1/proxy/browser/handovers': ok({ handovers: [handover] }),
      'portal_api GET /agents/ag_1/browser/brw_0123456789ab/ice': fail({ status: 500, detail: 'no turn server' }),
      'portal_api POST /agents/ag_1/proxy/browser/live/brw_0123456789ab/input': ok({ ok: true }),
    },
  });

  test('without video it falls back to pictures, sends pastes in pieces, and a refusal ends it', async ({ page }) => {
    await page.setViewportSize({ width: 1280, height: 820 });
    await page.goto('/');
    await expect(page.getByRole('button', { name: /^Today/ })).toBeVisible();
    await emitNative(page, 'deep-link', { section: 'browser', id: 'brw_0123456789ab' });
    await expect(page.getByText('Basic view')).toBeVisible();
    await expect.poll(async () => (await nativeCalls(page, 'browser_live_open')).length).toBe(1);
    expect((await nativeCalls(page, 'browser_live_open'))[0]).toEqual({ agentId: 'ag_1', sid: 'brw_0123456789ab' });

    await emitNative(page, 'browser-live-state', { agent_id: 'ag_1', sid: 'brw_0123456789ab', state: 'closed', detail: null });
    await expect(page.getByText('Vorn can’t be reached right now')).toBeVisible();
    await expect(page.getByText('The browser stays open for you: it reconnects when Vorn is back.')).toBeVisible();

    await showPicture(page);
    await emitNative(page, 'browser-live', { agent_id: 'ag_other', sid: 'brw_0123456789ab', event: { type: 'notice', text: 'not for this view' } });
    await emitNative(page, 'browser-live', { agent_id: 'ag_1', sid: 'brw_0123456789ab', event: { type: 'notice', text: '  The page asked for a download.  ' } });
    const canvas = page.getByRole('img', { name: 'The page in the browser' });
    await expect.poll(async () => (await picture(canvas)).inked).toBe(true);
    await expect(page.getByRole('status').filter({ hasText: 'The page asked for a download.' })).toBeVisible();
    await expect(page.getByText('not for this view')).toHaveCount(0);
    await expect(page.locator('.live-address')).toContainText('Not secure');

    // A click at the picture's centre lands at the page's centre; Ctrl+V sends no key but pastes in pieces of 500.
    // The browser's clipboard is shared by every walk of this worker, so this walk fills it itself first.
    await page.context().grantPermissions(['clipboard-read', 'clipboard-write']);
    await page.evaluate(() => navigator.clipboard.writeText('p'.repeat(2000)));
    const box = (await canvas.boundingBox())!;
    await canvas.click({ position: { x: box.width / 2, y: box.height / 2 } });
    await page.keyboard.press('Control+v');
    const inputs = async () => (await nativeCalls(page, 'portal_api'))
      .map((c) => c.req as { path: string; body: Record<string, unknown> })
      .filter((r) => r.path.endsWith('/input'))
      .map((r) => r.body);
    await expect.poll(async () => (await inputs()).filter((b) => b.type === 'text').length).toBe(4);
    const sent = await inputs();
    expect(sent.find((b) => b.action === 'down')).toMatchObject({ type: 'mouse', x: 400, y: 300, button: 'left', count: 1 });
    expect(sent.some((b) => b.type === 'key')).toBe(false);
    expect(sent.filter((b) => b.type === 'text').map((b) => String(b.text).length)).toEqual([500, 500, 500, 500]);
    await page.getByRole('button', { name: 'Back', exact: true }).click();
    await page.getByRole('button', { name: 'Reload' }).click();
    await expect.poll(async () => (await inputs()).slice(-2)).toEqual([{ type: 'back' }, { type: 'reload' }]);
    await looks(page, 'handover-basic');

    // The service refuses the person's input: the view ends with its words.
    await page.evaluate(() => (window as unknown as { __mock: { answer: (n: string, r: unknown) => void } }).__mock.answer(
      'portal_api POST /agents/ag_1/proxy/browser/live/brw_0123456789ab/input', { ok: false, error: { status: 403, detail: 'only the account owner can use this browser' } }));
    await page.getByRole('button', { name: 'Reload' }).click();
    await expect(page.getByRole('heading', { name: 'This browser isn’t yours to open' })).toBeVisible();
    await expect(page.getByText('Only the account owner can use this browser.')).toBeVisible();
    await expect(page.getByRole('button', { name: 'Go to the conversation' })).toHaveCount(0);
    await expect.poll(async () => (await nativeCalls(page, 'browser_live_close')).length).toBe(1);
  });

  test('Done first sends the inputs still waiting to go', async ({ page }) => {
    await page.goto('/');
    await expect(page.getByRole('button', { name: /^Today/ })).toBeVisible();
    await emitNative(page, 'deep-link', { section: 'browser', id: 'brw_0123456789ab' });
    await expect(page.getByText('Basic view')).toBeVisible();
    await showPicture(page);
    const canvas = page.getByRole('img', { name: 'The page in the browser' });
    await expect.poll(async () => (await picture(canvas)).inked).toBe(true);
    // Each input takes a while to reach the service, so they queue up behind one another.
    await page.evaluate(() => {
      const native = window.__VORN_NATIVE__!;
      const send = native.invoke.bind(native);
      native.invoke = async (name, args) => {
        if (name === 'portal_api' && String((args as { req: { path: string } }).req.path).endsWith('/input')) await new Promise((r) => setTimeout(r, 300));
        return send(name, args);
      };
    });
    await page.getByRole('button', { name: 'Back', exact: true }).click();
    await page.getByRole('button', { name: 'Reload' }).click();
    await page.getByRole('button', { name: 'Back', exact: true }).click();
    await page.getByRole('button', { name: 'Done, hand back to Pilot' }).click();
    await expect(page.getByRole('heading', { name: 'Handed back to Pilot' })).toBeVisible();
    const order = (await nativeCalls(page, 'portal_api')).map((c) => String((c.req as { path: string }).path).split('/').pop())
      .filter((last) => last === 'input' || last === 'done');
    expect(order).toEqual(['input', 'input', 'input', 'done']);
  });

  test('a hand-over told while the window is away is a notification whose Open leads to it', async ({ page }) => {
    await page.goto('/');
    await expect(page.getByRole('button', { name: /^Today/ })).toBeVisible();
    const listReads = async () => (await nativeCalls(page, 'portal_api')).filter((c) => String((c.req as { path: string }).path).endsWith('/browser/handovers')).length;
    const before = await listReads();
    await page.evaluate(() => (document.hasFocus = () => false));
    await emitNative(page, 'agent-event', { agent_id: 'ag_1', event: { kind: 'browser.handover', id: handover.id, host: 'bank.example', where: 'cloud', reason: 'Sign in' } });
    await expect.poll(async () => (await nativeCalls(page, 'notify')).length).toBe(1);
    expect((await nativeCalls(page, 'notify'))[0]).toMatchObject({ title: 'Pilot needs you in the browser', open: `vorn://browser/${handover.id}` });
    await expect.poll(listReads).toBeGreaterThan(before);

    // Choosing Open (or a vorn:// link) reaches the page as the shell's deep link.
    await emitNative(page, 'deep-link', { section: 'browser', id: handover.id });
    await expect(page.getByRole('heading', { name: 'Browser', level: 1 })).toBeVisible();
    await expect(page.getByText('Basic view')).toBeVisible();
    await expect(page.getByText('Pilot says:')).toBeVisible();
  });

  test('an id the service doesn’t list is asked about again, then ends as gone', async ({ page }) => {
    await page.goto('/');
    await expect(page.getByRole('button', { name: /^Today/ })).toBeVisible();
    await page.evaluate(() => (window as unknown as { __mock: { answer: (n: string, r: unknown) => void } }).__mock.answer(
      'browser_live_open', { ok: false, error: 'no such browser' }));
    const listReads = async () => (await nativeCalls(page, 'portal_api')).filter((c) => String((c.req as { path: string }).path).endsWith('/browser/handovers')).length;
    const before = await listReads();
    await emitNative(page, 'deep-link', { section: 'browser', id: 'brw_00000000000f' });
    await expect(page.getByRole('heading', { name: 'This browser isn’t waiting for you' })).toBeVisible();
    await expect(page.getByText('It was handed back, closed or ran out already. If Pilot needs you again, you’ll be told.')).toBeVisible();
    expect(await listReads()).toBeGreaterThan(before);
  });
});

test.describe('a hand-over on this computer from the desktop shell', () => {
  const LIST = 'portal_api GET /agents/ag_1/proxy/browser/handovers';
  test.use({
    native: {
      ...signedInShell(),
      [LIST]: ok({ handovers: [] }),
      mac_browser_status: ok(linuxBrowserStatus({ on: true, assistant: 'ag_1', connected: true, assistant_here: true, in_use: true, session: MAC })),
      mac_browser_front: ok(false),
      'portal_api POST /agents/ag_1/proxy/browser/live/brw_9d02b7e61fa4/done': fail({ status: 409, detail: 'that browser is gone' }),
    },
  });

  test('its window already closed, it runs out by itself, and Done finds nothing to hand back', async ({ page }) => {
    await page.goto('/');
    await expect(page.getByRole('button', { name: /^Today/ })).toBeVisible();
    await page.evaluate(([list, id]) => (window as unknown as { __mock: { answer: (n: string, r: unknown) => void } }).__mock.answer(list, {
      ok: true, value: { handovers: [
        { id, host: 'shop.example', url: 'https://shop.example/pay', reason: 'Pay the deposit', where: 'mac', until: Date.now() / 1000 + 4 },
        { id: 'brw_9d02b7e61fa4', host: 'bank.example', url: 'https://bank.example/', where: 'mac', until: null },
      ] },
    }), [LIST, MAC] as const);
    await emitNative(page, 'deep-link', { section: 'browser', id: MAC });
    await expect(page.getByRole('heading', { name: 'Open in Chromium on this computer' })).toBeVisible();
    await page.getByRole('button', { name: 'Show the window' }).click();
    await expect(page.getByText('That Chromium window has already closed')).toBeVisible();
    expect(await nativeCalls(page, 'mac_browser_front')).toEqual([{ session: MAC }]);
    // Nothing tells the page the time ran out: it looks every 5 seconds.
    await expect(page.getByRole('heading', { name: 'The browser closed by itself' })).toBeVisible();
    await expect(page.getByText('It wasn’t handed back within 30 minutes, so it was closed. Ask Pilot to pick it up again if you still want it.')).toBeVisible();

    await emitNative(page, 'deep-link', { section: 'browser', id: 'brw_9d02b7e61fa4' });
    await page.getByRole('button', { name: 'Done, hand back to Pilot' }).click();
    await expect(page.getByRole('heading', { name: 'This browser isn’t waiting for you' })).toBeVisible();
    await expect(page.getByText('The browser on this computer had already closed, so there was nothing to hand back.')).toBeVisible();
  });
});

/**
 * The service's side of the call, played by a second peer in the same page: it answers the offer,
 * sends a drawn picture as video, keeps what arrives on the input channel and acknowledges it
 * (with the refusal given, when there is one).
 */
async function serviceBySecondPeer(page: Page, refusal: { status: number; error: string } | null = null) {
  await page.evaluate((refusal) => {
    const native = window.__VORN_NATIVE__!;
    const send = native.invoke.bind(native);
    const service = { inputs: [] as Array<Record<string, unknown>>, channel: null as RTCDataChannel | null };
    Object.assign(window, { __service: service });
    native.invoke = async (name, args) => {
      const req = (args as { req?: { path: string; body: { sdp: string } } }).req;
      if (name !== 'portal_api' || !req?.path.endsWith('/rtc')) return send(name, args);
      const canvas = document.createElement('canvas');
      canvas.width = 640;
      canvas.height = 400;
      const g = canvas.getContext('2d')!;
      const paint = () => {
        g.fillStyle = '#2a6040';
        g.fillRect(0, 0, 640, 400);
      };
      paint();
      setInterval(paint, 100);
      const peer = new RTCPeerConnection();
      const stream = canvas.captureStream(10);
      stream.getTracks().forEach((t) => peer.addTrack(t, stream));
      peer.ondatachannel = (e) => {
        service.channel = e.channel;
        e.channel.onmessage = (m) => {
          const input = JSON.parse(String(m.data));
          service.inputs.push(input);
          e.channel.send(JSON.stringify(refusal ? { type: 'ack', n: input.n, ...refusal } : { type: 'ack', n: input.n }));
        };
      };
      await peer.setRemoteDescription({ type: 'offer', sdp: req.body.sdp });
      await peer.setLocalDescription(await peer.createAnswer());
      await new Promise<void>((done) => {
        if (peer.iceGatheringState === 'complete') return done();
        peer.addEventListener('icegatheringstatechange', () => peer.iceGatheringState === 'complete' && done());
      });
      return { ok: true, value: { type: 'answer', sdp: peer.localDescription!.sdp } };
    };
  }, refusal);
}

test.describe('the video view from the desktop shell', () => {
  const handover = { id: 'brw_0123456789ab', scheme: 'https', host: 'bank.example', url: 'https://bank.example/login', title: 'Bank', reason: 'Sign in', since: 0, until: null, conversation: null, where: 'cloud' };
  test.use({
    native: {
      ...signedInShell(),
      'portal_api GET /agents/ag_1/proxy/browser/handovers': ok({ handovers: [handover] }),
      'portal_api GET /agents/ag_1/browser/brw_0123456789ab/ice': ok({ iceServers: [], ttl: 600, turn: false }),
    },
  });

  test('the page arrives as video, inputs go over its channel and are acknowledged, and a replaced channel falls back to pictures', async ({ page }) => {
    await page.goto('/');
    await expect(page.getByRole('button', { name: /^Today/ })).toBeVisible();
    await serviceBySecondPeer(page);
    await emitNative(page, 'deep-link', { section: 'browser', id: handover.id });

    const video = page.locator('video.live-picture');
    await expect(video).toBeVisible();
    await expect.poll(() => video.evaluate((v: HTMLVideoElement) => v.videoWidth)).toBe(640);
    await expect(page.getByText('Basic view')).toHaveCount(0);
    expect(await nativeCalls(page, 'browser_live_open')).toEqual([]);

    // The middle of the shown video is the middle of the page.
    const box = (await video.boundingBox())!;
    await video.click({ position: { x: box.width / 2, y: box.height / 2 } });
    await page.getByRole('button', { name: 'Reload' }).click();
    const inputs = () => page.evaluate(() => (window as unknown as { __service: { inputs: Array<Record<string, unknown>> } }).__service.inputs);
    await expect.poll(async () => (await inputs()).map((i) => i.type === 'mouse' ? i.action : i.type).filter((t) => t !== 'move')).toEqual(['down', 'up', 'reload']);
    expect((await inputs()).find((i) => i.action === 'down')).toMatchObject({ type: 'mouse', x: 320, y: 200, button: 'left', count: 1 });
    expect((await inputs()).map((i) => i.n)).toEqual((await inputs()).map((_, k) => k + 1));
    expect((await nativeCalls(page, 'portal_api')).filter((c) => String((c.req as { path: string }).path).endsWith('/input'))).toEqual([]);

    // The service gives the browser to another view: this one carries on with pictures.
    await page.evaluate(() => (window as unknown as { __service: { channel: RTCDataChannel } }).__service.channel.send(JSON.stringify({ type: 'state', state: 'replaced' })));
    await expect(page.getByText('Basic view')).toBeVisible();
    await expect.poll(async () => (await nativeCalls(page, 'browser_live_open')).length).toBe(1);
  });

  test('an input the service refuses on the channel ends the view with its words', async ({ page }) => {
    await page.goto('/');
    await expect(page.getByRole('button', { name: /^Today/ })).toBeVisible();
    await serviceBySecondPeer(page, { status: 403, error: 'only the account owner can use this browser' });
    await emitNative(page, 'deep-link', { section: 'browser', id: handover.id });
    const video = page.locator('video.live-picture');
    await expect.poll(() => video.evaluate((v: HTMLVideoElement) => v.videoWidth)).toBe(640);
    await page.getByRole('button', { name: 'Reload' }).click();
    await expect(page.getByRole('heading', { name: 'This browser isn’t yours to open' })).toBeVisible();
    await expect(page.getByText('Only the account owner can use this browser.')).toBeVisible();
  });
});
