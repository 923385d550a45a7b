import { fail } from '../errors';
import { findOr404, nowSeconds, route, type Route } from './kit';

export const approvalRoutes: Route[] = [
  route('POST', /^approvals\/([^/]+)$/, ({ state, params: [id], body }) => {
    const approval = findOr404(state.approvals, id, 'no such approval');
    if (approval.status !== 'pending') fail(409, `already ${approval.status}`);
    const decision = body.decision;
    if (decision !== 'approve' && decision !== 'reject') fail(400, 'decision is approve or reject');
    Object.assign(approval, decision === 'approve'
      ? { status: 'executed', result: 'sent', decided_at: nowSeconds() }
      : { status: 'rejected', result: null, decided_at: nowSeconds() });
    return { id: approval.id, status: approval.status, result: approval.result };
  }),
];
