import { useState } from 'react';
import { invokeCommand } from '../bridge/channel';
import { Button } from '../controls/Button';
import { CopyField } from '../controls/CopyField';
import { Spinner } from '../controls/Spinner';
import { QrCode } from '../qr/QrCode';
import { useSession } from '../session/session';
import { CompanyMark, GoogleMark, MicrosoftMark } from './marks';
import { ServerForm } from './ServerForm';
// The brand at its drawn size (twice, for dense screens): the window icon is ten times the bytes.
import brandMark from './brand-mark.png';
import { useProviders } from './useProviders';
import { useSignIn, type Provider } from './useSignIn';

const PROVIDER_BUTTONS: Record<Provider, { label: string; Mark: () => React.JSX.Element }> = {
  google: { label: 'Continue with Google', Mark: GoogleMark },
  microsoft: { label: 'Continue with Microsoft', Mark: MicrosoftMark },
  saml: { label: 'Continue with your company’s sign-in', Mark: CompanyMark },
};

const onSubmit = (action: () => void) => (e: React.FormEvent) => {
  e.preventDefault();
  action();
};

function Heading({ title, lead }: { title: string; lead: string }) {
  return (
    <div className="signin-heading">
      <h1>{title}</h1>
      <p className="muted">{lead}</p>
    </div>
  );
}

function FormError({ text }: { text: string }) {
  return text ? <p className="form-error" role="alert">{text}</p> : null;
}

function CodeField({ label, value, onChange }: { label: string; value: string; onChange: (v: string) => void }) {
  return (
    <>
      <label className="field-label" htmlFor="signin-code">{label}</label>
      <input
        id="signin-code"
        className="field code-field"
        autoFocus
        inputMode="numeric"
        autoComplete="one-time-code"
        value={value}
        onChange={(e) => onChange(e.target.value)}
      />
    </>
  );
}

function Foot() {
  const { info } = useSession();
  const [editing, setEditing] = useState(false);
  if (editing) return <ServerForm onClose={() => setEditing(false)} />;
  const where = info?.custom_server ? `Signing in to ${info.server.replace(/^[a-z]+:\/\//i, '')}` : 'Vorn by Molvari';
  return (
    <footer className="signin-foot">
      <span>{where}</span>
      <button type="button" className="link-button" onClick={() => setEditing(true)}>Vorn address</button>
    </footer>
  );
}

function PasswordStep({ s }: { s: ReturnType<typeof useSignIn> }) {
  const { enterDemo } = useSession();
  const providers = useProviders();
  const [forgotError, setForgotError] = useState('');
  const forgot = () =>
    invokeCommand('open_vorn_page', { path: '/portal/#/forgot' })
      .then(() => setForgotError(''))
      .catch(() => setForgotError('Couldn’t open the browser. Open your Vorn there to reset your password.'));
  return (
    <>
      <Heading title="Sign in to Vorn" lead="Once, on this computer. Vorn keeps you signed in." />
      <form className="signin-form" onSubmit={onSubmit(s.signIn)}>
        <label className="field-label" htmlFor="signin-email">Email</label>
        <input id="signin-email" className="field" type="email" autoFocus autoComplete="username" value={s.email} onChange={(e) => s.setEmail(e.target.value)} />
        <div className="label-row">
          <label className="field-label" htmlFor="signin-password">Password</label>
          <button type="button" className="link-button" title="Opens Vorn in your browser" onClick={forgot}>Forgot password?</button>
        </div>
        <input id="signin-password" className="field" type="password" autoComplete="current-password" value={s.password} onChange={(e) => s.setPassword(e.target.value)} />
        <FormError text={forgotError || s.error} />
        <Button kind="primary" size="big" type="submit" busy={s.busy}>Sign in</Button>
      </form>
      {providers.length > 0 && (
        <div className="sso">
          <div className="or"><span>or</span></div>
          {providers.map((p) => {
            const { label, Mark } = PROVIDER_BUTTONS[p];
            return (
              <button key={p} type="button" className="btn btn-plain btn-big sso-button" disabled={s.busy} onClick={() => s.singleSignOn(p)}>
                <Mark />
                <span>{label}</span>
              </button>
            );
          })}
          {(providers.includes('google') || providers.includes('microsoft')) && (
            <p className="muted small">Google and Microsoft work once you’ve linked them in Settings.</p>
          )}
        </div>
      )}
      <Button kind="ghost" className="demo-button" onClick={() => void enterDemo()}>Try the demo</Button>
    </>
  );
}

function CodeStep({ s }: { s: ReturnType<typeof useSignIn> }) {
  return (
    <>
      <Heading title="Two-step sign-in" lead="Enter the six-digit code from your authenticator app, or a recovery code." />
      <form className="signin-form" onSubmit={onSubmit(s.sendCode)}>
        <CodeField label="Code" value={s.code} onChange={s.setCode} />
        <FormError text={s.error} />
        <Button kind="primary" size="big" type="submit" busy={s.busy}>Continue</Button>
        <Button kind="ghost" onClick={s.backToPassword}>Back</Button>
      </form>
    </>
  );
}

function EnrollStep({ s }: { s: ReturnType<typeof useSignIn> }) {
  return (
    <>
      <Heading
        title="Set up two-step sign-in"
        lead="Your organisation asks everyone to use it. Scan this with an authenticator app (Google Authenticator, Microsoft Authenticator, 1Password…), then enter the code it shows."
      />
      <form className="signin-form" onSubmit={onSubmit(s.finishEnrolment)}>
        <div className="enroll-code">
          <QrCode text={s.enrolment?.otpauth_uri ?? ''} label="Authenticator setup code" size={148} />
          <div>
            <p className="muted small">Can’t scan? Enter this key:</p>
            <code className="secret selectable">{s.enrolment?.secret}</code>
          </div>
        </div>
        <CodeField label="Code from the app" value={s.code} onChange={s.setCode} />
        <FormError text={s.error} />
        <Button kind="primary" size="big" type="submit" busy={s.busy}>Turn it on and sign in</Button>
      </form>
    </>
  );
}

function RecoveryStep({ s }: { s: ReturnType<typeof useSignIn> }) {
  return (
    <>
      <Heading title="Keep these recovery codes" lead="Each works once if you lose your authenticator. They won’t be shown again." />
      <ul className="recovery-codes selectable">
        {s.recoveryCodes.map((c) => <li key={c}><code>{c}</code></li>)}
      </ul>
      <Button kind="primary" size="big" onClick={s.savedRecoveryCodes}>I’ve saved them</Button>
    </>
  );
}

function WaitingStep({ s }: { s: ReturnType<typeof useSignIn> }) {
  return (
    <>
      <Heading title="Finish signing in in your browser" lead="Vorn opens again here when you’re done." />
      {s.ssoStart && !s.ssoStart.opened ? (
        <FormError text={`Your browser didn’t open${s.ssoStart.problem ? ` (${s.ssoStart.problem})` : ''}. Copy the address below into a browser to sign in there.`} />
      ) : (
        <div className="waiting-line" role="status"><Spinner size={16} /> Waiting for the browser…</div>
      )}
      {s.ssoStart?.address && <CopyField label="Sign-in address" value={s.ssoStart.address} />}
      {s.ssoStart?.opened && <p className="muted small">Nothing opened? Copy the address into your browser.</p>}
      <FormError text={s.error} />
      <Button kind="ghost" onClick={s.backToPassword}>Cancel</Button>
    </>
  );
}

const STEPS = { password: PasswordStep, code: CodeStep, 'sso-code': CodeStep, enroll: EnrollStep, recovery: RecoveryStep, waiting: WaitingStep };

export function SignIn() {
  const s = useSignIn();
  const StepView = STEPS[s.step];
  return (
    <div className="signin">
      <section className="signin-column drag">
        <div className="brand">
          <img src={brandMark} alt="" width={30} height={30} />
          <span>Vorn</span>
        </div>
        <div className="signin-body">
          <StepView s={s} />
        </div>
        <Foot />
      </section>
      <aside className="signin-art drag" aria-hidden>
        <div className="art-cards">
          <div className="art-card a"><span className="art-dot ok" />Approved: reply to Fjordlys</div>
          <div className="art-card b"><span className="art-dot warn" />2 waiting for you</div>
          <div className="art-card c"><span className="art-dot info" />Morning brief is ready</div>
        </div>
        <div className="art-text">
          <h2>Your assistant, at your desk.</h2>
          <p>Chat, approvals, to-dos, briefs, goals and docs, in one window, and code on your own machine with the tools you already use.</p>
        </div>
      </aside>
    </div>
  );
}
