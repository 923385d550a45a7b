import { fail } from '../errors';
import { demoLiveInput, endHandover, handoversOf, listHandovers, NOT_HANDED, ON_THE_MAC } from '../handover';
import { route, str, type Route } from './kit';
import type { DemoState } from '../data';

function cloudHandover(state: DemoState, sid: string) {
  const h = handoversOf(state).handovers.find((x) => x.id === sid) ?? fail(409, NOT_HANDED);
  if (h.where === 'mac') fail(409, ON_THE_MAC);
  return h;
}

export const handoverProxyRoutes: Route[] = [
  route('GET', /^browser\/handovers$/, ({ state }) => ({ handovers: listHandovers(state) })),
  route('POST', /^browser\/live\/([^/]+)\/rtc$/, ({ state, params: [sid], body }) => {
    cloudHandover(state, sid);
    if (body.type !== 'offer' || !str(body.sdp)) fail(400, 'expected {sdp, type: "offer"}');
    return { type: 'answer', sdp: 'v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=demo\r\n' };
  }),
  route('POST', /^browser\/live\/([^/]+)\/input$/, ({ state, params: [sid], body }) => {
    cloudHandover(state, sid);
    demoLiveInput(state, sid, body);
    return { ok: true };
  }),
  route('POST', /^browser\/live\/([^/]+)\/done$/, ({ state, params: [sid] }) => {
    const h = handoversOf(state).handovers.find((x) => x.id === sid) ?? fail(404, 'no such browser');
    endHandover(state, sid, 'returned');
    return { ok: true, conversation: h.conversation };
  }),
  route('POST', /^browser\/live\/([^/]+)\/close$/, ({ state, params: [sid] }) => {
    if (!handoversOf(state).handovers.some((x) => x.id === sid)) fail(404, 'no such browser');
    endHandover(state, sid, 'closed');
    return { ok: true };
  }),
];

export const handoverPortalRoutes: Route[] = [
  route('GET', /^\/agents\/([^/]+)\/browser\/([^/]+)\/ice$/, ({ state, params: [, sid] }) => {
    cloudHandover(state, sid);
    return { iceServers: [{ urls: ['stun:stun.vorn.molvari.tech:3478'] }], ttl: 600, turn: false };
  }),
];
