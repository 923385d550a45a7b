import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useRef, useState } from 'react';
import { agentApi, portalRequest, uploadToPath } from '../../bridge/portal';
import { userMessage } from '../../bridge/errors';
import { useContexts, useDevices, useFocus, useStatus } from '../../bridge/hooks';
import { Avatar, COLOURS as AVATAR_COLOURS, type AvatarLook } from '../../controls/Avatar';
import { Button } from '../../controls/Button';
import { Pill, Segmented, Switch } from '../../controls/choices';
import { ConfirmDialog } from '../../controls/Modal';
import { ErrorState, Skeleton } from '../../controls/states';
import { Spinner } from '../../controls/Spinner';
import { useToast } from '../../controls/toasts';
import { useDraft } from '../../controls/drafts';
import { relativeTime } from '../../format/time';
import { useSession, type AgentRecord, type Me } from '../../session/session';
import { Group, Row } from './parts';
import {
  configuredChannels, nextDeviceQuiet, PICTURE_LIMIT, reachSentence, readQuietHours, tidyName, type DeviceQuiet,
} from './rules';

type Config = Record<string, unknown> & {
  agent_name?: string; principal_timezone?: string; voice_replies?: string; proactivity?: string; quiet_hours?: string | null;
  approval_required?: string[]; browser_enabled?: boolean; browser_available?: boolean; browser_prefer_mac?: boolean; computer_enabled?: boolean;
  primary_channel?: string;
};

const COLOURS = Object.keys(AVATAR_COLOURS);
const SHAPES = [{ id: 'circle', label: 'Round' }, { id: 'rounded', label: 'Soft square' }, { id: 'square', label: 'Square' }];
const APPROVALS: Array<[string, string]> = [
  ['email_send', 'Ask me before sending email'], ['chat_post', 'Ask me before posting in Slack or Teams'],
  ['calendar_create', 'Ask me before creating calendar invites'], ['calendar_update', 'Ask me before moving or changing meetings'],
  ['calendar_cancel', 'Ask me before cancelling or declining meetings'], ['calendar_respond', 'Ask me before accepting or declining invitations'],
  ['file_share', 'Ask me before sharing files'],
];
const VOICE = [
  { id: 'never', label: 'Never', hint: 'Always reply in text' },
  { id: 'mirror', label: 'When I send a voice note', hint: 'Voice for voice, text for text' },
  { id: 'always', label: 'Always', hint: 'Every reply also comes as audio' },
];
const SPEAKING = [
  { id: 'quiet', label: 'Quiet', hint: 'Only interrupts for urgent messages from people, security alerts and payment problems. No ideas.' },
  { id: 'normal', label: 'Normal', hint: 'Interrupts for what is urgent, and suggests a few ideas a week.' },
  { id: 'active', label: 'Active', hint: 'Also a midday round-up of important items, more ideas, and a nudge when a goal slips.' },
];
const FALLBACK_ZONES = ['UTC', 'Europe/London', 'Europe/Paris', 'Asia/Dubai', 'Asia/Singapore', 'America/New_York', 'America/Los_Angeles'];
const RECORD_KEYS = ['agent_name', 'primary_channel', 'principal_timezone'];
const SLOW_KEYS = ['browser_enabled', 'computer_enabled'];

const configKey = (agentId: string) => [agentId, 'config'];
const useConfig = (agentId: string) => useQuery({ queryKey: configKey(agentId), queryFn: () => agentApi.px<Config>(agentId, 'config') });

function thisZone(): string | null {
  try {
    return Intl.DateTimeFormat().resolvedOptions().timeZone || null;
  } catch {
    return null;
  }
}

function allZones(): string[] {
  try {
    const zones = (Intl as unknown as { supportedValuesOf?: (k: string) => string[] }).supportedValuesOf?.('timeZone');
    return zones && zones.length ? zones : FALLBACK_ZONES;
  } catch {
    return FALLBACK_ZONES;
  }
}

/** One configuration change at a time: merged into the cache on success, toasted either way. */
function useSaveConfig(agentId: string) {
  const client = useQueryClient();
  const toast = useToast();
  const [saving, setSaving] = useState<string | null>(null);
  const save = async (change: Config) => {
    const key = Object.keys(change)[0];
    setSaving(key);
    try {
      const answer = await agentApi.px(agentId, 'config', {
        method: 'PATCH', body: change, timeoutMs: Object.keys(change).some((k) => SLOW_KEYS.includes(k)) ? 120_000 : 30_000,
      });
      const merged = answer && typeof answer === 'object' && !Array.isArray(answer) ? (answer as Config) : change;
      client.setQueryData<Config>(configKey(agentId), (old) => ({ ...old, ...merged }));
      void client.invalidateQueries({ queryKey: configKey(agentId) });
      void client.invalidateQueries({ queryKey: [agentId, 'status'] });
      if (Object.keys(change).some((k) => RECORD_KEYS.includes(k))) void client.invalidateQueries({ queryKey: ['me'] });
      toast('Saved', 'ok');
      return merged;
    } catch (failure) {
      void client.invalidateQueries({ queryKey: configKey(agentId) });
      toast(userMessage(failure), 'err');
      throw failure;
    } finally {
      setSaving(null);
    }
  };
  return { save, saving };
}

/** Puts a changed avatar or name into the cached person's record at once, then fetches it again. */
function useUpdateAgentRecord(agentId: string) {
  const client = useQueryClient();
  return (change: Partial<AgentRecord>) => {
    client.setQueriesData<Me>({ queryKey: ['me'] }, (me) =>
      me ? { ...me, agents: me.agents.map((a) => (a.id === agentId ? { ...a, ...change } : a)) } : me,
    );
    void client.invalidateQueries({ queryKey: ['me'] });
  };
}

function PictureCard({ agent, name }: { agent: AgentRecord; name: string }) {
  const toast = useToast();
  const updateAgent = useUpdateAgentRecord(agent.id);
  const input = useRef<HTMLInputElement>(null);
  const [busy, setBusy] = useState(false);
  const look: AvatarLook = { style: 'initials', color: 'sage', shape: 'circle', v: 0, ...agent.avatar };
  const path = `/agents/${encodeURIComponent(agent.id)}/avatar`;
  const change = async (run: () => Promise<unknown>, done?: string) => {
    setBusy(true);
    try {
      const avatar = (await run()) as AvatarLook;
      if (avatar && typeof avatar === 'object') updateAgent({ avatar });
      if (done) toast(done, 'ok');
    } catch (failure) {
      toast(userMessage(failure), 'err');
    } finally {
      setBusy(false);
    }
  };
  const put = (next: AvatarLook) =>
    change(() => portalRequest(path, { method: 'PUT', body: { style: look.style ?? 'initials', color: next.color, shape: next.shape } }));
  const upload = (file: File | undefined) => {
    if (!file) return;
    if (file.size > PICTURE_LIMIT) return toast('Pictures can be up to 5 MB', 'err');
    void change(() => uploadToPath(`${path}/image`, { fields: {}, files: [file], field: 'file', timeoutMs: 60_000 }), 'Picture updated');
  };
  const picture = look.style === 'image';
  return (
    <div className="settings-picture">
      <Avatar agentId={agent.id} name={name} look={look} size={72} />
      <div className="settings-picture-controls">
        <div className="field-label">Colour</div>
        <div className="settings-swatches" role="radiogroup" aria-label="Colour">
          {COLOURS.map((c) => (
            <button key={c} type="button" role="radio" aria-checked={look.color === c} aria-label={c[0].toUpperCase() + c.slice(1)} title={c[0].toUpperCase() + c.slice(1)}
              className="settings-swatch" style={{ background: AVATAR_COLOURS[c][1] }} disabled={busy} onClick={() => void put({ ...look, color: c })} />
          ))}
        </div>
        {picture && <p className="muted small">The colour shows if you go back to initials.</p>}
        <div className="field-label">Shape</div>
        {/* One change at a time: a second choice made before the first is saved would send the old colour or shape. */}
        <Segmented label="Shape" options={SHAPES} value={look.shape ?? 'circle'} disabled={busy} onChange={(shape) => void put({ ...look, shape })} />
        <div className="row-actions">
          <Button size="small" busy={busy} onClick={() => input.current?.click()}>{picture ? 'Change picture' : 'Upload a picture'}</Button>
          {picture && <Button size="small" kind="ghost" onClick={() => void change(() => portalRequest(path, { method: 'DELETE' }))}>Use initials instead</Button>}
          <input ref={input} type="file" hidden accept="image/png,image/jpeg,image/webp,image/gif" onChange={(e) => (upload(e.target.files?.[0]), (e.target.value = ''))} />
        </div>
        <p className="muted small">A picture is cropped to a square, and details stored in it, like where a photo was taken, are removed.</p>
      </div>
    </div>
  );
}

function NameCard({ agent, name }: { agent: AgentRecord; name: string }) {
  const config = useConfig(agent.id);
  const toast = useToast();
  const updateAgent = useUpdateAgentRecord(agent.id);
  const { save } = useSaveConfig(agent.id);
  const saved = config.data?.agent_name || name;
  const [draft, setDraft] = useDraft<string | null>(`assistant-name:${agent.id}`, null);
  const [error, setError] = useState('');
  const value = draft ?? saved;
  const next = tidyName(value);
  const rename = async (e: React.FormEvent) => {
    e.preventDefault();
    setError('');
    try {
      const answer = await save({ agent_name: next });
      const called = typeof answer.agent_name === 'string' ? answer.agent_name : next;
      updateAgent({ name: called });
      setDraft(null);
      toast(`Your assistant is now called ${called}`, 'ok');
    } catch (failure) {
      setError(userMessage(failure));
    }
  };
  return (
    <form className="settings-inline-form" onSubmit={rename}>
      <input className="field" aria-label="Your assistant’s name" maxLength={32} autoComplete="off" spellCheck={false} value={value} onChange={(e) => setDraft(e.target.value)} />
      <Button type="submit" disabled={!next || next === saved}>Rename</Button>
      {error && <p className="form-error" role="alert">{error}</p>}
    </form>
  );
}

export function AssistantGroup({ agent, name }: { agent: AgentRecord; name: string }) {
  const { me, demo, selectAgent } = useSession();
  const toast = useToast();
  const person = me?.user.name || me?.user.email || '';
  const tenant = me?.tenant?.name ? `, ${me.tenant.name}` : '';
  const agents = me?.agents ?? [];
  return (
    <Group id="assistant" title={name} lead={`Your assistant. Signed in as ${person}${tenant}${demo ? ' (demo)' : ''}.`}>
      {agents.length > 1 && (
        <Row title="Which assistant these settings are for">
          <select className="field" aria-label="Assistant" value={agent.id} onChange={(e) => {
            const chosen = agents.find((a) => a.id === e.target.value);
            if (!chosen) return;
            selectAgent(chosen.id);
            toast(`Switched to ${chosen.name}`, 'ok');
          }}>
            {agents.map((a) => <option key={a.id} value={a.id}>{a.name}</option>)}
          </select>
        </Row>
      )}
      <Row title={`How ${name} looks`} text={`Shown next to ${name}’s name in chat and in the menu.`} below={<PictureCard agent={agent} name={name} />} />
      <Row
        title="Your assistant’s name"
        text="What you call your assistant. It introduces itself by this name in chat, messages, email and phone calls."
        below={<NameCard agent={agent} name={name} />}
      />
    </Group>
  );
}

type Choice = { id: string; label: string; hint?: string };
function Choices({ label, options, value, disabled, onChange }: { label: string; options: Choice[]; value: string; disabled?: boolean; onChange: (id: string) => void }) {
  return (
    <div className="settings-choices" role="radiogroup" aria-label={label}>
      {options.map((o) => (
        <button key={o.id} type="button" role="radio" aria-checked={o.id === value} disabled={disabled} className={o.id === value ? 'on' : ''} onClick={() => o.id !== value && onChange(o.id)}>
          <span className="settings-choice-label">{o.label}</span>
          {o.hint && <span className="small muted">{o.hint}</span>}
        </button>
      ))}
    </div>
  );
}

function QuietHoursRow({ config, busy, save, name }: { config: Config; busy: boolean; save: (c: Config) => Promise<unknown>; name: string }) {
  const quiet = readQuietHours(config.quiet_hours);
  const [from, setFrom] = useState(quiet.from);
  const [to, setTo] = useState(quiet.to);
  const commit = () => {
    if (from && to && (from !== quiet.from || to !== quiet.to)) void save({ quiet_hours: `${from}-${to}` }).catch(() => undefined);
  };
  return (
    <Row
      title="Quiet hours"
      text={quiet.on ? `Hold non-urgent messages overnight. From ${quiet.from} until ${quiet.to}, only urgent things come through.` : 'Hold non-urgent messages overnight. Off: messages come through at any hour.'}
      below={quiet.on && (
        <div className="settings-times" aria-label="From and until">
          <label>Hold from <input type="time" className="field" aria-label="Hold from" value={from} disabled={busy} onChange={(e) => setFrom(e.target.value)} onBlur={commit} /></label>
          <label>Hold until <input type="time" className="field" aria-label="Hold until" value={to} disabled={busy} onChange={(e) => setTo(e.target.value)} onBlur={commit} /></label>
        </div>
      )}
    >
      <Switch label={`Quiet hours for ${name}`} checked={quiet.on} disabled={busy}
        onChange={(on) => void save({ quiet_hours: on ? `${quiet.from}-${quiet.to}` : null }).catch(() => undefined)} />
    </Row>
  );
}

export function PreferencesGroup({ agent, name }: { agent: AgentRecord; name: string }) {
  const client = useQueryClient();
  const toast = useToast();
  const config = useConfig(agent.id);
  const status = useStatus(agent.id);
  const contexts = useContexts(agent.id);
  const focus = useFocus(agent.id);
  const { save, saving } = useSaveConfig(agent.id);
  const busy = saving !== null;
  const quietSave = (c: Config) => save(c);
  const lead = `How ${name} works for you. Changes apply straight away.`;
  if (config.isPending) return <Group id="preferences" title="Preferences" lead={lead}><Skeleton /></Group>;
  if (config.isError) return <Group id="preferences" title="Preferences" lead={lead}><ErrorState error={config.error} onRetry={() => void config.refetch()} /></Group>;
  const c = config.data;
  const channels = configuredChannels(status.data?.channels);
  const primary = String((status.data?.channels as { primary?: string } | undefined)?.primary ?? c.primary_channel ?? 'app');
  const zones = allZones();
  const zone = c.principal_timezone || (agent as { principal_timezone?: string }).principal_timezone || 'UTC';
  const zoneList = zones.includes(zone) ? zones : [zone, ...zones];
  const voice = (agent as { voice?: boolean }).voice !== false;
  const required = c.approval_required ?? [];
  const businesses = contexts.data ?? [];
  const changeFocus = async (id: string) => {
    try {
      await agentApi.px(agent.id, 'focus', { method: 'PUT', body: { context_id: id === 'all' ? null : id } });
      void client.invalidateQueries({ queryKey: [agent.id] });
      toast('Focus changed', 'ok');
    } catch (failure) {
      toast(userMessage(failure), 'err');
    }
  };
  const quiet = (change: Config) => void save(change).catch(() => undefined);
  return (
    <Group id="preferences" title="Preferences" lead={lead}>
      <Row
        title={`Where ${name} reaches you`}
        text={reachSentence(name, primary)}
        below={channels.length > 1 && (
          <Segmented label="Reach me first on" options={channels} value={primary} onChange={(id) => quiet({ primary_channel: id })} />
        )}
      />
      <Row title="Time zone" text="Your brief, reminders and quiet hours follow this.">
        <select className="field settings-select" aria-label="Time zone" value={zone} disabled={busy} onChange={(e) => quiet({ principal_timezone: e.target.value })}>
          {zoneList.map((z) => <option key={z} value={z}>{z.replace(/_/g, ' ')}</option>)}
        </select>
      </Row>
      {businesses.length > 0 && (
        <Row
          title="Focus"
          text={`${name} works with that business’s information only. A walled business opens only while you’re focused on it.`}
          below={<Segmented label="Focus" value={focus.data?.focus ?? 'all'} onChange={(id) => void changeFocus(id)}
            options={[{ id: 'all', label: 'Everything' }, ...businesses.map((b) => ({ id: b.id, label: `${b.name}${b.walled ? ' (walled)' : ''}` }))]} />}
        />
      )}
      <Row title="Spoken replies" text={voice ? undefined : `Voice is not switched on for ${name} yet. Your administrator can enable it.`}
        below={<Choices label="Spoken replies" options={VOICE} value={c.voice_replies ?? 'never'} disabled={busy || !voice} onChange={(id) => quiet({ voice_replies: id })} />} />
      <Row title="How often it speaks up" text={`How much ${name} reaches out on its own. Briefs, reminders and anything you ask for are the same on every setting.`}
        below={<Choices label="How often it speaks up" options={SPEAKING} value={c.proactivity ?? 'normal'} disabled={busy} onChange={(id) => quiet({ proactivity: id })} />} />
      <QuietHoursRow key={String(c.quiet_hours)} config={c} busy={busy} save={quietSave} name={name} />
      <Row title="Approvals" text={`${name} drafts these and waits for your go-ahead. Turn one off to let ${name} go ahead on its own.`}
        below={
          <ul className="settings-switch-list">
            {APPROVALS.map(([key, label]) => (
              <li key={key}>
                <span>{label}</span>
                <Switch label={label} checked={required.includes(key)} disabled={busy}
                  onChange={(on) => quiet({ approval_required: on ? [...required, key] : required.filter((k) => k !== key) })} />
              </li>
            ))}
          </ul>
        } />
    </Group>
  );
}

type Computer = { available?: boolean; why_not?: string; saved?: boolean; state?: string; last_saved?: unknown };

export function PreviewGroup({ agent, name }: { agent: AgentRecord; name: string }) {
  const client = useQueryClient();
  const toast = useToast();
  const config = useConfig(agent.id);
  const { save, saving } = useSaveConfig(agent.id);
  const computerPath = `/agents/${encodeURIComponent(agent.id)}/computer`;
  const computer = useQuery({
    queryKey: [agent.id, 'computer'],
    queryFn: () => portalRequest<Computer>(computerPath).catch((): Computer | null => null),
  });
  const [resetting, setResetting] = useState(false);
  const c = config.data ?? {};
  const comp = computer.data;
  const quiet = (change: Config) => void save(change).catch(() => undefined);
  const computerOff = comp != null && comp.available === false;
  return (
    <Group id="preview" title="Websites and computer" lead={`Two things ${name} can do once you turn them on. Both are preview features.`}>
      <Row
        title={<>Using websites <Pill tone="accent">Preview</Pill></>}
        text={
          <>
            Let {name} open websites and fill in forms for you. {name} asks you before anything is sent, booked or paid, showing the page and everything it would send. It never types passwords or card details and never signs in for you.
            {c.browser_available === false && <span className="settings-warning"> This server can’t run the browser safely yet, so it can’t be turned on here.</span>}
          </>
        }
      >
        {saving === 'browser_enabled' && <Spinner size={14} label="Saving" />}
        <Switch label="Using websites" checked={Boolean(c.browser_enabled)} disabled={c.browser_available === false || saving !== null} onChange={(on) => quiet({ browser_enabled: on })} />
      </Row>
      <Row
        title="Prefer the browser on my computer for all browsing when it is on"
        text={`Off: pages open in ${name}’s own browser unless you ask for yours. On: it uses Chromium on this computer whenever it is on and Vorn is open here.`}
      >
        <Switch label="Prefer the browser on my computer" checked={Boolean(c.browser_prefer_mac)} disabled={saving !== null} onChange={(on) => quiet({ browser_prefer_mac: on })} />
      </Row>
      <Row
        title={<>A computer of its own <Pill tone="accent">Preview</Pill></>}
        text={
          <>
            Give {name} a Linux computer of its own, for work beyond a quick calculation: other software, large files, projects it comes back to. It can install packages from PyPI and npm and reaches nothing else online. It holds only the files {name} puts on it, each walled business has its own space there, and it sleeps when it isn’t in use.
            {computerOff && <span className="settings-warning"> Not available on this server yet: {userMessage(comp?.why_not, 'your administrator can tell you more')}</span>}
          </>
        }
      >
        {saving === 'computer_enabled' && <Spinner size={14} label="Saving" />}
        <Switch label="A computer of its own" checked={Boolean(c.computer_enabled)} disabled={computerOff || saving !== null} onChange={(on) => quiet({ computer_enabled: on })} />
      </Row>
      {comp && (comp.saved || comp.state === 'running') && (
        <Row title={comp.state === 'running' ? 'Its computer is running now' : 'Its computer is asleep'} text={comp.state === 'running' ? undefined : `Last saved ${relativeTime(comp.last_saved)}`}>
          <Button size="small" onClick={() => setResetting(true)}>Start fresh</Button>
        </Row>
      )}
      {resetting && (
        <ConfirmDialog
          title="Start the computer fresh?"
          text={`Everything on ${name}’s computer is deleted: its files, and what it installed. Your own files here aren’t touched.`}
          confirmLabel="Start fresh"
          danger
          onClose={() => setResetting(false)}
          onConfirm={async () => {
            try {
              client.setQueryData([agent.id, 'computer'], await portalRequest(`${computerPath}/reset`, { method: 'POST' }));
              toast('The computer starts fresh next time', 'ok');
            } catch (failure) {
              toast(userMessage(failure), 'err');
            }
          }}
        />
      )}
    </Group>
  );
}

type ThisDevice = { id: string; this_device?: boolean; previews?: boolean; quiet_hours?: DeviceQuiet };

export function NotificationsGroup() {
  const client = useQueryClient();
  const toast = useToast();
  const devices = useDevices();
  const here = (devices.data as ThisDevice[] | undefined)?.find((d) => d.this_device);
  const zone = thisZone();
  const [shown, setShown] = useState<DeviceQuiet | null>(null);
  const quiet = shown ?? here?.quiet_hours;
  const setPreviews = async (on: boolean) => {
    try {
      await portalRequest('/devices/this', { method: 'PUT', body: { previews: on } });
      void client.invalidateQueries({ queryKey: ['devices'] });
    } catch (failure) {
      toast(userMessage(failure), 'err');
    }
  };
  const changeQuiet = async (change: DeviceQuiet) => {
    const next = nextDeviceQuiet(quiet, change, zone);
    setShown(next);
    try {
      await agentApi.saveQuietHours(next);
      await client.invalidateQueries({ queryKey: ['devices'] });
    } catch (failure) {
      toast(userMessage(failure), 'err');
    } finally {
      setShown(null);
    }
  };
  const both = Boolean(quiet?.start && quiet?.end);
  const quietText = !zone
    ? 'This computer isn’t saying which time zone it’s in.'
    : quiet?.on && both
      ? `From ${quiet.start} to ${quiet.end}, notifications arrive without a sound. Urgent ones still sound.`
      : 'Notifications arrive without a sound at night. Urgent ones still sound.';
  return (
    <Group id="notifications" title="Notifications on this computer">
      <Row title="Show what it says" text="Off: a notification only says there’s something for you. Walled businesses and anything read from someone else’s email always arrive this way.">
        <Switch label="Show what it says" checked={Boolean(here?.previews)} disabled={!here} onChange={(on) => void setPreviews(on)} />
      </Row>
      <Row
        title="Quiet hours on this computer"
        text={quietText}
        below={quiet?.on && both && (
          <div className="settings-times" aria-label="From and to">
            <label>From <input type="time" className="field" aria-label="From" value={quiet.start} onChange={(e) => void changeQuiet({ start: e.target.value })} /></label>
            <label>To <input type="time" className="field" aria-label="To" value={quiet.end} onChange={(e) => void changeQuiet({ end: e.target.value })} /></label>
          </div>
        )}
      >
        <Switch label="Quiet hours on this computer" checked={Boolean(quiet?.on)} disabled={!zone || !here} onChange={(on) => void changeQuiet({ on })} />
      </Row>
      {quiet?.on && zone && quiet.timezone && quiet.timezone !== zone && (
        <Row title="Another time zone" text={`These times are for ${quiet.timezone}, not this computer’s (${zone}).`}>
          <Button size="small" onClick={() => void changeQuiet({ on: true })}>Use this time zone</Button>
        </Row>
      )}
    </Group>
  );
}
