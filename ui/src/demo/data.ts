// The demo's content: one person at one organisation with one assistant. Only the shapes matter;
// the names and texts are ours.

export const DEMO_AGENT = 'ag_demo';
export const DEMO_SERVER = 'https://vorn.molvari.tech';
export const DEMO_VERSION = '0.2.0';

const now = () => Math.round(Date.now() / 1000);
const hours = (h: number) => now() + h * 3600;

export function demoMe() {
  return {
    user: {
      id: 'u_demo', email: 'maren@holtaske.studio', name: 'Maren Holt', role: 'tenant_admin',
      permissions: ['all_assistants', 'audit', 'organisation', 'people.manage', 'people.read', 'usage'],
      totp_enabled: false,
    },
    tenant: { id: 't_demo', name: 'Holt & Aske Studio' },
    agents: [
      {
        id: DEMO_AGENT, name: 'Juniper', principal_name: 'Maren Holt', tenant_name: 'Holt & Aske Studio',
        status: 'active', online: true, channels: ['app', 'email', 'whatsapp'], primary_channel: 'app', voice: true,
        counts: { pending_approvals: 2 }, principal_timezone: 'Europe/Oslo',
        avatar: { style: 'initials', color: 'plum', shape: 'rounded', v: 1 },
      },
    ],
  };
}

export type DemoState = ReturnType<typeof freshDemoState>;

export function freshDemoState() {
  return {
    devices: [
      { id: 'dev_mac', name: 'Vorn Desktop on studio-mac', platform: 'other', created_at: hours(-900), last_seen: now(),
        previews: true, notifications: true, this_device: true, quiet_hours: { on: false, start: '22:00', end: '07:00', timezone: null } },
      { id: 'dev_phone', name: 'Maren’s phone', platform: 'ios', created_at: hours(-2000), last_seen: hours(-3),
        previews: true, notifications: true, this_device: false, quiet_hours: { on: true, start: '22:00', end: '07:00', timezone: 'Europe/Oslo' } },
    ],
    feedback: [
      { id: 'fb_1', kind: 'idea', text: 'Could the morning brief list travel time before each meeting?', page: 'today',
        status: 'planned', reply: 'Good one. It’s on the list for the spring.', created_at: hours(-240), screenshot: false, logs: [] },
    ] as Array<Record<string, unknown>>,
    approvals: [
      { id: 'apr_1', action: 'email_send', status: 'pending', summary: 'Send the revised quote to Fjordlys Hotels',
        payload: {}, created_at: hours(-2), decided_at: null, result: null, run_id: null },
      { id: 'apr_2', action: 'calendar_create', status: 'pending', summary: 'Book a site visit with Tomas Reiner on Thursday 10:00',
        payload: {}, created_at: hours(-1), decided_at: null, result: null, run_id: null },
    ],
    todos: [
      { id: 'td_1', title: 'Sign the lease renewal for the workshop', status: 'open', due_at: hours(20), overdue: false,
        source: 'you', from_outside: false, context_id: null, notes: '', lift_minutes: 15, lift_by: 'you' },
      { id: 'td_2', title: 'Reply to the ceramics supplier about glaze samples', status: 'suggested', due_at: hours(48),
        overdue: false, source: 'email', from_outside: true, context_id: 'ctx_studio', notes: '', lift_minutes: 10, lift_by: 'assistant' },
    ],
    commitments: [
      { id: 'cm_1', title: 'Send Ines the moodboard for the lobby', owner: 'principal', counterparty: 'Ines Vale',
        due_at: hours(30), status: 'open', overdue: false, context_id: 'ctx_studio', source_untrusted: false, suggested: null },
      { id: 'cm_2', title: 'Fjordlys to confirm the opening date', owner: 'other', counterparty: 'Fjordlys Hotels',
        due_at: hours(72), status: 'open', overdue: false, context_id: 'ctx_studio', source_untrusted: true, suggested: null },
    ],
    goals: [
      { id: 'gl_1', title: 'Win two hospitality projects this year', status: 'active', progress: { done: 1, total: 4 } },
      { id: 'gl_2', title: 'Move the studio’s books to the new accountant', status: 'proposed', progress: { done: 0, total: 0 } },
    ],
    contexts: [
      { id: 'ctx_studio', name: 'Holt & Aske Studio', kind: 'business', description: 'The design studio', walled: false },
      { id: 'ctx_board', name: 'Harbour Trust board', kind: 'role', description: 'Board seat', walled: true },
    ],
    focus: null as string | null,
    threads: [
      { id: 'th_1', title: 'Lobby concept for Fjordlys', context_id: 'ctx_studio', archived_at: null, last_activity: hours(-5), locked: false, running: false },
      { id: 'th_2', title: 'Board pack, March', context_id: 'ctx_board', archived_at: null, last_activity: hours(-30), locked: true, running: false },
    ],
    docs: [
      { id: 'doc_1', title: 'Fjordlys lobby: concept notes', context_id: 'ctx_studio', version: 4 },
      { id: 'doc_2', title: 'Studio handbook', context_id: null, version: 12 },
    ],
    inbox: [
      { ts: hours(-4), text: 'The glaze samples arrived at the workshop.', files: [], conversation: null, read: false },
    ],
    work: [
      { id: 'run_1', kind: 'assignment', name: 'Compare three lighting suppliers', status: 'running', attempt: 1,
        steps: ['web.search'], created_at: hours(-1), started_at: hours(-1) },
      { id: 'run_2', kind: 'brief', name: 'morning_brief', status: 'done', attempt: 1, steps: [], created_at: hours(-8), finished_at: hours(-8) },
    ],
  };
}
