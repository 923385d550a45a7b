// The cloud browser's live view: a WebRTC video with an input channel when it connects, else a stream
// of pictures with inputs sent as requests. Everything asynchronous checks the view is still open.
import { useEffect, useRef, useState, type RefObject } from 'react';
import { isDemoMode } from '../../bridge/demoMode';
import { ServiceError, userMessage } from '../../bridge/errors';
import { agentApi, invokeComputerCommand, listenBackendEvent, portalRequest } from '../../bridge/portal';
import { endFromState, refusalOf, type Ending, type Handover } from '../../shared/handoverRules';

export type LiveFrame = { width: number; height: number; url: string; title: string };
export type Transport = 'rtc' | 'stream' | null;
export type Connection = 'connecting' | 'open' | 'closed';
export type InputMessage = Record<string, unknown> & { type: string };

type Hooks = {
  end: (e: Ending) => void;
  merge: (members: Partial<Handover>) => void;
  refreshList: () => void;
  toast: (text: string) => void;
};

const RTC_LIMIT_MS = 8_000;
const GATHER_MS = 2_500;
const DISCONNECT_GRACE_MS = 4_000;
const ACK_WAIT_MS = 3_000;
const NOTICE_MS = 6_000;
const TOAST_GAP_MS = 5_000;

const statusOf = (e: unknown) => (e instanceof ServiceError ? e.status : (e as { status?: number } | null)?.status);
const detailOf = (e: unknown) => (e instanceof ServiceError ? e.detail : userMessage(e));

function timeout<T>(ms: number, work: Promise<T>): Promise<T> {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('timed out')), ms);
    work.then(resolve, reject).finally(() => clearTimeout(timer));
  });
}

function gathered(pc: RTCPeerConnection): Promise<void> {
  if (pc.iceGatheringState === 'complete') return Promise.resolve();
  return new Promise((resolve) => {
    const timer = setTimeout(resolve, GATHER_MS);
    pc.addEventListener('icegatheringstatechange', () => {
      if (pc.iceGatheringState === 'complete') {
        clearTimeout(timer);
        resolve();
      }
    });
  });
}

function videoSized(video: HTMLVideoElement): Promise<void> {
  if (video.videoWidth > 0) return Promise.resolve();
  return new Promise((resolve) => {
    const check = () => video.videoWidth > 0 && (video.removeEventListener('resize', check), video.removeEventListener('loadedmetadata', check), resolve());
    video.addEventListener('resize', check);
    video.addEventListener('loadedmetadata', check);
  });
}

function decodeFrame(base64: string): Promise<ImageBitmap> {
  const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
  return createImageBitmap(new Blob([bytes], { type: 'image/jpeg' }));
}

/**
 * Runs the live view of one hand-over for as long as the component lives. Returns what the page
 * shows and `send`/`flush` for the person's inputs.
 */
export function useLiveView(agentId: string, sid: string, video: RefObject<HTMLVideoElement | null>, canvas: RefObject<HTMLCanvasElement | null>, hooks: Hooks) {
  const [frame, setFrame] = useState<LiveFrame | null>(null);
  const [transport, setTransport] = useState<Transport>(null);
  const [connection, setConnection] = useState<Connection>('connecting');
  const [notice, setNotice] = useState<string | null>(null);
  const hooksRef = useRef(hooks);
  hooksRef.current = hooks;
  const api = useRef<{ send: (m: InputMessage) => void; flush: () => Promise<void> }>({ send: () => undefined, flush: async () => undefined });

  useEffect(() => {
    let open = true;
    let pc: RTCPeerConnection | null = null;
    let channel: RTCDataChannel | null = null;
    let streaming = false;
    let n = 0;
    let acked = 0;
    let chain: Promise<unknown> = Promise.resolve();
    let lastToast = 0;
    let arrivals = 0;
    let drawn = 0;
    let noticeTimer = 0;
    let graceTimer = 0;
    const unlisten: Array<() => void> = [];

    const end = (e: Ending) => {
      if (open) hooksRef.current.end(e);
    };
    const refused = (failure: unknown): boolean => {
      const kind = refusalOf(statusOf(failure));
      if (kind === 'refused') end({ reason: 'refused', detail: detailOf(failure) });
      else if (kind === 'gone') end({ reason: 'gone' });
      return kind !== 'show';
    };
    const inputFailed = (failure: unknown) => {
      if (!open || refused(failure)) return;
      if (Date.now() - lastToast < TOAST_GAP_MS) return;
      lastToast = Date.now();
      hooksRef.current.toast(userMessage(failure));
    };
    const updateView = (v: Partial<LiveFrame>) =>
      setFrame((f) => ({
        width: Number(v.width) || f?.width || 1280, height: Number(v.height) || f?.height || 900,
        url: typeof v.url === 'string' ? v.url : f?.url ?? '', title: typeof v.title === 'string' ? v.title : f?.title ?? '',
      }));
    const showNotice = (text: unknown) => {
      const t = [...String(text ?? '').trim()].slice(0, 200).join('');
      if (!t) return;
      setNotice(t);
      window.clearTimeout(noticeTimer);
      noticeTimer = window.setTimeout(() => open && setNotice(null), NOTICE_MS);
    };
    const onState = (state: unknown, members: Record<string, unknown>) => {
      if (state === 'handed') {
        const { type: _t, state: _s, ...rest } = members;
        hooksRef.current.merge(rest as Partial<Handover>);
        return;
      }
      end({ reason: endFromState(state) });
      hooksRef.current.refreshList();
    };

    const closeRtc = () => {
      window.clearTimeout(graceTimer);
      channel = null;
      pc?.close();
      pc = null;
      if (video.current) video.current.srcObject = null;
    };

    const drawFrame = async (event: Record<string, unknown>) => {
      const number = ++arrivals;
      updateView(event as Partial<LiveFrame>);
      let picture: ImageBitmap;
      try {
        picture = await decodeFrame(String(event.frame ?? ''));
      } catch {
        return; // Not a picture: nothing to draw, the view's size and address still count.
      }
      const target = canvas.current;
      if (!open || number < drawn || !target) return picture.close();
      drawn = number;
      target.width = Number(event.width) || picture.width;
      target.height = Number(event.height) || picture.height;
      target.getContext('2d')?.drawImage(picture, 0, 0, target.width, target.height);
      picture.close();
    };

    const startStream = async () => {
      if (!open || streaming) return;
      streaming = true;
      setTransport('stream');
      setConnection('connecting');
      const mine = (p: unknown) => {
        const x = p as { agent_id?: string; sid?: string } | null;
        return x?.agent_id === agentId && x?.sid === sid;
      };
      const live = await listenBackendEvent('browser-live', (payload) => {
        if (!open || !mine(payload)) return;
        const event = ((payload as { event?: unknown }).event ?? {}) as Record<string, unknown>;
        if (event.type === 'frame') void drawFrame(event);
        else if (event.type === 'view') updateView(event as Partial<LiveFrame>);
        else if (event.type === 'state') onState(event.state, event);
        else if (event.type === 'notice') showNotice(event.text);
      });
      const state = await listenBackendEvent('browser-live-state', (payload) => {
        if (!open || !mine(payload)) return;
        const { state: s, detail } = payload as { state?: string; detail?: string | null };
        if (s === 'gone' || s === 'refused') end({ reason: s, detail: detail ?? undefined });
        else if (s === 'open' || s === 'connecting' || s === 'closed') setConnection(s);
      });
      if (!open) return void (live(), state());
      unlisten.push(live, state);
      try {
        // In the demo this reaches the demo's own live view, whatever window the interface runs in.
        await invokeComputerCommand('browser_live_open', { agentId, sid });
      } catch (failure) {
        end({ reason: 'gone', detail: userMessage(failure) });
      }
    };

    const dropRtc = () => {
      if (!open || !pc) return;
      closeRtc();
      void startStream();
    };

    const connectRtc = async (): Promise<boolean> => {
      const peer = new RTCPeerConnection();
      let ok = false;
      try {
        await timeout(RTC_LIMIT_MS, (async () => {
          const ice = await portalRequest<{ iceServers?: RTCIceServer[] }>(`/agents/${encodeURIComponent(agentId)}/browser/${encodeURIComponent(sid)}/ice`, { timeoutMs: 10_000 });
          peer.setConfiguration({ iceServers: Array.isArray(ice?.iceServers) ? ice.iceServers : [] });
          peer.addTransceiver('video', { direction: 'recvonly' });
          const dc = peer.createDataChannel('input', { ordered: true });
          peer.ontrack = (e) => {
            if (video.current) video.current.srcObject = e.streams[0] ?? new MediaStream([e.track]);
          };
          await peer.setLocalDescription(await peer.createOffer());
          await gathered(peer);
          const answer = await agentApi.px<RTCSessionDescriptionInit>(agentId, `browser/live/${encodeURIComponent(sid)}/rtc`, {
            method: 'POST', body: { sdp: peer.localDescription?.sdp ?? '', type: 'offer' },
          });
          await peer.setRemoteDescription(answer);
          if (!video.current) throw new Error('no video');
          await videoSized(video.current);
          if (!open) throw new Error('left');
          pc = peer;
          channel = dc;
          ok = true;
        })());
      } catch (failure) {
        if (!ok) peer.close();
        const kind = refusalOf(statusOf(failure));
        if (kind === 'refused' || kind === 'gone') {
          refused(failure);
          return true;
        }
        return false;
      }
      const v = video.current!;
      updateView({ width: v.videoWidth, height: v.videoHeight });
      channel!.onmessage = (m) => {
        let msg: Record<string, unknown>;
        try {
          msg = JSON.parse(String(m.data));
        } catch {
          return;
        }
        if (msg.type === 'ack') {
          acked = Math.max(acked, Number(msg.n) || 0);
          if (msg.status != null) refused({ status: Number(msg.status), detail: msg.error });
        } else if (msg.type === 'state') {
          if (msg.state === 'replaced') dropRtc();
        } else if (msg.type === 'notice') showNotice(msg.text);
        else if (msg.type === 'view') updateView(msg as Partial<LiveFrame>);
      };
      channel!.onclose = dropRtc;
      peer.onconnectionstatechange = () => {
        const s = peer.connectionState;
        if (s === 'failed' || s === 'closed') dropRtc();
        else if (s === 'disconnected') graceTimer = window.setTimeout(dropRtc, DISCONNECT_GRACE_MS);
        else if (s === 'connected') window.clearTimeout(graceTimer);
      };
      setTransport('rtc');
      setConnection('open');
      return true;
    };

    api.current = {
      send: (message) => {
        if (!open) return;
        if (channel && channel.readyState === 'open') {
          channel.send(JSON.stringify({ ...message, n: ++n }));
          return;
        }
        chain = chain.then(() =>
          agentApi.px(agentId, `browser/live/${encodeURIComponent(sid)}/input`, { method: 'POST', body: message, timeoutMs: 15_000 }).catch(inputFailed),
        );
      },
      flush: async () => {
        await chain;
        const started = Date.now();
        while (channel && acked < n && Date.now() - started < ACK_WAIT_MS) await new Promise((r) => setTimeout(r, 25));
      },
    };

    (async () => {
      // The demo's browser is drawn as pictures; it has no video to connect to.
      const rtc = !isDemoMode() && typeof RTCPeerConnection === 'function' && (await connectRtc());
      if (!rtc) await startStream();
    })();

    return () => {
      open = false;
      window.clearTimeout(noticeTimer);
      closeRtc();
      unlisten.forEach((stop) => stop());
      if (streaming) invokeComputerCommand('browser_live_close', { sid }).catch(() => undefined);
    };
  }, [agentId, sid, video, canvas]);

  return { frame, transport, connection, notice, send: (m: InputMessage) => api.current.send(m), flush: () => api.current.flush() };
}
