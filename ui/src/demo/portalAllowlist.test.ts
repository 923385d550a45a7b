import { describe, expect, it } from 'vitest';
import { queryValue, segment, withQuery } from '../bridge/pathEncoding';
import { portalPathAllowed } from './portalAllowlist';

const prefix = '/agents/a/proxy/';

describe('the portal allow-list the demo shares with the application', () => {
  it.each([
    ['/me', true], ['/me/', false], ['/', false], ['/agents', false], ['/devices/this', true], ['/sso/providers', true],
    ['/2fa/setup', true], ['/2fa/enable', false], ['/apps?limit=5', true], ['/apps/%41', false], ['/apps?q=%41', true],
    ['/agents/a/proxy', false], ['/agents/a/proxy/threads/t1/messages', true], ['/agents/a/proxy/messages', false],
    ['/agents/a/proxy/Messages', true], ['/agents/a/proxy/browser/handovers', true], ['/agents/a/proxy/browser/handovers/x', false],
    ['/agents/a/proxy/browser/live/brw_0123456789ab', false], ['/agents/a/proxy/browser/live/brw_0123456789ab/rtc', true],
    ['/agents/a/proxy/browser/live/brw_0123456789AB/rtc', false], ['/agents/a/calls/b/c/d/e', true], ['/agents/a/calls/b:c', false],
    ['/agents/a/mac-files', false], ['/agents/a/proxy/x/../y', false], ['/agents/a/proxy/x//y', false], ['/agents/a/proxy/x..y', false],
    ['/agents/a/proxy/a b', false], ['/agents/a/proxy/a\u0085', false], ['/agents/a/proxy/café', true], ['/agents/a/proxy/x#y', false],
    [prefix + 'x'.repeat(2000 - prefix.length), true], [prefix + 'x'.repeat(2001 - prefix.length), false],
    [prefix + 'é'.repeat(992), true], [prefix + 'é'.repeat(993), false],
  ])('%s → %s', (path, allowed) => {
    expect(portalPathAllowed(path)).toBe(allowed);
  });

  it('what the one encoder makes of outside text is what the application would send or refuse', () => {
    expect(portalPathAllowed(`/agents/ag_demo/proxy/docs/${segment('doc_1')}`)).toBe(true);
    expect(portalPathAllowed(`/agents/ag_demo/proxy/docs/${segment('a b')}`)).toBe(false);
    expect(portalPathAllowed(`/agents/ag_demo/proxy/plate/${segment('fix:account:outlook')}/act`)).toBe(true);
    expect(portalPathAllowed(`/agents/ag_demo/proxy/plate/${segment('todo:td/1')}/act`)).toBe(false);
    expect(portalPathAllowed(withQuery('/agents/ag_demo/proxy/documents', { q: 'wait... what #1 / 2', context_id: null }))).toBe(true);
    expect(queryValue('a..b')).toBe('a%2E%2Eb');
    expect(withQuery('/x?limit=5', { status: 'any' })).toBe('/x?limit=5&status=any');
  });
});
