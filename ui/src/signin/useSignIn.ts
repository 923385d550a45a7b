import { useCallback, useEffect, useRef, useState } from 'react';
import { invokeCommand, listenEvent } from '../bridge/channel';
import { userMessage } from '../bridge/errors';
import { portalRequest } from '../bridge/portal';
import { useSession } from '../session/session';

export type Step = 'password' | 'code' | 'sso-code' | 'enroll' | 'recovery' | 'waiting';
export type Provider = 'google' | 'microsoft' | 'saml';
type Enrolment = { otpauth_uri: string; secret: string };
type StatusAnswer = { status?: string };
/** Where single sign-on goes on: the address, and whether the browser could be opened on it. */
export type SsoStart = { address: string; opened: boolean; problem: string | null };

const FALLBACK = 'That didn’t work. Try again.';
const status404or429 = (e: unknown) => [404, 429].includes((e as { status?: number }).status ?? 0);

/** The sign-in screen's steps and what each button does. */
export function useSignIn() {
  const { refresh } = useSession();
  const [step, setStep] = useState<Step>('password');
  const [email, setEmail] = useState('');
  const [password, setPassword] = useState('');
  const [code, setCode] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const [enrolment, setEnrolment] = useState<Enrolment | null>(null);
  const [recoveryCodes, setRecoveryCodes] = useState<string[]>([]);
  const [ssoStart, setSsoStart] = useState<SsoStart | null>(null);
  const emailRef = useRef(email);
  emailRef.current = email;

  const startEnrolment = useCallback(async () => {
    try {
      const material = await invokeCommand<Enrolment>('auth_enroll_setup', { email: emailRef.current.trim() || null });
      setEnrolment(material);
      setCode('');
      setStep('enroll');
    } catch (e) {
      setError(userMessage(e, FALLBACK));
      setStep('password');
    }
  }, []);

  const afterSignIn = useCallback(
    async (answer: StatusAnswer) => {
      if (answer?.status === 'signed_in') await refresh();
      else if (answer?.status === 'two_factor') {
        setError('');
        setStep('code');
      } else await startEnrolment();
    },
    [refresh, startEnrolment],
  );

  /** Every submission: busy, the error cleared, and a failure shown as one sentence. */
  const submit = async (action: () => Promise<void>) => {
    setBusy(true);
    setError('');
    try {
      await action();
    } catch (e) {
      setError(userMessage(e, FALLBACK));
    } finally {
      setBusy(false);
    }
  };

  useEffect(() => {
    let remove: (() => void) | undefined;
    let gone = false;
    listenEvent('auth-changed', (payload) => {
      const { status, error: sentence } = (payload ?? {}) as { status?: string; error?: string };
      if (status === 'two_factor') {
        setCode('');
        setStep('sso-code');
      } else if (status === 'setup_two_factor') void startEnrolment();
      else if (status === 'error') {
        setError(typeof sentence === 'string' && sentence ? sentence : 'That sign-in didn’t work. Try again.');
        setStep('password');
      }
    }).then((r) => (gone ? r() : (remove = r)));
    return () => {
      gone = true;
      remove?.();
    };
  }, [startEnrolment]);

  return {
    step, email, setEmail, password, setPassword, code, setCode, busy, error, setError, enrolment, recoveryCodes, ssoStart,
    signIn: () =>
      submit(async () => afterSignIn(await invokeCommand<StatusAnswer>('auth_sign_in', { email: email.trim(), password, code: null }))),
    sendCode: () =>
      submit(async () =>
        afterSignIn(
          step === 'sso-code'
            ? await invokeCommand<StatusAnswer>('auth_sso_finish', { code: code.trim() })
            : await invokeCommand<StatusAnswer>('auth_sign_in', { email: email.trim(), password, code: code.trim() }),
        ),
      ),
    finishEnrolment: () =>
      submit(async () => {
        const answer = await invokeCommand<{ recovery_codes?: string[] }>('auth_enroll_finish', {
          code: code.trim(), email: email.trim() || null,
        });
        setRecoveryCodes(answer?.recovery_codes ?? []);
        setStep('recovery');
      }),
    savedRecoveryCodes: () => void refresh(),
    singleSignOn: (provider: Provider) =>
      submit(async () => {
        const trimmed = email.trim();
        if (provider === 'saml') {
          if (!trimmed.includes('@')) {
            setError('Enter your work email first, then choose your company’s sign-in.');
            return;
          }
          try {
            await portalRequest('/sso/saml', { method: 'POST', body: { email: trimmed }, timeoutMs: 10_000 });
          } catch (e) {
            // Only "no such company" and "too many tries" stop here; the browser explains anything else.
            if (status404or429(e)) throw e;
          }
        }
        setSsoStart(await invokeCommand<SsoStart | null>('auth_sso_start', { provider, email: trimmed }));
        setStep('waiting');
      }),
    backToPassword: () => {
      setCode('');
      setError('');
      setStep('password');
    },
  };
}
