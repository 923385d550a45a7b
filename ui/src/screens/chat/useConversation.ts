import { useQueryClient } from '@tanstack/react-query';
import { useCallback, useEffect, useRef, useState } from 'react';
import { subscribeAgentStream, type StreamState } from '../../bridge/agentStream';
import { userMessage } from '../../bridge/errors';
import { useInbox, useTranscript } from '../../bridge/hooks';
import { agentApi, uploadToAssistant } from '../../bridge/portal';
import { useToast } from '../../controls/toasts';
import { useSession } from '../../session/session';
import { chosenBlock, type ChosenFile } from '../../files/chosen';
import { playReply } from './voice';
import { codeCommand, codeHints, filesOnlyText, fromInbox, fromTranscript, toolNames, uniqueLabels, visibleMessages, type ShownMessage } from '../../shared/chatRules';

export type Indicator = { started: number; steps: string[]; stopping: boolean; voice?: boolean };
/** What the assistant is busy with elsewhere: other conversations by id ("" for the main one) and background work. */
export type Elsewhere = { conversations: Record<string, { locked?: boolean; title?: string }>; work: Array<{ title?: string; locked?: boolean }> };
type WorkingAnswer = { conversations?: Array<{ conversation?: string | null; steps?: unknown[]; locked?: boolean; title?: string }>; work?: Elsewhere['work'] };
type Answer = { text?: string; files?: string[]; choices?: { lead?: string } | null; queued?: boolean; transcript?: string; audio_b64?: string | null };
type Outgoing = { userKey: string; request: () => Promise<unknown>; again: () => void; voice?: boolean };

const LATE_REFRESH_S = [20, 60, 120, 240];
const QUIET_REFRESH_MS = 400;

let counter = 0;
const localKey = () => `l${Date.now().toString(36)}${(++counter).toString(36)}`;
const nowSeconds = () => Date.now() / 1000;
const firstLine = (text: unknown, max: number) => String(text ?? '').split('\n')[0].slice(0, max);

/** One open conversation: its messages, sending, the working indicator and the live stream. */
export function useConversation(agentId: string, agentName: string, thread: string | null) {
  const client = useQueryClient();
  const toast = useToast();
  const { openInCode } = useSession();
  const transcript = useTranscript(agentId, thread);
  const inbox = useInbox(agentId);
  const [pending, setPending] = useState<ShownMessage[]>([]);
  const [indicator, setIndicator] = useState<Indicator | null>(null);
  const [streamWork, setStreamWork] = useState<Indicator | null>(null);
  const [streamState, setStreamState] = useState<StreamState>('closed');
  const [elsewhere, setElsewhere] = useState<Elsewhere>({ conversations: {}, work: [] });
  const inFlight = useRef(0);
  const timers = useRef<number[]>([]);
  const quietTimer = useRef<number | undefined>(undefined);
  const gone = useRef(false);

  const refreshTranscript = useCallback(() => client.invalidateQueries({ queryKey: [agentId, 'transcript', thread] }), [client, agentId, thread]);
  const refreshSoon = useCallback(() => {
    window.clearTimeout(quietTimer.current);
    quietTimer.current = window.setTimeout(() => void refreshTranscript(), QUIET_REFRESH_MS);
  }, [refreshTranscript]);

  useEffect(() => {
    gone.current = false;
    return () => {
      gone.current = true;
      timers.current.forEach((t) => window.clearTimeout(t));
      window.clearTimeout(quietTimer.current);
    };
  }, []);

  // The live stream: what the assistant is doing here, and messages that arrived another way.
  useEffect(() => {
    let wasOpen = false;
    return subscribeAgentStream({
      onState: (state) => {
        if (state === 'open' && wasOpen) {
          void refreshTranscript();
          void client.invalidateQueries({ queryKey: [agentId, 'inbox'] });
        }
        if (state === 'open') wasOpen = true;
        setStreamState(state);
      },
      onEvent: (event) => {
        const kind = String(event.kind ?? '');
        const here = (event.conversation ?? null) === thread;
        if (kind === 'agent.working') {
          const steps = Array.isArray(event.steps) ? event.steps.map(String) : [];
          const id = String(event.conversation ?? '');
          if (!here) {
            setElsewhere((e) => {
              const conversations = { ...e.conversations };
              if (steps.length > 0) conversations[id] = { locked: Boolean(event.locked), title: event.title as string | undefined };
              else delete conversations[id];
              return { ...e, conversations };
            });
          }
          if (steps.length > 0) {
            if (!here || event.locked) return;
            setStreamWork((w) => ({ started: w?.started ?? Date.now(), steps: uniqueLabels(steps), stopping: false }));
            setIndicator((i) => (i ? { ...i, steps: uniqueLabels(steps) } : i));
          } else {
            void client.invalidateQueries({ queryKey: [agentId, 'threads'] });
            if (here) {
              setStreamWork(null);
              if (inFlight.current === 0) refreshSoon();
            }
          }
        } else if (kind === 'agent.tools' && !event.job && here) {
          const labels = uniqueLabels(toolNames(event));
          setIndicator((i) => (i ? { ...i, steps: [...new Set([...i.steps, ...labels])] } : i));
        } else if ((kind === 'message.in' || kind === 'message.out') && here) {
          const channel = String(event.channel ?? '');
          if (channel !== 'web' && !channel.startsWith('web-')) refreshSoon();
        } else if (kind === 'session.rotated' && (event.thread_id ?? null) === thread && inFlight.current === 0) {
          refreshSoon();
        } else if (kind === 'web.notify' && event.text && !here) {
          toast(`${agentName}: ${firstLine(event.text, 140)}`);
        } else if (kind === 'approval.requested') {
          toast(`${agentName} needs your approval: ${firstLine(event.summary, 200) || 'see Today'}`);
        }
      },
    });
  }, [agentId, agentName, thread, client, toast, refreshTranscript, refreshSoon]);

  // What the assistant was already busy with when the conversation opened; the stream keeps it current.
  useEffect(() => {
    agentApi
      .px<WorkingAnswer>(agentId, 'working')
      .then((answer) => {
        if (gone.current) return;
        const conversations: Elsewhere['conversations'] = {};
        for (const c of answer.conversations ?? []) {
          if ((c.conversation ?? null) !== thread && (c.steps ?? []).length > 0) conversations[c.conversation ?? ''] = { locked: c.locked, title: c.title };
        }
        setElsewhere((e) => ({ conversations: { ...conversations, ...e.conversations }, work: Array.isArray(answer.work) ? answer.work : [] }));
      })
      .catch(() => undefined);
  }, [agentId, thread]);

  // Notices the assistant sent on its own count as read once they are on screen.
  const newestNotice = Math.max(0, ...(inbox.data ?? []).map((n) => Number(n.ts) || 0));
  useEffect(() => {
    if (!newestNotice || document.hidden) return;
    agentApi
      .px(agentId, 'inbox/read', { method: 'POST', body: { ts: newestNotice } })
      .then(() => client.invalidateQueries({ queryKey: [agentId, 'status'] }))
      .catch(() => undefined);
  }, [agentId, newestNotice, client]);

  const add = (m: ShownMessage) => setPending((list) => [...list, m]);
  const patch = (key: string, change: Partial<ShownMessage>) => setPending((list) => list.map((m) => (m.key === key ? { ...m, ...change } : m)));
  const remove = (...keys: string[]) => setPending((list) => list.filter((m) => !keys.includes(m.key)));

  const settle = async () => {
    inFlight.current -= 1;
    if (gone.current) return;
    if (inFlight.current > 0) {
      setIndicator({ started: Date.now(), steps: [], stopping: false });
      return;
    }
    setIndicator(null);
    await refreshTranscript();
    setPending((list) => list.filter((m) => m.role === 'system' || m.failed || m.audio));
  };

  const deliver = async ({ userKey, request, again, voice = false }: Outgoing) => {
    inFlight.current += 1;
    setIndicator((i) => i ?? { started: Date.now(), steps: [], stopping: false, voice });
    try {
      const answer = (await request()) as Answer;
      if (gone.current) return;
      if (voice) patch(userKey, { text: answer.transcript?.trim() || 'No speech detected' });
      if (answer.queued) patch(userKey, { adding: 'added' });
      else {
        add({
          key: localKey(), role: 'assistant', text: answer.choices?.lead ?? answer.text ?? '', choices: answer.choices ?? undefined,
          files: answer.files ?? [], createdAt: nowSeconds(), audio: answer.audio_b64 ?? undefined,
        });
      }
      if (answer.audio_b64) playReply(answer.audio_b64, toast);
    } catch (e) {
      if (gone.current) return;
      const error = e as { timedOut?: boolean; offline?: boolean };
      if (error.timedOut) {
        add({ key: localKey(), role: 'system', kind: 'waiting', createdAt: nowSeconds(), text: `${agentName} is taking a while on this. The reply will appear here when it’s ready.` });
        for (const s of LATE_REFRESH_S) timers.current.push(window.setTimeout(() => void refreshTranscript(), s * 1000));
      } else {
        const noteKey = localKey();
        patch(userKey, { failed: true, adding: undefined });
        const note = error.offline ? `${agentName} is offline, so this message was not delivered.` : `This message was not delivered. ${userMessage(e)}`;
        add({
          key: noteKey, role: 'system', kind: 'error', text: note, createdAt: nowSeconds(),
          retry: () => {
            remove(userKey, noteKey);
            again();
          },
        });
      }
    } finally {
      await settle();
    }
  };

  const threadField = (): Record<string, string> => (thread ? { thread_id: thread } : {});
  const addingMark = () => (inFlight.current > 0 || streamWork !== null ? 'adding' as const : undefined);

  const send = async (typed: string, files: File[], view?: unknown, chosen: ChosenFile[] = []) => {
    const trimmed = typed.trim();
    if (!trimmed && files.length === 0 && chosen.length === 0) return;
    const task = files.length === 0 ? codeCommand(trimmed) : null;
    if (task !== null) {
      openInCode({ prompt: task, hints: codeHints(task), from: 'you' });
      return;
    }
    const shown = trimmed || filesOnlyText(files.map((f) => f.name), chosen.length);
    // The chosen files travel as a closing block the person never sees; the transcript hides it too.
    const text = shown + chosenBlock(chosen);
    const key = localKey();
    add({ key, role: 'user', text: shown, chosen: chosen.length, createdAt: nowSeconds(), localFiles: files.map((f) => f.name), adding: addingMark() });
    await deliver({
      userKey: key,
      again: () => void send(shown, files, view, chosen),
      request: () => (files.length > 0
        ? uploadToAssistant(agentId, 'chat/upload', {
          fields: { text, channel: 'web', ...threadField(), ...(view ? { view: JSON.stringify(view) } : {}) },
          files,
        })
        : agentApi.sendText(agentId, text, thread ?? undefined, view)),
    });
  };

  const sendVoice = async (recording: File) => {
    const key = localKey();
    add({ key, role: 'user', text: 'Voice', voice: true, createdAt: nowSeconds(), adding: addingMark() });
    await deliver({
      userKey: key,
      voice: true,
      again: () => void sendVoice(recording),
      request: () => uploadToAssistant(agentId, 'voice/chat', {
        fields: threadField(), files: [recording], field: 'audio', timeoutMs: 130_000,
      }),
    });
  };

  const answerChoice = async (choiceId: string, option: string, quantity: number | undefined, summary: string) => {
    const key = localKey();
    add({ key, role: 'user', text: summary, createdAt: nowSeconds() });
    inFlight.current += 1;
    setIndicator((i) => i ?? { started: Date.now(), steps: [], stopping: false });
    try {
      const answer = (await agentApi.px(agentId, 'chat', {
        method: 'POST', timeoutMs: 130_000,
        body: { text: summary, channel: 'web', ...(thread ? { thread_id: thread } : {}), choice: { id: choiceId, option, ...(quantity ? { quantity } : {}) } },
      })) as Answer;
      add({ key: localKey(), role: 'assistant', text: answer.text ?? '', files: answer.files ?? [], createdAt: nowSeconds() });
      return true;
    } catch (e) {
      remove(key);
      if ((e as { status?: number }).status === 409) void refreshTranscript();
      toast(userMessage(e), 'err');
      return false;
    } finally {
      await settle();
    }
  };

  const stop = async () => {
    setIndicator((i) => (i ? { ...i, stopping: true } : i));
    try {
      await agentApi.stopReply(agentId, thread ?? undefined);
    } catch (e) {
      toast(`Couldn’t stop it: ${userMessage(e)}`, 'err');
      setIndicator((i) => (i ? { ...i, stopping: false } : i));
    }
  };

  const addNote = (text: string) => add({ key: localKey(), role: 'system', kind: 'note', text, createdAt: nowSeconds() });

  const messages = visibleMessages(
    (transcript.data ?? []).map(fromTranscript),
    fromInbox(inbox.data ?? [], thread),
    pending,
  );
  const shownIndicator = indicator ?? streamWork;
  return {
    transcript, messages, indicator: shownIndicator, streamState, elsewhere, replying: shownIndicator !== null,
    send, sendVoice, answerChoice, stop, addNote, refreshTranscript,
  };
}
