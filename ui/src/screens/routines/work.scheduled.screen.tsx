import { useQueryClient } from '@tanstack/react-query';
import { BellRing, Repeat, Trash2 } from 'lucide-react';
import { useRef, useState, type FormEvent } from 'react';
import { userMessage } from '../../bridge/errors';
import { segment } from '../../bridge/pathEncoding';
import { agentApi } from '../../bridge/portal';
import { Button, IconButton } from '../../controls/Button';
import { Segmented } from '../../controls/choices';
import { ConfirmDialog } from '../../controls/Modal';
import { ErrorState, Skeleton } from '../../controls/states';
import { useToast } from '../../controls/toasts';
import { relativeTime, shortDay } from '../../format/time';
import { useSession } from '../../session/session';
import { DAY_CHOICES, reminderName, remindersInOrder, scheduleInWords, type Task } from '../../shared/scheduleRules';
import { ChangeTimeDialog, RunNow, TaskSwitch, timeZoneNote, useRoutedRow, useTaskList } from '../../shared/taskParts';
import '../../shared/commitments.css';
import './routines.css';

const p2 = (n: number) => String(n).padStart(2, '0');
function tomorrowNine(): string {
  const d = new Date();
  d.setDate(d.getDate() + 1);
  return `${d.getFullYear()}-${p2(d.getMonth() + 1)}-${p2(d.getDate())}T09:00`;
}

function NewReminder({ agentId, name }: { agentId: string; name: string }) {
  const client = useQueryClient();
  const toast = useToast();
  const text = useRef<HTMLTextAreaElement>(null);
  const at = useRef<HTMLInputElement>(null);
  const [prompt, setPrompt] = useState('');
  const [repeats, setRepeats] = useState(false);
  const [when, setWhen] = useState(tomorrowNine);
  const [time, setTime] = useState('08:00');
  const [days, setDays] = useState('1-5');
  const [busy, setBusy] = useState(false);
  const add = async (e?: FormEvent) => {
    e?.preventDefault();
    if (!prompt.trim()) return text.current?.focus();
    let schedule: Record<string, string>;
    if (repeats) {
      const [hh, mm] = time.split(':').map(Number);
      schedule = { cron: `${mm} ${hh} * * ${days}` };
    } else {
      const d = new Date(when);
      if (!when || Number.isNaN(d.getTime())) return toast('Pick a date and time', 'info');
      if (d.getTime() <= Date.now()) {
        toast('Pick a time in the future', 'info');
        return at.current?.focus();
      }
      schedule = { run_at: d.toISOString() };
    }
    setBusy(true);
    try {
      const answer = await agentApi.px<{ error?: string }>(agentId, 'tasks', { method: 'POST', body: { name: reminderName(prompt), prompt: prompt.trim(), ...schedule } });
      if (answer && typeof answer === 'object' && answer.error) throw new Error('That time can’t be used. Check it and try again.');
      setPrompt('');
      setRepeats(false);
      setWhen(tomorrowNine());
      toast('Reminder added', 'ok');
    } catch (failure) {
      toast(failure instanceof Error && !('status' in failure) ? failure.message : userMessage(failure), 'err');
    } finally {
      setBusy(false);
      void client.invalidateQueries({ queryKey: [agentId, 'tasks'] });
    }
  };
  return (
    <form className="reminder-form" aria-label="New reminder" onSubmit={(e) => void add(e)}>
      <h2>New reminder</h2>
      <label className="field-label" htmlFor="rem-text">What should {name} do?</label>
      <textarea id="rem-text" ref={text} className="field" rows={3} placeholder="Remind me to send the invoice to Fjordlys" value={prompt} onChange={(e) => setPrompt(e.target.value)} />
      <span className="field-label">When</span>
      <Segmented label="When" options={[{ id: 'once', label: 'One time' }, { id: 'repeats', label: 'Repeats' }]} value={repeats ? 'repeats' : 'once'}
        onChange={(id) => setRepeats(id === 'repeats')} />
      {repeats ? (
        <>
          <label className="field-label" htmlFor="rem-time">Time</label>
          <input id="rem-time" className="field" type="time" value={time} onChange={(e) => setTime(e.target.value || '08:00')} />
          <label className="field-label" htmlFor="rem-days">Days</label>
          <select id="rem-days" className="field" value={days} onChange={(e) => setDays(e.target.value)}>
            {DAY_CHOICES.map((d) => <option key={d.value} value={d.value}>{d.label}</option>)}
          </select>
        </>
      ) : (
        <>
          <label className="field-label" htmlFor="rem-at">Date and time</label>
          <input id="rem-at" ref={at} className="field" type="datetime-local" value={when} onChange={(e) => setWhen(e.target.value)} />
        </>
      )}
      <Button type="submit" kind="primary" busy={busy}>Add reminder</Button>
    </form>
  );
}

function reminderLine(t: Task): string {
  const on = t.enabled !== false;
  return [
    on && t.next_run ? `Next ${relativeTime(t.next_run)}` : !on ? 'Paused' : '',
    t.last_run ? `Last ran ${relativeTime(t.last_run)}` : '',
    on && t.expires_at ? `Ends ${shortDay(t.expires_at)}` : '',
  ].filter(Boolean).join('. ');
}

export default function ScheduledScreen() {
  const { agent, route } = useSession();
  const client = useQueryClient();
  const toast = useToast();
  const tasks = useTaskList(agent?.id ?? null);
  const [changing, setChanging] = useState<Task | null>(null);
  const [deleting, setDeleting] = useState<Task | null>(null);
  const marked = useRoutedRow(route.item ?? null);
  if (!agent) return null;
  const name = agent.name;
  const list = remindersInOrder(tasks.data ?? []);
  const short = (t: Task) => (t.prompt || t.name).slice(0, 40);
  const remove = async (t: Task) => {
    try {
      await agentApi.px(agent.id, `tasks/${segment(t.id)}`, { method: 'DELETE' });
      client.setQueryData<Task[]>([agent.id, 'tasks'], (old) => old?.filter((x) => x.id !== t.id));
      toast('Reminder deleted', 'ok');
    } catch (e) {
      toast(userMessage(e), 'err');
    }
  };
  return (
    <div className="pane-body">
      <div className="scheduled">
        <div className="scheduled-list">
          <p className="muted">Reminders {name} keeps for you, once or on a schedule.{timeZoneNote(agent)}</p>
          {tasks.error && !tasks.data ? <ErrorState error={tasks.error} assistantName={name} onRetry={() => void tasks.refetch()} /> : tasks.isPending ? <Skeleton rows lines={3} /> : (
            <section className="cm-group" aria-label="Your reminders">
              <h2>Your reminders</h2>
              {list.length === 0 ? <p className="muted">No reminders yet. Add one here, or just tell {name} “remind me to…” in chat.</p> : (
                <ul className="task-list">
                  {list.map((t) => {
                    const words = scheduleInWords(t);
                    return (
                      <li key={t.id} data-item-key={`reminder:${t.id}`} className={`task-row ${marked === `reminder:${t.id}` ? 'highlight' : ''}`}>
                        <span className="task-icon" aria-hidden>{t.cron ? <Repeat size={17} /> : <BellRing size={17} />}</span>
                        <div className="task-text">
                          <strong>{words.charAt(0).toUpperCase() + words.slice(1)}</strong>
                          <span>{t.prompt || t.name}</span>
                          <span className="muted small">{reminderLine(t)}</span>
                        </div>
                        <div className="task-actions">
                          <TaskSwitch task={t} label={`Reminder on: ${short(t)}`} />
                          <Button size="small" kind="ghost" onClick={() => setChanging(t)}>Change time</Button>
                          <RunNow task={t} />
                          <IconButton label={`Delete reminder: ${short(t)}`} icon={Trash2} onClick={() => setDeleting(t)} />
                        </div>
                      </li>
                    );
                  })}
                </ul>
              )}
            </section>
          )}
        </div>
        <NewReminder agentId={agent.id} name={name} />
      </div>
      {changing && <ChangeTimeDialog task={changing} onClose={() => setChanging(null)} />}
      {deleting && (
        <ConfirmDialog title="Delete this reminder?" text={deleting.prompt || deleting.name} confirmLabel="Delete" danger
          onClose={() => setDeleting(null)} onConfirm={() => remove(deleting)} />
      )}
    </div>
  );
}
