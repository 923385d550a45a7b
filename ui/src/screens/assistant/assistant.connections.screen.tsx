import { FolderOpen, Globe, HardDrive, MessageCircle, Plus, Smartphone } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { listenEvent } from '../../bridge/channel';
import { useQueryClient } from '@tanstack/react-query';
import { useContexts, useProxy } from '../../bridge/hooks';
import { Button } from '../../controls/Button';
import { ErrorState, Skeleton } from '../../controls/states';
import { useMessagesStatus } from '../../session/MessagesWarning';
import { useAgent, useSession } from '../../session/session';
import { AccountCard, type RemovalBanner, type ResultLine } from './AccountCard';
import { ConnectPane } from './ConnectPane';
import { DrivesPane } from './DrivesPane';
import { PROVIDERS, accountName, providerKind, providerOf, sortAccounts, statusLook, type Account } from './connectionRules';
import { BrowserPanel, FilesPanel, MessagesPanel } from './ComputerPanels';
import { PhonePage } from './PhonePage';
import './connections.css';

const MAC_PANES = ['browser', 'files', 'messages', 'drives'] as const;
/** What Messages is where the bridge can't run: Apple's app, which only a Mac has. */
const MESSAGES_ELSEWHERE = 'Apple’s Messages app, on a Mac only';
type Revocation = { id?: string; label?: string; provider?: string; retrying?: boolean; advice?: string | null };

function SideButton({ on, title, line, mark, onClick }: { on: boolean; title: string; line: string; mark: React.ReactNode; onClick: () => void }) {
  return (
    <li>
      <button type="button" className={`conn-side-item ${on ? 'on' : ''}`} aria-current={on || undefined} onClick={onClick}>
        <span className="conn-side-mark" aria-hidden>{mark}</span>
        <span className="conn-side-text">
          <span className="conn-side-title">{title}</span>
          <span className="muted small">{line}</span>
        </span>
      </button>
    </li>
  );
}

export default function ConnectionsScreen() {
  const { route } = useSession();
  return route.id === 'phone' ? <PhonePage /> : <AccountsPage />;
}

function AccountsPage() {
  const agent = useAgent();
  const { route, go } = useSession();
  const accounts = useProxy<Account[]>(agent.id, { key: ['accounts'], path: 'accounts', list: true, staleMs: 0 });
  const revocations = useProxy<Revocation[]>(agent.id, { key: ['accounts', 'revocations'], path: 'accounts/revocations', list: true });
  const businesses = useContexts(agent.id).data ?? [];
  const messagesHere = useMessagesStatus()?.supported;
  const [results, setResults] = useState<Record<string, ResultLine | undefined>>({});
  const [banner, setBanner] = useState<RemovalBanner | null>(null);
  const [arrival, setArrival] = useState<{ ok: boolean; title: string; text: string } | null>(null);
  const open = (id: string) => go('connections', null, id);
  const client = useQueryClient();
  const select = async (found: (a: Account) => boolean, result?: ResultLine) => {
    // The form may have made a new business for the account.
    void client.invalidateQueries({ queryKey: [agent.id, 'contexts'] });
    const fresh = (await accounts.refetch()).data ?? [];
    const account = fresh.find(found);
    if (!account) return;
    if (result) setResults((all) => ({ ...all, [account.id]: result }));
    open(account.id);
  };

  // A browser sign-in ends here, whichever form started it.
  const onArrival = useRef<(payload: unknown) => void>(() => undefined);
  onArrival.current = (payload) => {
      const p = (payload ?? {}) as { provider?: string; label?: string; error?: string | null };
      const kind = providerKind(p.provider ?? '');
      if (p.error !== undefined && p.error !== null) {
        setArrival({ ok: false, title: 'That account wasn’t connected.', text: p.error || 'The sign-in didn’t finish. Try again.' });
        return;
      }
      const name = PROVIDERS[kind].name;
      setArrival({ ok: true, title: p.label ? `${p.label} (${name}) is connected.` : `${name} is connected.`,
        text: `${agent.name} can use it right away. New mail and messages appear within a few minutes.` });
      void select((a) => providerKind(a.provider) === kind && (!p.label || a.label === p.label), { tone: 'ok', text: 'New' });
  };
  useEffect(() => {
    const stop = listenEvent('account-connected', (payload) => onArrival.current(payload));
    return () => void stop.then((s) => s()).catch(() => undefined);
  }, [agent.id]);

  const list = sortAccounts(accounts.data ?? []);
  const connected = list.filter((a) => a.status !== 'disabled').length;
  const item = route.item ?? null;
  const computerPane = MAC_PANES.find((p) => p === item) ?? null;
  const chosen = computerPane || item === 'connect' ? null : list.find((a) => a.id === item) ?? list[0] ?? null;
  const pane = computerPane ?? (chosen ? chosen.id : 'connect');

  return (
    <div className="pane-body connections">
      <div className="conn-top">
        <div>
          <h1 className="conn-title">It reads from</h1>
          <p className="muted small">{connected} connected</p>
        </div>
        <Button kind="primary" icon={Plus} onClick={() => open('connect')}>Connect an account</Button>
      </div>
      <p className="muted conn-lead">
        The mailboxes, calendars and workspaces {agent.name} looks after for you. You stay in control: turn any account off or remove it at any time.
      </p>
      {banner && (
        <div className="computer-notice tone-warn" role="alert">
          <strong>{banner.label} was removed, but its access was not ended at {banner.provider}.</strong>
          {banner.text.map((t) => <p key={t}>{t}</p>)}
          <Button size="small" kind="ghost" onClick={() => setBanner(null)}>Dismiss</Button>
        </div>
      )}
      {arrival && (
        <div className={`computer-notice tone-${arrival.ok ? 'info' : 'err'}`} role={arrival.ok ? 'status' : 'alert'}>
          <strong>{arrival.title}</strong>
          <p>{arrival.text}</p>
          <Button size="small" kind="ghost" onClick={() => setArrival(null)}>Dismiss</Button>
        </div>
      )}
      {(revocations.data ?? []).map((r, i) => {
        const short = providerOf({ provider: r.provider ?? '', id: '', status: '' }).short;
        return (
          <div key={r.id ?? i} className="computer-notice tone-warn" role="alert">
            <strong>{r.label ?? short}: access not ended at {short}</strong>
            <p>{r.retrying
              ? `Removed here, but ${short} has not confirmed yet that Vorn’s access has ended. Still trying.`
              : `Removed here, but ${short} never confirmed that Vorn’s access has ended, and Vorn has stopped trying.`}</p>
            {r.advice && <p>{r.advice}</p>}
          </div>
        );
      })}
      <div className="conn-split">
        <nav className="conn-side" aria-label="Connections">
          <h2 className="conn-side-head">Connected accounts</h2>
          {accounts.isPending ? <Skeleton lines={3} /> : accounts.isError ? null : list.length === 0 ? (
            <div className="conn-side-empty">
              <strong>No accounts yet</strong>
              <p className="muted small">Connect your email first. {agent.name} uses it to triage your inbox, keep your calendar and find documents.</p>
            </div>
          ) : (
            <ul>
              {list.map((a) => (
                <SideButton key={a.id} on={pane === a.id} title={accountName(a)} onClick={() => open(a.id)}
                  mark={<span className={`account-mark small mark-${providerKind(a.provider)}`}>{providerOf(a).short.charAt(0)}</span>}
                  line={a.status === 'active' && a.email ? a.email : statusLook(a.status).label} />
              ))}
            </ul>
          )}
          <h2 className="conn-side-head">Add and read more</h2>
          <ul>
            <SideButton on={pane === 'connect'} title="Connect an account" line="Google, Microsoft, Slack or any email" mark={<Plus size={16} />} onClick={() => open('connect')} />
            <SideButton on={pane === 'drives'} title="Files and drives" line="Drives, or upload a folder" mark={<FolderOpen size={16} />} onClick={() => open('drives')} />
            <SideButton on={pane === 'messages'} title="Messages on this computer" line={messagesHere === false ? MESSAGES_ELSEWHERE : PROVIDERS.imessage.what} mark={<MessageCircle size={16} />} onClick={() => open('messages')} />
          </ul>
          <h2 className="conn-side-head">It reaches you on</h2>
          <ul>
            <SideButton on={false} title="Your phone" line="WhatsApp, Telegram, texts and calls" mark={<Smartphone size={16} />} onClick={() => go('phone')} />
          </ul>
          <h2 className="conn-side-head">It can use</h2>
          <ul>
            <SideButton on={pane === 'browser'} title="Browser on this computer" line="Chromium, when you ask" mark={<Globe size={16} />} onClick={() => open('browser')} />
            <SideButton on={pane === 'files'} title="Files on this computer" line="Folders you choose, when you ask" mark={<HardDrive size={16} />} onClick={() => open('files')} />
          </ul>
        </nav>
        <section className="conn-pane" aria-label="Connection">
          {pane === 'browser' ? <BrowserPanel />
            : pane === 'files' ? <FilesPanel />
            : pane === 'drives' ? <DrivesPane accounts={list} businesses={businesses} onOpen={open} onConnect={() => open('connect')} />
            : pane === 'messages' ? <MessagesPanel onChanged={() => void accounts.refetch()} />
            : accounts.isError ? <ErrorState error={accounts.error} assistantName={agent.name} onRetry={() => void accounts.refetch()} />
            : chosen ? (
              <AccountCard key={chosen.id} account={chosen} businesses={businesses} result={results[chosen.id]}
                setResult={(r) => setResults((all) => ({ ...all, [chosen.id]: r }))} onRemoved={setBanner} />
            ) : accounts.isPending ? <Skeleton lines={4} /> : (
              <ConnectPane businesses={businesses}
                onConnected={(a) => void select((x) => x.id === a.id, { tone: 'ok', text: 'Connected. The first sync is running in the background.' })} />
            )}
        </section>
      </div>
    </div>
  );
}
