// The count behind Today's badge: everything that waits for the person.
import type { Approval, Commitment, Goal, StatusAnswer, Todo } from '../bridge/hooks';

export type WaitingSources = {
  approvals?: Approval[];
  todos?: Todo[];
  commitments?: Commitment[];
  goals?: Goal[];
  status?: StatusAnswer;
};

export function waitingCount({ approvals = [], todos = [], commitments = [], goals = [], status }: WaitingSources): number {
  return (
    approvals.length +
    todos.filter((t) => t.status === 'suggested').length +
    commitments.filter((c) => c.status === 'open' && (c.source_untrusted || c.suggested)).length +
    goals.filter((g) => g.status === 'proposed').length +
    (status?.attention ?? []).filter((a) => a.kind !== 'commitment').length
  );
}

export function badgeCount(status: StatusAnswer | undefined): number {
  const badge = Number(status?.badge);
  return Number.isFinite(badge) ? Math.min(999, Math.max(0, Math.round(badge))) : 0;
}
