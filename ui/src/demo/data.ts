// The demo's content: one person at one organisation with one assistant. Only the shapes matter;
// the names and texts are ours.

export const DEMO_AGENT = 'ag_demo';
export const DEMO_SERVER = 'https://vorn.molvari.tech';
export const DEMO_VERSION = '0.2.0';

const now = () => Math.round(Date.now() / 1000);
const hours = (h: number) => now() + h * 3600;
/** Some hours ago, but never before this morning: finished-today work stays today just after midnight. */
const earlierToday = (h: number) => Math.min(now(), Math.max(hours(-h), Math.round(new Date().setHours(0, 1, 0, 0) / 1000)));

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
      { id: 'apr_1', action: 'email_send', status: 'pending',
        summary: 'Send the revised quote to Fjordlys Hotels\n\nHi Ines,\n\nHere is the revised quote with the new lobby lighting. The total is now NOK 412 000.\n\nBest, Maren',
        payload: { to: ['ines@fjordlys.example'], subject: 'Revised quote', body: 'Here is the revised quote.', attachments: [{ name: 'fjordlys-quote-v2.pdf' }] },
        created_at: hours(-2), decided_at: null, result: null, run_id: 'run_3' },
      { id: 'apr_2', action: 'calendar_create', status: 'pending', summary: 'Book a site visit with Tomas Reiner on Thursday 10:00',
        payload: {}, created_at: hours(-1), decided_at: null, result: null, run_id: null },
      { id: 'apr_7', action: 'email_send', status: 'executed', summary: 'email_send: send the signed renewal to Havbris Forsikring',
        payload: { to: ['fornyelse@havbris.example'], subject: 'Signed renewal', body: 'Signed renewal attached.' },
        created_at: hours(-28), decided_at: hours(-27), result: 'sent', run_id: 'run_4' },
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
      { id: 'cm_3', title: 'Return the sample books to Nordlys Fabrics', owner: 'principal', counterparty: 'Nordlys Fabrics',
        due_at: hours(40), status: 'open', overdue: false, context_id: null, source_untrusted: false,
        suggested: { id: 'sg_1', status: 'open', due: hours(24 * 4), title: null } },
    ],
    goals: [
      { id: 'gl_1', title: 'Win two hospitality projects this year', status: 'active', progress: { done: 1, total: 4 },
        target: hours(24 * 200), measure: 'Two signed contracts with hotels or restaurants', why: 'Hospitality work pays better and keeps the team busy all year.',
        context_id: 'ctx_studio', at_risk: false, risks: ['the Fjordlys quote is waiting for your yes'], note: null, suggested: null,
        steps: [
          { id: 'st_gl1_1', title: 'Send the Fjordlys lobby concept', status: 'done', due: hours(-24 * 10) },
          { id: 'st_gl1_2', title: 'Agree the revised quote with Fjordlys', status: 'doing', due: hours(24 * 3) },
          { id: 'st_gl1_3', title: 'Pitch two more hotels in Bergen', status: 'todo', due: hours(24 * 30) },
          { id: 'st_gl1_4', title: 'Publish the Fjordlys case study', status: 'todo', due: null },
        ],
        links: [{ id: 'cm_1', kind: 'commitment', title: 'Send Ines the moodboard for the lobby', step_id: 'st_gl1_2', overdue: false, status: 'open' }] },
      { id: 'gl_2', title: 'Move the studio’s books to the new accountant', status: 'proposed', progress: { done: 0, total: 0 },
        target: hours(24 * 60), measure: '', why: 'The current accountant’s quote is 30% above last year.', context_id: null, at_risk: false,
        risks: [], note: null, suggested: null, proposed_by: 'assistant', origin_untrusted: true, links: [],
        steps: [
          { id: 'st_gl2_1', title: 'Ask two accountants for a quote', status: 'todo', due: hours(24 * 7) },
          { id: 'st_gl2_2', title: 'Hand over last year’s books', status: 'todo', due: hours(24 * 40) },
        ] },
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
      { id: 'run_2', kind: 'brief', name: 'morning_brief', status: 'done', attempt: 1, steps: [], created_at: hours(-8), finished_at: hours(-8),
        result: '# Your day\n\n**Three meetings.** Ines at 10:00 about the lobby, the framer at 13:00, the board call at 16:00.\n\n- The revised Fjordlys quote waits for your yes\n- Lis asked which glaze finish you want\n- The lease renewal is due tomorrow' },
      { id: 'run_b2', kind: 'brief', name: 'morning_brief', status: 'done', attempt: 1, steps: [], created_at: hours(-32), finished_at: hours(-32),
        result: '**A quiet day.** No meetings.\n\n- Brann Lys AS hasn’t answered about the lighting quote yet' },
      { id: 'run_3', kind: 'assignment', name: 'Prepare the revised Fjordlys quote', status: 'running', attempt: 1,
        request: 'Update the Fjordlys quote with the new lobby lighting numbers and send it to Ines once I approve.',
        steps: ['docs.search', 'files.read', 'email.draft', 'approval.request'], created_at: hours(-2.2), started_at: hours(-2.2),
        files: [{ doc_id: 'lib_1', name: 'Fjordlys quote v1.pdf', trusted: true }], context_id: 'ctx_studio' },
      { id: 'run_7', kind: 'assignment', name: 'Book the ferry for Thursday’s site visit', status: 'done', attempt: 1,
        request: 'Book the 08:10 ferry to Stord for two on Thursday, returning at 17:30.', steps: ['web.search', 'email.send'],
        created_at: earlierToday(1.5), started_at: earlierToday(1.5), finished_at: earlierToday(1),
        result: '**Booked** the 08:10 ferry for two.\n\n- Return at 17:30\n- Tickets are in your email' },
      // Seen from this device before another one decided: its approvals are as the run last reported them.
      { id: 'run_4', kind: 'assignment', name: 'Renew the studio’s contents insurance', status: 'done', attempt: 1,
        request: 'Compare the renewal offer with last year’s and renew if it is within 10 %.',
        steps: ['email.search', 'files.read', 'web.search', 'approval.request', 'email.send'],
        created_at: hours(-30), started_at: hours(-30), finished_at: hours(-26),
        result: '**Renewed** with Havbris Forsikring.\n\n- Premium: NOK 18 400 (up 6 %)\n- Cover: unchanged, glass now included\n- Next renewal: March next year',
        files: [{ account: 'acc_google', file_id: 'gf_9', name: 'Renewal offer 2026.pdf', label: 'Google Workspace' }],
        approvals: [
          { id: 'apr_7', action: 'email_send', status: 'pending', summary: 'Send the signed renewal to Havbris Forsikring\n\nSigned renewal attached.',
            payload: {}, created_at: hours(-28), decided_at: null, result: null, run_id: 'run_4' },
          { id: 'apr_8', action: 'file_share', status: 'pending', summary: 'Share the policy with Sondre Aske',
            payload: {}, created_at: hours(-27), decided_at: null, result: null, run_id: 'run_4' },
        ],
        context_id: 'ctx_studio' },
      { id: 'run_5', kind: 'task', name: 'chase unpaid invoices', status: 'interrupted', attempt: 2,
        request: 'Find invoices more than 30 days late and draft a friendly reminder for each.',
        steps: ['email.search', 'knowledge.search'], error: 'The accounting inbox stopped answering halfway through.',
        created_at: hours(-52), started_at: hours(-51), finished_at: hours(-50) },
      { id: 'run_6', kind: 'assignment', name: 'Find a venue for the spring party', status: 'cancelled', attempt: 1,
        request: 'Three venues near the studio for 40 people in May.', steps: ['web.search'],
        created_at: hours(-75), started_at: hours(-75), finished_at: hours(-74) },
    ],
  };
}
