import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useState } from 'react';
import { useDevices, type Device } from '../../bridge/hooks';
import { userMessage } from '../../bridge/errors';
import { portalRequest, saveFile } from '../../bridge/portal';
import { Button } from '../../controls/Button';
import { Switch } from '../../controls/choices';
import { ConfirmDialog } from '../../controls/Modal';
import { ErrorState, Skeleton } from '../../controls/states';
import { useToast } from '../../controls/toasts';
import { fullTime, relativeTime } from '../../format/time';
import { useSession, type AgentRecord } from '../../session/session';
import { Group, Row } from './parts';
import { exportFileName, platformLabel } from './rules';
import { PhoneSummary } from './PhoneSummary';

type DeviceRecord = Device & { name?: string; platform?: string; created_at?: unknown; last_seen?: unknown; notifications?: boolean };

function OtherDevice({ device }: { device: DeviceRecord }) {
  const client = useQueryClient();
  const toast = useToast();
  const [asking, setAsking] = useState(false);
  const name = device.name ?? 'Phone';
  const seen = relativeTime(device.last_seen);
  const facts = [platformLabel(device.platform), seen && `last used ${seen}`, device.notifications ? 'notifications on' : 'notifications off'].filter(Boolean);
  const setPreviews = async (on: boolean) => {
    try {
      await portalRequest(`/devices/${encodeURIComponent(device.id)}`, { method: 'PATCH', body: { previews: on } });
      toast(on ? 'Previews on for that phone' : 'Previews off for that phone', 'ok');
    } catch (failure) {
      toast(userMessage(failure), 'err');
    } finally {
      void client.invalidateQueries({ queryKey: ['devices'] });
    }
  };
  const signOut = async () => {
    try {
      await portalRequest(`/devices/${encodeURIComponent(device.id)}`, { method: 'DELETE' });
      toast(`${name} signed out`, 'ok');
    } catch (failure) {
      toast(userMessage(failure), 'err');
    } finally {
      void client.invalidateQueries({ queryKey: ['devices'] });
    }
  };
  return (
    <Row title={name} text={facts.join(' · ')}>
      <span className="small muted">Show previews</span>
      <Switch label={`Show previews on ${name}`} checked={Boolean(device.previews)} onChange={(on) => void setPreviews(on)} />
      <Button size="small" onClick={() => setAsking(true)}>Sign out</Button>
      {asking && (
        <ConfirmDialog
          title={`Sign out ${name}?`}
          text="It stops getting notifications and has to sign in again to use the Vorn app."
          confirmLabel="Sign out"
          danger
          onConfirm={signOut}
          onClose={() => setAsking(false)}
        />
      )}
    </Row>
  );
}

export function DevicesGroup({ name }: { name: string }) {
  const { go, agent } = useSession();
  const devices = useDevices();
  const list = (devices.data ?? []) as DeviceRecord[];
  const here = list.find((d) => d.this_device);
  const others = list.filter((d) => !d.this_device);
  return (
    <Group
      id="devices"
      title="Phones and devices"
      lead={`Phones signed in to the Vorn app get ${name}’s notifications. With previews off, a notification only says something is waiting; its text appears once you open the app. Anything about a walled business is always private.`}
    >
      {devices.isPending ? (
        <Skeleton />
      ) : devices.isError ? (
        <ErrorState error={devices.error} onRetry={() => void devices.refetch()} />
      ) : (
        <>
          {here && <Row title={here.name ?? 'This computer'} text={`This computer · signed in ${relativeTime(here.created_at)}`} />}
          {others.map((d) => <OtherDevice key={d.id} device={d} />)}
          {others.length === 0 && <Row title="No phones yet." text="Get the Vorn app and sign in with this account; notifications then come to your phone." />}
        </>
      )}
      {agent && <PhoneSummary agentId={agent.id} name={name} />}
      <Row title="Connected accounts" text={`Mail, calendars and the rest ${name} works with.`}>
        <Button size="small" onClick={() => go('accounts')}>Manage connected accounts</Button>
      </Row>
    </Group>
  );
}

type Support = { mode?: string; active?: { expires_at: number } | null; can_manage?: boolean; log?: Array<{ ts: unknown; what: string; refused?: boolean }> };
const LOOKS_SHOWN = 50;

export function SupportGroup({ agent, name }: { agent: AgentRecord; name: string }) {
  const client = useQueryClient();
  const toast = useToast();
  const path = `/agents/${encodeURIComponent(agent.id)}/support`;
  const support = useQuery({ queryKey: [agent.id, 'support'], queryFn: () => portalRequest<Support>(path) });
  const [busy, setBusy] = useState(false);
  const change = async (method: 'POST' | 'DELETE', body: unknown, done: string) => {
    setBusy(true);
    try {
      await portalRequest(path, { method, body });
      toast(done, 'ok');
    } catch (failure) {
      toast(userMessage(failure), 'err');
    } finally {
      setBusy(false);
      void client.invalidateQueries({ queryKey: [agent.id, 'support'] });
    }
  };
  const s = support.data;
  const ask = s?.mode === 'ask';
  const log = s?.log ?? [];
  const state = !ask
    ? 'Support can look when they need to (for example to fix a problem); every look is listed below.'
    : s?.active
      ? `Support can see it until ${fullTime(s.active.expires_at)}.`
      : 'Support has to ask you first, and can’t see anything now.';
  return (
    <Group id="support" title="Support access" lead={`Whether Molvari support can see ${name}’s conversations, memories and documents, and every time they did.`}>
      {support.isPending ? (
        <Skeleton />
      ) : support.isError ? (
        <ErrorState error={support.error} onRetry={() => void support.refetch()} />
      ) : (
        <>
          <Row title="Support access" text={state}>
            {ask && s?.can_manage !== false && (s?.active ? (
              <Button size="small" busy={busy} onClick={() => void change('DELETE', undefined, 'Access ended')}>End access now</Button>
            ) : (
              <>
                <Button size="small" busy={busy} onClick={() => void change('POST', { hours: 24 }, 'Support can see it for now')}>Allow for 24 hours</Button>
                <Button size="small" busy={busy} onClick={() => void change('POST', { hours: 72 }, 'Support can see it for now')}>For 3 days</Button>
              </>
            ))}
          </Row>
          {ask && s?.can_manage === false && (
            <p className="settings-note muted small">Only your organisation’s administrator, or the person this assistant works for, can let support in or end its access.</p>
          )}
          <details className="settings-looks">
            <summary>{log.length ? `${log.length} recent looks` : 'No looks yet'}</summary>
            <ul>
              {log.slice(0, LOOKS_SHOWN).map((l, i) => (
                <li key={i} className="small">{fullTime(l.ts)}: {l.refused ? 'refused, ' : ''}{l.what}</li>
              ))}
            </ul>
          </details>
        </>
      )}
    </Group>
  );
}

export function OrganisationGroup() {
  const { me, go } = useSession();
  const full = (me?.user.permissions ?? []).includes('organisation');
  return (
    <Group id="organisation" title="Your organisation">
      <Row text={`People and their roles${full ? ', two-factor, support access and single sign-on' : ''} for everyone in ${me?.tenant?.name || 'your organisation'}.`}>
        <Button size="small" onClick={() => go('organisation')}>Open Organisation</Button>
      </Row>
    </Group>
  );
}

export function DataGroup({ agent, name }: { agent: AgentRecord; name: string }) {
  const toast = useToast();
  const [saving, setSaving] = useState<string | null>(null);
  const save = async (path: string, fileName: string) => {
    setSaving(path);
    try {
      if (await saveFile(path, fileName)) toast('Saved', 'ok');
    } catch (failure) {
      toast(userMessage(failure), 'err');
    } finally {
      setSaving(null);
    }
  };
  const exportPath = `/agents/${encodeURIComponent(agent.id)}/proxy/export`;
  return (
    <Group
      id="data"
      title="Your data"
      lead={`Everything ${name} keeps for you, in readable files: your profile, memories (with where each came from), conversations, promises, reminders, skills and files. Sign-ins to your accounts are never included.`}
    >
      <Row text="To have everything deleted, ask your administrator: your accounts are signed out, your phone unpaired and your data and backups erased, and you get a record of it.">
        <Button size="small" busy={saving === exportPath} disabled={saving !== null} onClick={() => void save(exportPath, exportFileName(name))}>Download my data</Button>
        <Button size="small" busy={saving === '/audit.csv'} disabled={saving !== null} onClick={() => void save('/audit.csv', 'vorn-audit.csv')}>Activity log (CSV)</Button>
      </Row>
    </Group>
  );
}
