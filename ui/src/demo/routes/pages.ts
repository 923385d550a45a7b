// Live pages the assistant keeps, with their share links.
import type { DemoState } from '../data';
import { fail } from '../errors';
import { family } from './failures';
import { hoursFromNow, nowSeconds, route, stateFor, type Body, type Route } from './kit';
import { shareRoutes, type Share } from './shares';
import { startRun } from './work';

type Page = Body & { id: string; title: string; untrusted: boolean; version: number; updated_at: number; refresh: { cron: string | null; enabled: boolean }; shares: Share[] };

const page = (id: string, title: string, untrusted: boolean, scheduled: boolean, html: string, ageHours: number): Page => ({
  id, title, context_id: 'ctx_studio', refresh: { cron: scheduled ? '0 7 * * 1-5' : null, enabled: scheduled },
  refresh_task: scheduled ? 'tk_page_1' : null, untrusted, html_untrusted: untrusted, version: 3,
  created_at: hoursFromNow(-24 * 20), updated_at: hoursFromNow(-ageHours), html, data: { rows: 3 }, shares: [],
});

// A template as the assistant writes them: markup, and a render(data, kit) script that draws the data.
const PIPELINE_TEMPLATE = `<h2 style="margin:0 0 8px">Studio pipeline</h2>
<p id="total"></p><div id="chart"></div><div id="rows"></div>
<button id="more" onclick="document.title='clicked'">Show the quotes</button>
<script>
function render(data, kit) {
  document.getElementById('total').textContent = 'In quotes: ' + kit.money(data.stages.reduce((s, x) => s + x.value, 0), 'NOK');
  document.getElementById('chart').replaceChildren(kit.bars(data.stages.map((s) => ({ label: s.name, value: s.value })), { format: (v) => kit.num(v) }));
  document.getElementById('more').addEventListener('click', () => {
    document.getElementById('rows').replaceChildren(kit.table(data.quotes));
  });
}
</script>`;
const PIPELINE_DATA = {
  stages: [{ name: 'Enquiry', value: 120000 }, { name: 'Quoted', value: 340000 }, { name: 'Signed', value: 215000 }],
  quotes: [{ client: 'Fjordlys', value: 180000 }, { client: 'Harbour Trust', value: 160000 }],
};

const pagesOf = stateFor(() => ({
  pages: [
    { ...page('pg_pipeline', 'Studio pipeline', false, true, PIPELINE_TEMPLATE, 2), data: PIPELINE_DATA },
    { ...page('pg_suppliers', 'Lighting suppliers from the inbox', true, false, '<h1>Suppliers</h1><p>Gathered from five emails.</p>', 9),
      data: { suppliers: [{ name: 'Brann Lys AS', quote: 18400, weeks: 6 }, { name: 'Nord Armatur', quote: 21250, weeks: 4 }],
        note: 'Please sign in to continue to see the full price list' } },
  ] as Page[],
}));

function pageOr404(state: DemoState, id: string): Page {
  return pagesOf(state).pages.find((p) => p.id === id) ?? fail(404, 'Not Found');
}

const pageRoutes: Route[] = [
  route('GET', /^pages$/, ({ state }) => [...pagesOf(state).pages].sort((a, b) => b.updated_at - a.updated_at)
    .map(({ html: _h, data: _d, shares: _s, ...rest }) => rest)),
  route('GET', /^pages\/([^/]+)$/, ({ state, params: [id] }) => pageOr404(state, id)),
  route('DELETE', /^pages\/([^/]+)$/, ({ state, params: [id] }) => {
    pageOr404(state, id);
    pagesOf(state).pages = pagesOf(state).pages.filter((p) => p.id !== id);
    return { deleted: true };
  }),
  route('PATCH', /^pages\/([^/]+)$/, ({ state, params: [id], body }) => {
    const p = pageOr404(state, id);
    if (body.version !== p.version || !p.untrusted) fail(409, 'the page changed after you looked at it (or it’s no longer marked): check it again');
    Object.assign(p, { untrusted: false, html_untrusted: false, version: p.version + 1, updated_at: nowSeconds() });
    return p;
  }),
  route('POST', /^pages\/([^/]+)\/refresh$/, ({ state, params: [id] }) => {
    const p = pageOr404(state, id);
    if (!p.refresh.enabled) fail(409, 'this page isn’t kept current on a schedule: ask your assistant to update it');
    return { run_id: startRun(state, { kind: 'task', name: `Update “${p.title}”` }).id };
  }),
  ...shareRoutes({
    base: 'pages', forDocs: false, find: pageOr404,
    untrustedRefusal: () => 'this page was made from emails or web pages: the principal checks it first (I’ve checked it, on the page), then it can be shared',
  }),
];

export const livePageRoutes: Route[] = family('pages', pageRoutes);
