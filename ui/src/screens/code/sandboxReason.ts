/** Why no sandbox could be made on this computer, as the native probe tells it. */
export type SandboxProblem = { kind: string; detail?: string };

const RESTART = 'then restart Vorn.';

/** The cause in a sentence and the one fix for it. */
export function sandboxReason(problem: SandboxProblem | null | undefined): string {
  const said = problem?.detail ? ` (bubblewrap said: “${problem.detail}”)` : '';
  switch (problem?.kind) {
    case 'not_installed':
      return `No sandbox on this computer: bubblewrap isn't installed. Install the bubblewrap package (sudo apt install bubblewrap), ${RESTART}`;
    case 'user_namespaces_limit':
      return `No sandbox on this computer: user namespaces are switched off (user.max_user_namespaces is 0). Allow them with sudo sysctl -w user.max_user_namespaces=15000 (put the same setting in /etc/sysctl.d/ to keep it), ${RESTART}`;
    case 'user_namespaces_off':
      return `No sandbox on this computer: unprivileged user namespaces are switched off (kernel.unprivileged_userns_clone is 0). Allow them with sudo sysctl -w kernel.unprivileged_userns_clone=1 (put the same setting in /etc/sysctl.d/ to keep it), ${RESTART}`;
    case 'apparmor_restricted':
      return `No sandbox on this computer: AppArmor refuses user namespaces to programs without a profile (kernel.apparmor_restrict_unprivileged_userns is 1). Allow them with sudo sysctl -w kernel.apparmor_restrict_unprivileged_userns=0 (put the same setting in /etc/sysctl.d/ to keep it), ${RESTART}`;
    case 'namespaces_refused':
      return `No sandbox on this computer: the system refuses to make user namespaces${said}, as a container or a security policy does. Run Vorn outside the container, or allow user namespaces there, ${RESTART}`;
    case 'failed':
      return `No sandbox on this computer: bubblewrap couldn't make its sandbox${said}.`;
    default:
      return 'No sandbox on this computer.';
  }
}
