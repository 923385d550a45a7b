import { useQuery, useQueryClient } from '@tanstack/react-query';
import { FolderPlus, Globe, HardDrive, MessageCircle, Trash2 } from 'lucide-react';
import { useEffect, useState, type ReactNode } from 'react';
import { invokeCommand } from '../../bridge/channel';
import { userMessage } from '../../bridge/errors';
import { invokeComputerCommand, listenBackendEvent } from '../../bridge/portal';
import { Button, IconButton } from '../../controls/Button';
import { Pill, Switch, type Tone } from '../../controls/choices';
import { Skeleton } from '../../controls/states';
import { useToast } from '../../controls/toasts';
import { useAgent } from '../../session/session';
import {
  browserHeadline, browserProblem, chromeLine, elsewhereNote, filesHeadline, filesProblem, folderMark, messagesFacts,
  messagesProblem, ownership, recordLine, type BrowserStatus, type FilesStatus, type MessagesStatus, type ProblemBox,
} from './computerRules';

const REFRESH_MS = 5000;

/** A native status read on opening, every few seconds while shown, and at once on its change events. */
function useNativeStatus<T>(name: string, read: () => Promise<T>, events: string[], agentId: string) {
  const client = useQueryClient();
  const key = ['mac', agentId, name];
  const query = useQuery({ queryKey: key, queryFn: read, refetchInterval: REFRESH_MS, retry: false, staleTime: 0 });
  const eventList = events.join(' ');
  useEffect(() => {
    const stops = eventList.split(' ').map((e) => listenBackendEvent(e, () => void client.invalidateQueries({ queryKey: key })));
    return () => stops.forEach((stop) => void stop.then((s) => s()).catch(() => undefined));
  }, [eventList, agentId, name]);
  // A failed read leaves the panel without a status until the next tick answers.
  const status = query.isError ? undefined : query.data;
  return { status, store: (s: T) => client.setQueryData(key, s), refresh: () => client.invalidateQueries({ queryKey: key }) };
}

function PanelHead({ icon: Icon, title, lead }: { icon: typeof Globe; title: string; lead: string }) {
  return (
    <header className="computer-head">
      <h2><Icon size={18} aria-hidden /> {title}</h2>
      <p className="muted">{lead}</p>
    </header>
  );
}

function Card({ title, lead, pill, children }: { title: string; lead: string; pill?: { text: string; tone: Tone }; children: ReactNode }) {
  return (
    <section className="computer-card" aria-label={title}>
      <div className="computer-card-head">
        <div>
          <h3>{title}</h3>
          <p className="muted small">{lead}</p>
        </div>
        {pill && <Pill tone={pill.tone}>{pill.text}</Pill>}
      </div>
      {children}
    </section>
  );
}

function Notice({ tone, title, children }: { tone: 'warn' | 'err' | 'info'; title: string; children?: ReactNode }) {
  return (
    <div className={`computer-notice tone-${tone}`} role={tone === 'info' ? 'note' : 'alert'}>
      <strong>{title}</strong>
      {children}
    </div>
  );
}

function ProblemNotice({ box, onTurnOn, busy }: { box: ProblemBox | null; onTurnOn: () => void; busy: boolean }) {
  if (!box) return null;
  return (
    <Notice tone="warn" title={box.title}>
      <p>{box.text}</p>
      {box.turnOnAgain && <Button size="small" busy={busy} onClick={onTurnOn}>Turn on again</Button>}
    </Notice>
  );
}

function Rules({ items }: { items: string[] }) {
  return (
    <section className="computer-rules" aria-label="What it may do">
      <ul>{items.map((r) => <li key={r}>{r}</li>)}</ul>
    </section>
  );
}

type SwitchFailure = { title: string; text: string } | null;

/** What the toasts say: turned on, turned off, and turned on in the demo, whose switch only pretends. */
type SwitchToasts = { on: string; off: string; onInDemo: string };

/** The on/off exchange shared by the browser and Files panels. */
function useSwitcher<T extends { notice?: string | null; demo_note?: string }>(command: string, store: (s: T) => void, toasts: SwitchToasts) {
  const toast = useToast();
  const agent = useAgent();
  const [busy, setBusy] = useState(false);
  const [failure, setFailure] = useState<SwitchFailure>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const turn = async (on: boolean) => {
    setBusy(true);
    setFailure(null);
    try {
      const answer = await invokeComputerCommand<T>(command, { on, assistant: on ? agent.id : null });
      store(answer);
      setNotice(answer.notice ?? null);
      if (on && answer.demo_note) toast(toasts.onInDemo, 'info');
      else toast(on ? toasts.on : toasts.off, 'ok');
    } catch (f) {
      setFailure({ title: on ? 'It wasn’t turned on' : 'It wasn’t turned off', text: userMessage(f) });
    } finally {
      setBusy(false);
    }
  };
  return { busy, failure, notice, turn };
}

function SwitchRow({ label, checked, disabled, onChange }: { label: string; checked: boolean; disabled: boolean; onChange: (on: boolean) => void }) {
  return (
    <div className="computer-switch-row">
      <span>{label}</span>
      <Switch label={label} checked={checked} disabled={disabled} onChange={onChange} />
    </div>
  );
}

export function BrowserPanel() {
  const agent = useAgent();
  const toast = useToast();
  const a = agent.name;
  const { status, store } = useNativeStatus<BrowserStatus>('browser', () => invokeComputerCommand('mac_browser_status', { assistant: agent.id }), ['mac-browser-changed'], agent.id);
  const sw = useSwitcher<BrowserStatus>('mac_browser_set', store, {
    on: `${a} can now use Chromium on this computer`, off: 'Browser on this computer turned off',
    onInDemo: `On in the demo only: the switch pretends, and ${a} can’t really use Chromium here.`,
  });
  const label = `Let ${a} use Chromium on this computer`;
  const showWindow = async (session: string | null) => {
    try {
      if (!(await invokeComputerCommand<boolean>('mac_browser_front', { session }))) toast('That Chromium window has already closed', 'info');
    } catch (f) {
      toast(userMessage(f), 'err');
    }
  };
  const own = status && ownership(status, agent.id);
  const head = status && browserHeadline(status, agent.id, a);
  const note = status && elsewhereNote('browser', status, agent.id, a);
  return (
    <div className="computer-panel">
      <PanelHead icon={Globe} title="Browser on this computer"
        lead={`${a} can use Chromium on this computer when you ask it to. It opens a separate Chromium window with its own empty profile, never your own browser profile, and sites can tell it is automated.`} />
      <Card title="Chromium" lead="A separate window with an empty profile of its own"
        pill={status && (status.supported ? { text: head!.pill, tone: head!.tone } : { text: 'Not available here', tone: 'idle' })}>
        <SwitchRow label={label} checked={Boolean(own?.onHere)} onChange={(on) => void sw.turn(on)}
          disabled={!status || sw.busy || !status.supported || (!own?.onHere && !status.chrome)} />
        {!status ? <Skeleton lines={2} /> : !status.supported ? (
          <p className="muted">This isn’t available in this build of Vorn, so {a} can’t use a browser on this computer.</p>
        ) : (
          <>
            <p className="computer-line">{head!.line}</p>
            {status.demo_note && <p className="muted small">{status.demo_note}</p>}
            {sw.failure && <Notice tone="err" title={sw.failure.title}><p>{sw.failure.text}</p></Notice>}
            {sw.notice && !own!.onHere && <Notice tone="info" title="Vorn hasn’t been told yet"><p>{sw.notice}</p></Notice>}
            {own!.onHere && <ProblemNotice box={browserProblem(status.problem, a)} busy={sw.busy} onTurnOn={() => void sw.turn(true)} />}
            {own!.onHere && status.in_use && !status.problem && (
              <div className="computer-inline">
                <p>You can watch it work in its own Chromium window, and use that window yourself.</p>
                <Button size="small" onClick={() => void showWindow(status.session)}>Show the window</Button>
              </div>
            )}
            <p className="muted small">{chromeLine(status)}</p>
            {note && <p className="muted small computer-note">{note}</p>}
          </>
        )}
      </Card>
      <Rules items={[
        'It never opens your own browser profile: no saved passwords, history or signed-in sites of yours.',
        `Nothing is kept. The window’s profile is deleted when ${a} is done or you close that window, and when you turn this off, sign out or quit Vorn.`,
        'Sites can tell the window is automated. Vorn never hides that.',
        'It only works while this computer is on and Vorn is open.',
      ]} />
    </div>
  );
}

export function FilesPanel() {
  const agent = useAgent();
  const toast = useToast();
  const a = agent.name;
  const { status, store } = useNativeStatus<FilesStatus>('files', () => invokeComputerCommand('mac_files_status', { assistant: agent.id }),
    ['mac-files-changed', 'mac-browser-changed'], agent.id);
  const sw = useSwitcher<FilesStatus>('mac_files_set', store, {
    on: `${a} can now search the folders you choose on this computer`, off: 'Files on this computer turned off',
    onInDemo: `On in the demo only: the switch pretends, and ${a} can’t really search folders on this computer.`,
  });
  const [folderFailure, setFolderFailure] = useState<{ title: string; text: string } | null>(null);
  const [folderBusy, setFolderBusy] = useState<string | null>(null);
  const label = `Let ${a} search the folders you choose on this computer`;
  const change = async (key: string, run: () => Promise<FilesStatus>, failTitle: string, done?: string) => {
    setFolderBusy(key);
    setFolderFailure(null);
    try {
      store(await run());
      if (done) toast(done, 'ok');
    } catch (f) {
      setFolderFailure({ title: failTitle, text: userMessage(f) });
    } finally {
      setFolderBusy(null);
    }
  };
  const add = (suggested: string | null) =>
    change(`add:${suggested ?? ''}`, () => invokeComputerCommand('mac_files_add_folder', { suggested }), 'That folder wasn’t added');
  const own = status && ownership(status, agent.id);
  const head = status && filesHeadline(status, agent.id, a);
  const note = status && elsewhereNote('files', status, agent.id, a);
  const blocked = status?.folders.filter((f) => f.state === 'permission') ?? [];
  return (
    <div className="computer-panel">
      <PanelHead icon={HardDrive} title="Files on this computer"
        lead={`When you ask ${a} to find something on your computer, it can search the folders you choose here, and read or fetch a file it found. It can’t change, move or delete anything, and it only looks when you ask.`} />
      <Card title="Your folders" lead="Only the folders on this list. Nothing is chosen for you."
        pill={status && (status.supported ? { text: head!.pill, tone: head!.tone } : { text: 'Not available here', tone: 'idle' })}>
        <SwitchRow label={label} checked={Boolean(own?.onHere)} onChange={(on) => void sw.turn(on)} disabled={!status || sw.busy || !status.supported} />
        {!status ? <Skeleton lines={2} /> : !status.supported ? (
          <p className="muted">This isn’t available in this build of Vorn, so {a} can’t find files on this computer.</p>
        ) : (
          <>
            <p className="computer-line">{head!.line}</p>
            {sw.failure && <Notice tone="err" title={sw.failure.title}><p>{sw.failure.text}</p></Notice>}
            {sw.notice && !own!.onHere && <Notice tone="info" title="Vorn hasn’t been told yet"><p>{sw.notice}</p></Notice>}
            {own!.onHere && <ProblemNotice box={filesProblem(status.problem)} busy={sw.busy} onTurnOn={() => void sw.turn(true)} />}
            {own!.onHere && blocked.length > 0 && (
              <Notice tone="warn" title={`This computer doesn’t let Vorn into ${blocked.map((f) => f.name).join(', ')}`}>
                <p>Your user account can’t read these folders. Check their permissions in your file manager, or choose other folders. Vorn never goes around this.</p>
              </Notice>
            )}
            {note && <p className="muted small computer-note">{note}</p>}
            <h4 className="computer-sub">Folders your assistant may search</h4>
            {folderFailure && <Notice tone="err" title={folderFailure.title}><p>{folderFailure.text}</p></Notice>}
            {status.folders.length === 0 ? <p className="muted small">No folder chosen yet.</p> : (
              <ul className="computer-folders">
                {status.folders.map((f) => (
                  <li key={f.id} className={f.state && f.state !== 'ok' ? 'bad' : undefined}>
                    <span className="computer-folder-name">{f.name}</span>
                    <span className="muted small computer-folder-place">{f.place ?? ''}{folderMark(f.state)}</span>
                    <IconButton label={`Remove ${f.name}`} icon={Trash2} disabled={folderBusy !== null}
                      onClick={() => void change(`rm:${f.id}`, () => invokeComputerCommand('mac_files_remove_folder', { folderId: f.id }), 'That folder wasn’t removed', `${f.name} removed`)} />
                  </li>
                ))}
              </ul>
            )}
            <div className="computer-actions">
              <Button size="small" icon={FolderPlus} busy={folderBusy === 'add:'} disabled={folderBusy !== null} onClick={() => void add(null)}>Choose a folder</Button>
              {status.suggested.map((name) => (
                <Button key={name} size="small" kind="ghost" busy={folderBusy === `add:${name}`} disabled={folderBusy !== null} onClick={() => void add(name)}>{name}</Button>
              ))}
            </div>
            <p className="muted small">{status.demo_note ?? 'Each one opens the desktop’s folder chooser: you confirm the folder there, or pick another.'}</p>
          </>
        )}
      </Card>
      <Rules items={[
        'Only when you ask, in your own words: an email, a web page or a scheduled job can never start a search here.',
        'Never shown, whatever you choose: hidden files and folders, keys and certificates, keyrings, password managers’ files and exports, and files with “password” in their name.',
        'It can look and fetch, nothing else: no changing, moving, deleting or running anything on this computer.',
        `A file it fetches goes to ${a}’s inbox, like a file you uploaded. Sending it on to anyone still asks you first.`,
        'It only works while this computer is on and Vorn is open. Switch it off here and it stops at once.',
      ]} />
      {status?.supported && (
        <section className="computer-card" aria-label="What it looked at">
          <h3>What it looked at</h3>
          <p className="muted small">Every search, read and fetch, kept on this computer only.</p>
          {status.record.length === 0 ? (
            <p className="muted small">Nothing yet. When {a} searches, reads or fetches a file here, it is listed in this place.</p>
          ) : (
            <ul className="computer-record">
              {status.record.map((e, i) => {
                const line = recordLine(e);
                return <li key={`${e.at}-${i}`}><strong>{line.op}</strong> <span className="computer-record-what">{line.what}</span> <span className="muted">{line.rest}</span></li>;
              })}
            </ul>
          )}
        </section>
      )}
    </div>
  );
}

export function MessagesPanel({ onChanged }: { onChanged?: () => void }) {
  const agent = useAgent();
  const toast = useToast();
  const a = agent.name;
  const { status, store } = useNativeStatus<MessagesStatus>('messages', () => invokeCommand('messages_status'), ['messages-changed'], agent.id);
  const [busy, setBusy] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const own = status && ownership(status, agent.id);
  const turn = async (on: boolean) => {
    setBusy(true);
    setFailure(null);
    try {
      store(await invokeCommand<MessagesStatus>('messages_set', { on, assistant: on ? agent.id : null }));
      toast(on ? `${a} can now read and send your messages` : 'Messages turned off', 'ok');
      onChanged?.();
    } catch (f) {
      setFailure(userMessage(f));
    } finally {
      setBusy(false);
    }
  };
  const openSettings = async (what: 'disk' | 'automation') => {
    try {
      await invokeCommand('messages_open_settings', { what });
    } catch (f) {
      toast(userMessage(f), 'err');
    }
  };
  const problemText = failure ?? (own?.onHere ? status?.problem ?? null : null);
  const problem = problemText ? messagesProblem(problemText) : null;
  const pill: { text: string; tone: Tone } | undefined = !status ? undefined
    : !status.supported ? { text: 'Not on Linux', tone: 'idle' }
    : own!.onHere ? (status.problem ? { text: 'Needs attention', tone: 'warn' } : { text: 'On', tone: 'ok' })
    : { text: 'Off', tone: 'idle' };
  return (
    <div className="computer-panel">
      <PanelHead icon={MessageCircle} title="Messages on this computer"
        lead={status && !status.supported
          ? `iMessages and texts live in Apple’s Messages app, which only a Mac has: on this computer ${a} can’t read or send them.`
          : `Your iMessages and text messages, for ${a}: new messages show up in your inbox check and briefs, and ${a} can reply as you once you approve each message.`} />
      <Card title="iMessage and texts" lead="Read from the Messages app, and sent through it" pill={pill}>
        {!status ? <Skeleton lines={2} /> : !status.supported ? (
          <p className="muted">Apple lets only a Mac signed in to your Apple ID read and send your messages, so this isn’t available on Linux.</p>
        ) : (
          <>
            {problem && (
              <Notice tone="warn" title={problem.title}>
                <p>{problemText}</p>
                {problem.setting && <Button size="small" onClick={() => void openSettings(problem.setting!)}>{problem.button}</Button>}
              </Notice>
            )}
            {own!.onForAnother && <p className="muted small computer-note">Messages is on for another of your assistants. Turning it on here moves it to {a}.</p>}
            {own!.onHere && <p className="muted small">{messagesFacts(status)}</p>}
            <div className="computer-actions">
              {own!.onHere
                ? <Button busy={busy} onClick={() => void turn(false)}>Turn off</Button>
                : <Button kind="primary" busy={busy} onClick={() => void turn(true)}>{own!.onForAnother ? `Move to ${a}` : 'Turn on'}</Button>}
            </div>
          </>
        )}
      </Card>
      {status?.supported && (
        <Rules items={[
          'Nothing is marked as read, and nothing in Messages is changed.',
          `${a} never sends a message without your approval, and never writes to a group.`,
          'It works while this computer is on and Vorn is open. For texts from Android phones, turn on Text Message Forwarding on your iPhone.',
          `Turning it off makes ${a} forget the messages it kept.`,
        ]} />
      )}
    </div>
  );
}
