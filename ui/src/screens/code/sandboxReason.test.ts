import { describe, expect, it } from 'vitest';
import { sandboxReason } from './sandboxReason';

describe('the card says why there is no sandbox and how to fix it', () => {
  it.each<[string, RegExp, RegExp]>([
    ['not_installed', /bubblewrap isn't installed/, /apt install bubblewrap/],
    ['user_namespaces_limit', /user\.max_user_namespaces is 0/, /sysctl -w user\.max_user_namespaces=15000/],
    ['user_namespaces_off', /unprivileged_userns_clone is 0/, /sysctl -w kernel\.unprivileged_userns_clone=1/],
    ['apparmor_restricted', /AppArmor/, /sysctl -w kernel\.apparmor_restrict_unprivileged_userns=0/],
    ['namespaces_refused', /refuses to make user namespaces \(bubblewrap said: “No permissions”\)/, /outside the container/],
  ])('%s', (kind, cause, fix) => {
    const text = sandboxReason({ kind, detail: 'No permissions' });
    expect(text).toMatch(cause);
    expect(text).toMatch(fix);
  });

  it('passes on what bubblewrap said when the cause is another, and says no more than it knows', () => {
    expect(sandboxReason({ kind: 'failed', detail: 'bwrap: Can\'t mount proc' })).toContain('“bwrap: Can\'t mount proc”');
    expect(sandboxReason({ kind: 'something new' })).toBe('No sandbox on this computer.');
    expect(sandboxReason(null)).toBe('No sandbox on this computer.');
  });
});
