// What Routines and Scheduled share: the task list, pausing, running now, re-timing, and the
// scrolling to an item an address names.
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useEffect, useRef, useState } from 'react';
import { ServiceError, userMessage } from '../bridge/errors';
import { segment } from '../bridge/pathEncoding';
import { agentApi } from '../bridge/portal';
import { Button } from '../controls/Button';
import { Switch } from '../controls/choices';
import { Modal } from '../controls/Modal';
import { useDialogAction } from '../controls/useDialogAction';
import { useToast } from '../controls/toasts';
import { useSession } from '../session/session';
import {
  cronAt, cronFields, DAY_CHOICES, FREQUENCIES, frequencyCron, frequencyOf, resultsChannel, scheduleInWords, taskLabel, type Task,
} from './scheduleRules';

type AgentExtras = { primary_channel?: string; principal_timezone?: string };

export function useTaskList(agentId: string | null) {
  return useQuery({
    queryKey: [agentId, 'tasks'],
    queryFn: async () => {
      const answer = await agentApi.px(agentId as string, 'tasks');
      return Array.isArray(answer) ? (answer as Task[]) : [];
    },
    enabled: agentId !== null,
  });
}

/** Merges a changed task into the cached list. */
function useMerge() {
  const { agent } = useSession();
  const client = useQueryClient();
  return (id: string, change: Partial<Task>) =>
    client.setQueryData<Task[]>([agent?.id, 'tasks'], (old) => old?.map((t) => (t.id === id ? { ...t, ...change } : t)));
}

export function timeZoneNote(agent: unknown): string {
  const zone = (agent as AgentExtras | null)?.principal_timezone;
  return zone ? ` Times are in your time zone, ${zone.replace(/_/g, ' ')}.` : '';
}

export function TaskSwitch({ task, label }: { task: Task; label: string }) {
  const { agent } = useSession();
  const toast = useToast();
  const merge = useMerge();
  const [busy, setBusy] = useState(false);
  const on = task.enabled !== false;
  const flip = async () => {
    if (!agent) return;
    setBusy(true);
    try {
      const answer = await agentApi.px<Partial<Task>>(agent.id, `tasks/${segment(task.id)}`, { method: 'PATCH', body: { enabled: !on } });
      merge(task.id, answer && typeof answer === 'object' && 'id' in answer ? answer : { enabled: !on });
      toast(!on ? `${taskLabel(task.name)} turned on` : `${taskLabel(task.name)} paused`, 'ok');
    } catch (e) {
      toast(userMessage(e), 'err');
    } finally {
      setBusy(false);
    }
  };
  return <Switch label={label} checked={on} disabled={busy} onChange={() => void flip()} />;
}

export function RunNow({ task }: { task: Task }) {
  const { agent } = useSession();
  const client = useQueryClient();
  const toast = useToast();
  const [busy, setBusy] = useState(false);
  const run = async () => {
    if (!agent) return;
    setBusy(true);
    toast(`${taskLabel(task.name)} is running. Results arrive on ${resultsChannel((agent as AgentExtras).primary_channel)}.`, 'info');
    try {
      await agentApi.px(agent.id, `tasks/${segment(task.id)}/run`, { method: 'POST', body: {}, timeoutMs: 120_000 });
    } catch (e) {
      if (!(e instanceof ServiceError && e.timedOut)) toast(userMessage(e), 'err');
    } finally {
      setBusy(false);
      window.setTimeout(() => void client.invalidateQueries({ queryKey: [agent.id, 'tasks'] }), 1_600);
    }
  };
  return <Button size="small" kind="ghost" busy={busy} onClick={() => void run()}>Run now</Button>;
}

const localDateTime = (v: unknown) => {
  const d = typeof v === 'number' ? new Date(v * 1000) : typeof v === 'string' ? new Date(v) : null;
  if (!d || Number.isNaN(d.getTime())) return '';
  const p = (n: number) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())}T${p(d.getHours())}:${p(d.getMinutes())}`;
};

export function ChangeTimeDialog({ task, onClose }: { task: Task; onClose: () => void }) {
  const { agent } = useSession();
  const toast = useToast();
  const merge = useMerge();
  const label = taskLabel(task.name);
  const checkIns = task.name === 'heartbeat';
  const once = !task.cron && task.run_at != null;
  const fields = cronFields(task.cron);
  const [every, setEvery] = useState(frequencyOf(task.cron));
  const [at, setAt] = useState(localDateTime(task.run_at));
  const [time, setTime] = useState(fields.time);
  const [days, setDays] = useState(fields.days);
  const { busy, error, setError, run } = useDialogAction(onClose);
  const save = async () => {
    if (!agent) return;
    let change: Partial<Task>;
    if (checkIns) change = { cron: frequencyCron(every) };
    else if (once) {
      const d = new Date(at);
      if (!at || Number.isNaN(d.getTime())) return setError('Pick a date and time.');
      change = { run_at: d.toISOString() };
    } else change = { cron: cronAt(time, days, task.cron) };
    await run(async () => {
      const answer = await agentApi.px<Partial<Task>>(agent.id, `tasks/${segment(task.id)}`, { method: 'PATCH', body: change });
      const merged = answer && typeof answer === 'object' && 'id' in answer ? answer : change;
      merge(task.id, merged);
      toast(`${label}: ${scheduleInWords({ ...task, ...merged })}`, 'ok');
    });
  };
  const title = `Change time: ${label}`;
  return (
    <Modal title={title} onClose={onClose}>
      <h2 className="dialog-title">{title}</h2>
      <form className="hand-off-form" onSubmit={(e) => { e.preventDefault(); void save(); }}>
        {checkIns ? (
          <>
            <label className="field-label" htmlFor="task-every">How often</label>
            <select id="task-every" className="field" value={every} onChange={(e) => setEvery(Number(e.target.value))}>
              {FREQUENCIES.map((f) => <option key={f.value} value={f.value}>{f.label}</option>)}
            </select>
          </>
        ) : once ? (
          <>
            <label className="field-label" htmlFor="task-at">Date and time</label>
            <input id="task-at" className="field" type="datetime-local" required value={at} onChange={(e) => setAt(e.target.value)} />
          </>
        ) : (
          <>
            <label className="field-label" htmlFor="task-time">Time</label>
            <input id="task-time" className="field" type="time" value={time} onChange={(e) => setTime(e.target.value || '08:00')} />
            <label className="field-label" htmlFor="task-days">Days</label>
            {fields.fixedDays ? <p id="task-days" className="dialog-text">{fields.fixedDays}</p> : (
              <select id="task-days" className="field" value={days} onChange={(e) => setDays(e.target.value)}>
                {DAY_CHOICES.map((d) => <option key={d.value} value={d.value}>{d.label}</option>)}
              </select>
            )}
          </>
        )}
        {error && <p className="form-error" role="alert">{error}</p>}
      </form>
      <div className="dialog-actions">
        <Button kind="ghost" onClick={onClose}>Cancel</Button>
        <Button kind="primary" busy={busy} onClick={() => void save()}>Save</Button>
      </div>
    </Modal>
  );
}

/** Scrolls the row an address names into the middle and marks it for 2.6 s, looking for it while the list loads. */
export function useRoutedRow(itemKey: string | null) {
  const [marked, setMarked] = useState<string | null>(null);
  const tries = useRef(0);
  useEffect(() => {
    if (!itemKey) return;
    tries.current = 0;
    let clear = 0;
    const look = window.setInterval(() => {
      const row = document.querySelector(`[data-item-key="${CSS.escape(itemKey)}"]`);
      if (row || ++tries.current >= 60) window.clearInterval(look);
      if (!row) return;
      row.scrollIntoView({ block: 'center' });
      setMarked(itemKey);
      clear = window.setTimeout(() => setMarked(null), 2_600);
    }, 100);
    return () => {
      window.clearInterval(look);
      window.clearTimeout(clear);
    };
  }, [itemKey]);
  return marked;
}
