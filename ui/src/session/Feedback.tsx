import { useQuery } from '@tanstack/react-query';
import { useState } from 'react';
import { invokeCommand } from '../bridge/channel';
import { diagnosticsReport } from '../bridge/diagnostics';
import { userMessage } from '../bridge/errors';
import { portalRequest } from '../bridge/portal';
import { Button } from '../controls/Button';
import { Pill, Segmented, Switch, type Tone } from '../controls/choices';
import { Modal } from '../controls/Modal';
import { useDialogAction } from '../controls/useDialogAction';
import { useToast } from '../controls/toasts';
import { shortDay } from '../format/time';
import { useSession } from './session';

const KINDS = [
  { id: 'bug', label: 'Something’s broken' },
  { id: 'idea', label: 'An idea' },
  { id: 'design', label: 'Look and feel' },
  { id: 'other', label: 'Something else' },
];
const STATUS: Record<string, [string, Tone]> = {
  new: ['Received', 'info'], planned: ['Planned', 'accent'], done: ['Done', 'ok'], declined: ['Not planned', 'idle'],
};
const MAX_TEXT = 4000;

type Earlier = { id: string; status: string; created_at: number; text: string; reply?: string | null };

export function clientLabel(version: string | undefined, platform: string | undefined): string {
  return `desktop ${version ?? ''} (${platform ?? ''})`.replace(' ()', '');
}

/** The window as it looks now, for the feedback form; none when the shell can't take it. */
export async function windowPicture(delayMs: number): Promise<string | null> {
  if (delayMs) await new Promise((r) => setTimeout(r, delayMs));
  try {
    const picture = await invokeCommand<unknown>('feedback_snapshot');
    return typeof picture === 'string' && picture.startsWith('data:image/') ? picture : null;
  } catch {
    return null;
  }
}

type Props = { picture: string | null; page: string; onClose: () => void };

const sendFailure = (failure: unknown) => userMessage(failure, 'That didn’t send. Try again in a moment.');

export function FeedbackDialog({ picture, page, onClose }: Props) {
  const { info, agent } = useSession();
  const toast = useToast();
  const [kind, setKind] = useState('bug');
  const [text, setText] = useState('');
  const [withPicture, setWithPicture] = useState(picture !== null);
  const [withDetails, setWithDetails] = useState(true);
  const { busy, error, setError, run } = useDialogAction(onClose, sendFailure);
  const earlier = useQuery({
    queryKey: ['feedback'],
    queryFn: async () => (await portalRequest<{ feedback?: Earlier[] }>('/feedback')).feedback ?? [],
    retry: false,
  });

  const send = async () => {
    if (text.trim().length < 3) {
      setError('Say a little more about it.');
      return;
    }
    await run(async () => {
      await portalRequest('/feedback', {
        method: 'POST',
        timeoutMs: 60_000,
        body: {
          kind, text: text.trim(), page, client: clientLabel(info?.version, info?.platform), agent_id: agent?.id ?? null,
          screenshot: withPicture ? picture : null,
          app_log: withDetails ? diagnosticsReport({ at: page }) : null,
          assistant_logs: withDetails && agent !== null,
        },
      });
      toast('Thanks. Your feedback was sent.', 'ok');
    });
  };

  const detailsNote = `Recent errors the app ran into${agent ? ', and the last lines of your assistant’s technical log, which can mention what it was working on' : ''}. It helps us find the cause.`;
  return (
    <Modal title="Send feedback" onClose={onClose} wide>
      <h2 className="dialog-title">Send feedback</h2>
      <p className="dialog-text">Tell us what’s broken, confusing or missing. It goes straight to the people who make Vorn, with the page you’re on.</p>
      <Segmented label="Kind of feedback" options={KINDS} value={kind} onChange={setKind} />
      <textarea
        className="field selectable"
        rows={5}
        maxLength={MAX_TEXT}
        value={text}
        aria-label="Your feedback"
        onChange={(e) => setText(e.target.value)}
      />
      {picture && (
        <div className="option-row">
          <img className="feedback-thumb" src={picture} alt="" />
          <div>
            <div>Include a screenshot of this window</div>
            <div className="muted small">Taken just now, as you opened this box.</div>
          </div>
          <Switch label="Include a screenshot of this window" checked={withPicture} onChange={setWithPicture} />
        </div>
      )}
      <div className="option-row">
        <div>
          <div>Include technical details</div>
          <div className="muted small">{detailsNote}</div>
        </div>
        <Switch label="Include technical details" checked={withDetails} onChange={setWithDetails} />
      </div>
      {error && <p className="form-error" role="alert">{error}</p>}
      <div className="dialog-actions">
        <Button kind="ghost" onClick={onClose}>Cancel</Button>
        <Button kind="primary" busy={busy} onClick={send}>Send</Button>
      </div>
      {(earlier.data?.length ?? 0) > 0 && (
        <section className="earlier">
          <h3>Your earlier feedback ({earlier.data!.length})</h3>
          {earlier.data!.map((f) => {
            const [label, tone] = STATUS[f.status] ?? STATUS.new;
            return (
              <article key={f.id} className="earlier-item">
                <div className="earlier-head">
                  <Pill tone={tone}>{label}</Pill>
                  <span className="muted small">{shortDay(f.created_at)}</span>
                </div>
                <p className="selectable">{f.text}</p>
                {f.reply && <p className="reply selectable">Vorn’s team: {f.reply}</p>}
              </article>
            );
          })}
        </section>
      )}
    </Modal>
  );
}
