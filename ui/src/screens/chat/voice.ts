// Voice notes: recording with the browser's media recorder, and playing a spoken reply.
import { useEffect, useRef, useState } from 'react';
import { useTicking } from '../../controls/useTicking';

export const MICROPHONE_REFUSED = 'Vorn can’t use the microphone. Check that one is connected and that your desktop’s sound settings let apps use it.';
const MIN_BYTES = 1000;

/** The file name a recording goes by, from its type. */
export function voiceFileName(type: string): string {
  const t = type.toLowerCase();
  if (t.includes('mp4') || t.includes('m4a') || t.includes('aac')) return 'voice.m4a';
  if (t.includes('ogg')) return 'voice.ogg';
  return 'voice.webm';
}

/** "m:ss" of a recording's length. */
export const recordingClock = (ms: number) => {
  const s = Math.floor(ms / 1000);
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
};

type Recording = { recorder: MediaRecorder; started: number; keep: boolean };

/** Starts, stops and cancels one recording; a stopped recording of more than 1,000 bytes is handed on. */
export function useRecorder(onRecorded: (file: File) => void, onRefused: (text: string) => void) {
  const current = useRef<Recording | null>(null);
  const [started, setStarted] = useState<number | null>(null);
  const elapsed = useTicking(started, 250, { whileUnfocused: true });
  useEffect(() => () => finish(false), []);

  function finish(keep: boolean) {
    const r = current.current;
    if (!r) return;
    r.keep = keep;
    current.current = null;
    setStarted(null);
    if (r.recorder.state !== 'inactive') r.recorder.stop();
  }

  const start = async () => {
    let stream: MediaStream;
    try {
      stream = await navigator.mediaDevices.getUserMedia({ audio: true });
    } catch {
      onRefused(MICROPHONE_REFUSED);
      return;
    }
    const recorder = new MediaRecorder(stream);
    const chunks: Blob[] = [];
    const recording: Recording = { recorder, started: Date.now(), keep: false };
    recorder.ondataavailable = (e) => chunks.push(e.data);
    recorder.onstop = () => {
      stream.getTracks().forEach((t) => t.stop());
      const type = recorder.mimeType || 'audio/webm';
      const blob = new Blob(chunks, { type });
      if (recording.keep && blob.size > MIN_BYTES) onRecorded(new File([blob], voiceFileName(type), { type }));
    };
    recorder.start();
    current.current = recording;
    setStarted(recording.started);
  };

  return {
    recording: started !== null,
    elapsed,
    toggle: () => (current.current ? finish(true) : void start()),
    cancel: () => finish(false),
  };
}

function base64Blob(b64: string, type: string): Blob {
  const binary = atob(b64);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return new Blob([bytes], { type });
}

/** Plays a spoken reply; a refused start asks the person to press play, a broken file says so. */
export function playReply(b64: string, toast: (text: string, kind?: 'info' | 'ok' | 'err') => void): void {
  const address = URL.createObjectURL(base64Blob(b64, 'audio/mpeg'));
  const audio = new Audio(address);
  const release = () => URL.revokeObjectURL(address);
  audio.onended = release;
  audio.onerror = () => {
    release();
    toast('This reply couldn’t be played.', 'err');
  };
  audio.play().catch((e: unknown) => {
    if ((e as { name?: string }).name === 'NotAllowedError') toast('Press “Play reply” to listen.');
  });
}
