// The assistant's workspace files and the file picker.
import { fail } from '../errors';
import { accountsOf } from './accountsChannels';
import { hoursFromNow, route, stateFor, type Route } from './kit';
import { visibleLibrary } from './knowledge';

export const filesOf = stateFor(() => ({
  files: [
    { path: 'notes/lighting-suppliers.md', bytes: 2140, modified: hoursFromNow(-1) },
    { path: 'quotes/fjordlys-quote-v2.pdf', bytes: 184_220, modified: hoursFromNow(-20) },
    { path: 'budgets/studio-2026.xlsx', bytes: 40_960, modified: hoursFromNow(-72) },
    { path: 'outbox/chair-oak.jpg', bytes: 98_304, modified: hoursFromNow(-3) },
    { path: 'outbox/chair-ash.jpg', bytes: 91_022, modified: hoursFromNow(-3) },
    { path: 'outbox/chair-walnut.jpg', bytes: 102_400, modified: hoursFromNow(-3) },
    { path: 'outbox/lobby-concepts.pdf', bytes: 1_210_000, modified: hoursFromNow(-5) },
  ],
}));

/** Whether a workspace path names a file the assistant holds. */
export const isWorkspaceFile = (state: Parameters<typeof filesOf>[0], path: string) => filesOf(state).files.some((f) => f.path === path);

const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];
const BUDGET_SHEETS = [
  { name: 'Budget', more: false, rows: [
    ['Item', 'Amount', 'Share', 'Note'], ['Rent', '$14,000.00', '28%', 'Workshop and studio'], ['Materials', '22,500', '45%', ''],
    ['Insurance', '(1,840)', '-3.7%', 'Refund from last year'], ['Travel', '€3,200', '6%'], ['Total', '37,860', '100%', 'Before tax'],
  ] },
  // A year by week: wider than the alphabet, and cut short by the service.
  { name: 'By week', more: true, rows: [
    ['Week', ...Array.from({ length: 26 }, (_, i) => `${MONTHS[Math.floor(i / 2.2)]} ${i + 1}`)],
    ...Array.from({ length: 12 }, (_, r) => [`Project ${r + 1}`, ...Array.from({ length: 26 }, (_, c) => String(((r + 3) * (c + 7)) % 40 * 25))]),
  ] },
  { name: 'Notes', more: false, rows: [] },
];

function preview(path: string) {
  const name = path.split('/').pop()!;
  if (/\.xlsx?$|\.csv$/.test(path)) return { kind: 'table', sheets: BUDGET_SHEETS };
  if (/\.(md|txt)$/.test(path)) return { kind: 'text', text: `# ${name}\n\nThree suppliers can deliver before June.` };
  if (/\.(jpe?g|png|gif|webp)$/.test(path)) return { kind: 'image' };
  if (/\.pdf$/.test(path)) return { kind: 'pages', pages: path.includes('concepts') ? 20 : 3 };
  return { kind: 'none', why: 'This kind of file can’t be shown here.' };
}

export const fileRoutes: Route[] = [
  route('GET', /^files$/, ({ state, query }) => {
    const outbox = query.get('dir') === 'outbox';
    return filesOf(state).files.filter((f) => !outbox || f.path.startsWith('outbox/'));
  }),
  route('GET', /^files\/pick$/, ({ state, query }) => {
    const q = (query.get('q') ?? '').toLowerCase();
    const contextId = query.get('context_id');
    const library = visibleLibrary(state).filter((d) => (!contextId || d.context_id === contextId || d.context_id === null) && (!q || d.title.toLowerCase().includes(q)))
      .map(({ id, title, source, context_id, ingested_at }) => ({ id, title, source, context_id, ingested_at }));
    const drives = !q ? [] : accountsOf(state).accounts.filter((a) => (a.capabilities as string[]).includes('files')).map((a) => ({
      account: a.id, label: a.label, provider: a.provider, context_id: a.context_id, error: null,
      files: [{ file_id: 'gf_1', name: 'Fjordlys lobby floor plan.pdf', modified: hoursFromNow(-48), url: 'https://drive.example/gf_1' }]
        .filter((f) => f.name.toLowerCase().includes(q)),
    }));
    return { library, drives, context_id: contextId };
  }),
  route('GET', /^files\/preview$/, ({ state, query }) => {
    const path = query.get('path') ?? '';
    const file = filesOf(state).files.find((f) => f.path === path)
      ?? visibleLibrary(state).filter((d) => d.path === path).map(() => ({ bytes: 52_000 }))[0] ?? fail(404, 'no such file');
    return { name: path.split('/').pop(), bytes: file.bytes, ...preview(path), note: null };
  }),
];
