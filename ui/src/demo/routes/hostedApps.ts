// Apps hosted at the service under their own address.
import type { DemoState } from '../data';
import { fail } from '../errors';
import { family } from './failures';
import { grantRoutes, type Grant } from './grants';
import { findOr404, hoursFromNow, newId, nowSeconds, route, stateFor, str, type Body, type Route } from './kit';

export const APP_DOMAIN = 'apps.vorn.molvari.tech';
const LABEL = /^[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?$/;
const VISIBILITIES = ['private', 'invite', 'public'];

export type HostedApp = Body & { id: string; name: string; label: string; url: string; visibility: string; version: number; grants: Grant[] };

export const hostedAppsOf = stateFor(() => ({
  enabled: true,
  apps: [
    { id: 'app_moodboard', name: 'Fjordlys moodboard', label: 'fjordlys-moodboard', url: `https://fjordlys-moodboard.${APP_DOMAIN}`,
      visibility: 'invite', spa: true, source: 'upload', files: 23, bytes: 4_200_000, version: 2, created_at: hoursFromNow(-24 * 10),
      deployed_at: hoursFromNow(-24 * 2), error: null, grants: [] },
  ] as HostedApp[],
}));

/** The one zip of an upload, checked as the service checks a build. */
export function checkBundle(body: Body): void {
  const names = Array.isArray(body.names) ? body.names.map(String) : [];
  if (names.length !== 1 || !/\.zip$/i.test(names[0])) fail(400, 'that isn’t a valid zip file');
  if (/no-index/i.test(names[0])) fail(400, 'the build has no index.html at its top');
}

/** Adds an app, or refuses its address label. */
export function addApp(state: DemoState, fields: { name: string; label: string; visibility?: string; spa?: boolean; source: string; files?: number }): HostedApp {
  const hosted = hostedAppsOf(state);
  if (!hosted.enabled) fail(409, 'app hosting isn’t set up yet');
  if (!LABEL.test(fields.label)) fail(400, `“${fields.label}” can’t be an app’s address: use letters, numbers and dashes`);
  if (hosted.apps.some((a) => a.label === fields.label)) fail(409, `${fields.label}.${APP_DOMAIN} is taken: choose another name`);
  const app: HostedApp = {
    id: newId('app_'), name: fields.name || fields.label, label: fields.label, url: `https://${fields.label}.${APP_DOMAIN}`,
    visibility: VISIBILITIES.includes(str(fields.visibility)) ? str(fields.visibility) : 'private', spa: Boolean(fields.spa),
    source: fields.source, files: fields.files ?? 12, bytes: 880_000, version: 1, created_at: nowSeconds(), deployed_at: nowSeconds(),
    error: null, grants: [],
  };
  hosted.apps.unshift(app);
  return app;
}

const appOr404 = (state: DemoState, id: string) => findOr404(hostedAppsOf(state).apps, id, 'no such app');
const shown = ({ grants: _g, ...app }: HostedApp) => app;

const appRoutes: Route[] = [
  route('GET', /^\/apps$/, ({ state }) => {
    const hosted = hostedAppsOf(state);
    return { enabled: hosted.enabled, why_not: hosted.enabled ? null : 'App hosting isn’t set up on this server.', domain: APP_DOMAIN, apps: hosted.apps.map(shown) };
  }),
  route('POST', /^\/apps$/, ({ state, body }) => {
    if (!hostedAppsOf(state).enabled) fail(409, 'app hosting isn’t set up yet');
    const label = str(body.label);
    if (!LABEL.test(label)) fail(400, `“${label}” can’t be an app’s address: use letters, numbers and dashes`);
    checkBundle(body);
    return shown(addApp(state, { name: str(body.name), label, visibility: str(body.visibility), spa: ['1', 'true', 'on'].includes(str(body.spa)), source: str(body.source) || 'upload' }));
  }),
  route('PATCH', /^\/apps\/([^/]+)$/, ({ state, params: [id], body }) => {
    const app = appOr404(state, id);
    if (!VISIBILITIES.includes(str(body.visibility))) fail(400, 'visibility is private, invite or public');
    app.visibility = str(body.visibility);
    return shown(app);
  }),
  route('DELETE', /^\/apps\/([^/]+)$/, ({ state, params: [id] }) => {
    appOr404(state, id);
    hostedAppsOf(state).apps = hostedAppsOf(state).apps.filter((a) => a.id !== id);
    return { deleted: true };
  }),
  route('POST', /^\/apps\/([^/]+)\/deploy$/, ({ state, params: [id], body }) => {
    const app = appOr404(state, id);
    checkBundle(body);
    Object.assign(app, { version: app.version + 1, deployed_at: nowSeconds(), error: null });
    return shown(app);
  }),
  ...grantRoutes('^/apps/([^/]+)', appOr404),
];

export const hostedAppRoutes: Route[] = family('apps', appRoutes);
