import { useQuery } from '@tanstack/react-query';
import { agentApi } from '../../bridge/portal';
import { Button } from '../../controls/Button';
import { Pill } from '../../controls/choices';
import { ErrorState, Skeleton } from '../../controls/states';
import { useSession } from '../../session/session';
import { summaryRows, type ChannelsRecord } from '../../shared/phoneRules';
import { Row } from './parts';

/** "Your phone": the channels that are paired or set up, and the way to the phone page. */
export function PhoneSummary({ agentId, name }: { agentId: string; name: string }) {
  const { go } = useSession();
  const channels = useQuery({ queryKey: [agentId, 'channels'], queryFn: () => agentApi.px<ChannelsRecord>(agentId, 'channels') });
  const rows = summaryRows(channels.data);
  return (
    <>
      <Row title="Your phone" text={`Talk to ${name} from WhatsApp, Telegram or another app you already use.`}>
        <Button size="small" onClick={() => go('phone')}>Connect your phone</Button>
      </Row>
      {channels.isPending ? <Skeleton lines={2} /> : channels.isError ? <ErrorState error={channels.error} onRetry={() => void channels.refetch()} />
        : rows.length === 0 ? <Row text={`Nothing is paired yet. Connect your phone to message ${name} and get briefs on the go.`} />
        : rows.map((r) => <Row key={r.id} title={r.name} text={r.line}><Pill tone={r.pill[1]}>{r.pill[0]}</Pill></Row>)}
    </>
  );
}
