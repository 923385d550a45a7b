import { lazy, Suspense, useEffect } from 'react';
import { userMessage } from '../bridge/errors';
import { Button } from '../controls/Button';
import { CentredSpinner } from '../controls/states';
import { SignIn } from '../signin/SignIn';
import { useSession } from '../session/session';

const Shell = lazy(() => import('./Shell'));

function GateMessage({ title, text, children }: { title: string; text: string; children: React.ReactNode }) {
  return (
    <div className="gate-screen drag">
      <div className="gate-card">
        <h1>{title}</h1>
        <p className="muted">{text}</p>
        <div className="gate-actions">{children}</div>
      </div>
    </div>
  );
}

export function Gate() {
  const { info, signedIn, me, meError, retryMe, signOut } = useSession();
  useEffect(() => {
    if (!info) return;
    const mac = info.platform === 'macos';
    document.documentElement.classList.toggle('platform-mac', mac);
    document.documentElement.classList.toggle('platform-other', !mac);
  }, [info]);

  if (!info) return <CentredSpinner label="Starting" />;
  if (!signedIn) return <SignIn />;
  if (meError && !me) {
    return (
      <GateMessage title="Vorn didn’t answer" text={userMessage(meError, 'Check your connection, then try again.')}>
        <Button kind="primary" onClick={retryMe}>Try again</Button>
        <Button kind="ghost" onClick={() => void signOut()}>Sign out</Button>
      </GateMessage>
    );
  }
  if (!me) return <CentredSpinner label="Loading your Vorn" />;
  if (me.agents.length === 0) {
    return (
      <GateMessage
        title="No assistant yet"
        text="Your Vorn account isn’t linked to an assistant. Ask your administrator to add you to one."
      >
        <Button kind="ghost" onClick={() => void signOut()}>Sign out</Button>
      </GateMessage>
    );
  }
  return (
    <Suspense fallback={<CentredSpinner label="Loading your Vorn" />}>
      <Shell />
    </Suspense>
  );
}
