import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useState } from 'react';
import { userMessage } from '../../bridge/errors';
import { portalRequest, saveFile } from '../../bridge/portal';
import { Button } from '../../controls/Button';
import { Pill, Switch } from '../../controls/choices';
import { ConfirmDialog } from '../../controls/Modal';
import { ErrorState, Skeleton } from '../../controls/states';
import { useToast } from '../../controls/toasts';
import { Group, Row } from './parts';
import { budgetPill, dollars, grouped, tokens, type UsageRow } from './orgRules';

export function UsageGroup() {
  const usage = useQuery({ queryKey: ['organisation', 'usage'], queryFn: () => portalRequest<{ assistants: UsageRow[] }>('/organisation/usage') });
  const rows = usage.data?.assistants ?? [];
  return (
    <Group id="usage" title="Usage" lead="What each assistant used in the last 30 days, and where it stands against its monthly limit.">
      {usage.isPending && <Skeleton rows />}
      {usage.error && <ErrorState error={usage.error} onRetry={() => void usage.refetch()} />}
      {usage.data && rows.length === 0 && <p className="muted org-pad">No assistants yet.</p>}
      {rows.length > 0 && (
        <table className="org-usage">
          <thead>
            <tr><th>Assistant</th><th className="num">Cost</th><th className="num">Requests</th><th className="num">Tokens</th><th /></tr>
          </thead>
          <tbody>
            {rows.map((row) => {
              const [tone, label] = budgetPill(row);
              return (
                <tr key={row.id}>
                  <td>
                    <div>{row.name}</div>
                    {row.principal_name && <div className="muted small">For {row.principal_name}</div>}
                  </td>
                  <td className="num">{dollars(row.usage_30d?.cost_usd)}</td>
                  <td className="num">{grouped(row.usage_30d?.calls)}</td>
                  <td className="num">{tokens(row.usage_30d)}</td>
                  <td className="num"><Pill tone={tone}>{label}</Pill></td>
                </tr>
              );
            })}
          </tbody>
        </table>
      )}
    </Group>
  );
}

export function ActivityGroup({ allAssistants }: { allAssistants: boolean }) {
  const toast = useToast();
  const [busy, setBusy] = useState(false);
  const save = async () => {
    setBusy(true);
    try {
      if (await saveFile('/audit.csv', 'vorn-audit.csv')) toast('Saved', 'ok');
    } catch (failure) {
      toast(userMessage(failure), 'err');
    } finally {
      setBusy(false);
    }
  };
  return (
    <Group
      id="activity"
      title="Activity log"
      lead={`Sign-ins, invitations, role changes, support looks and what each assistant did, for the whole organisation.${allAssistants ? '' : ' For assistants that aren’t yours, it says what happened and when, without the details.'}`}
    >
      <Row title="The last 90 days" text="A spreadsheet file you can open or keep.">
        <Button size="small" busy={busy} onClick={() => void save()}>Organisation activity log (CSV)</Button>
      </Row>
    </Group>
  );
}

type Controls = { require_2fa?: boolean; support_access?: string };
const CONTROLS_KEY = ['organisation', 'controls'];

export function ControlsGroup({ organisation }: { organisation: string }) {
  const client = useQueryClient();
  const toast = useToast();
  const controls = useQuery({ queryKey: CONTROLS_KEY, queryFn: () => portalRequest<Controls>('/organisation') });
  const [asking, setAsking] = useState(false);
  const [saving, setSaving] = useState(false);
  const patch = async (change: Controls) => {
    setSaving(true);
    try {
      const answer = await portalRequest<Controls>('/organisation', { method: 'PATCH', body: change });
      client.setQueryData(CONTROLS_KEY, answer);
      void client.invalidateQueries({ queryKey: ['security'] });
      toast('Saved', 'ok');
    } catch (failure) {
      toast(userMessage(failure), 'err');
    } finally {
      setSaving(false);
    }
  };
  const c = controls.data;
  return (
    <Group id="controls" title="Controls" lead={`For everyone in ${organisation}.`}>
      {controls.isPending && <Skeleton lines={2} />}
      {controls.error && <ErrorState error={controls.error} onRetry={() => void controls.refetch()} />}
      {c && (
        <>
          <Row title="Require two-factor sign-in for everyone" text="People without it set it up at their next sign-in.">
            <Switch label="Require two-factor sign-in for everyone" checked={Boolean(c.require_2fa)} disabled={saving}
              onChange={(on) => (on ? setAsking(true) : void patch({ require_2fa: false }))} />
          </Row>
          <Row title="Molvari support must ask first" text="Support asks before seeing your people’s content.">
            <Switch label="Molvari support must ask first" checked={c.support_access !== 'open'} disabled={saving}
              onChange={(on) => void patch({ support_access: on ? 'ask' : 'open' })} />
          </Row>
        </>
      )}
      {asking && (
        <ConfirmDialog
          title="Require two-factor for everyone?"
          text={`Everyone in ${organisation} without it is signed out now, on their computers and phones, and sets it up at their next sign-in.`}
          confirmLabel="Require it"
          onConfirm={() => patch({ require_2fa: true })}
          onClose={() => setAsking(false)}
        />
      )}
    </Group>
  );
}
