import { useEffect, useLayoutEffect, useRef, useState, type RefObject } from 'react';
import {
  clickCount, fitSize, keyInput, POINTER_BUTTONS, pointerToView, textInputs, wheelPixels, type Size,
} from '../../shared/handoverRules';
import type { InputMessage } from './useLiveView';

const MOVE_GAP_MS = 80;
const WHEEL_GAP_MS = 60;
const TAP_SLOP_PX = 8;

type Props = {
  view: Size;
  showing: 'video' | 'canvas';
  visible: boolean;
  video: RefObject<HTMLVideoElement | null>;
  canvas: RefObject<HTMLCanvasElement | null>;
  send: (m: InputMessage) => void;
  onFocusChange: (focused: boolean) => void;
};

/**
 * The live picture and the hidden typing area behind it: pointer, wheel, touch, keys, typing and
 * pasting become input messages in the browser page's own pixels.
 */
export function LivePicture({ view, showing, visible, video, canvas, send, onFocusChange }: Props) {
  const area = useRef<HTMLDivElement>(null);
  const typing = useRef<HTMLTextAreaElement>(null);
  const [shown, setShown] = useState<Size>({ width: 0, height: 0 });
  const sendRef = useRef(send);
  sendRef.current = send;
  const viewRef = useRef(view);
  viewRef.current = view;

  useLayoutEffect(() => {
    const el = area.current;
    if (!el) return;
    const fit = () => setShown(fitSize(viewRef.current, { width: el.clientWidth, height: el.clientHeight }));
    fit();
    const watch = new ResizeObserver(fit);
    watch.observe(el);
    return () => watch.disconnect();
  }, [view.width, view.height]);

  const target = () => (showing === 'video' ? video.current : canvas.current);
  const at = (clientX: number, clientY: number) => {
    const el = target();
    if (!el) return null;
    const r = el.getBoundingClientRect();
    return pointerToView(clientX - r.left, clientY - r.top, { width: r.width, height: r.height }, viewRef.current);
  };

  // Moves and wheel turns are gathered and sent at a steady pace, carrying the latest position.
  const pace = useRef({ moveAt: 0, moveTimer: 0, move: null as { x: number; y: number } | null, wheelTimer: 0, dx: 0, dy: 0, last: { x: 0, y: 0 } });
  const sendMove = () => {
    const p = pace.current;
    p.moveTimer = 0;
    if (!p.move) return;
    p.moveAt = Date.now();
    sendRef.current({ type: 'mouse', action: 'move', ...p.move, button: 'left', count: 0 });
    p.move = null;
  };
  const queueWheel = (dx: number, dy: number) => {
    const p = pace.current;
    p.dx += dx;
    p.dy += dy;
    if (p.wheelTimer) return;
    p.wheelTimer = window.setTimeout(() => {
      p.wheelTimer = 0;
      const [x, y] = [Math.round(p.dx), Math.round(p.dy)];
      p.dx = p.dy = 0;
      if (x || y) sendRef.current({ type: 'wheel', ...p.last, dx: x, dy: y });
    }, WHEEL_GAP_MS);
  };
  useEffect(() => () => {
    window.clearTimeout(pace.current.moveTimer);
    window.clearTimeout(pace.current.wheelTimer);
  }, []);

  // The page must not scroll under the picture, so the wheel is taken with a listener that may prevent it.
  useEffect(() => {
    const el = area.current;
    if (!el) return;
    const onWheel = (e: WheelEvent) => {
      e.preventDefault();
      const point = at(e.clientX, e.clientY);
      if (!point) return;
      pace.current.last = point;
      queueWheel(wheelPixels(e.deltaX, e.deltaMode), wheelPixels(e.deltaY, e.deltaMode));
    };
    el.addEventListener('wheel', onWheel, { passive: false });
    return () => el.removeEventListener('wheel', onWheel);
  });

  const touch = useRef<{ id: number; x: number; y: number; lastX: number; lastY: number; dragged: boolean } | null>(null);

  const onPointerDown = (e: React.PointerEvent) => {
    const point = at(e.clientX, e.clientY);
    typing.current?.focus({ preventScroll: true });
    if (!point) return;
    pace.current.last = point;
    e.preventDefault();
    (e.target as Element).setPointerCapture?.(e.pointerId);
    if (e.pointerType === 'touch') {
      touch.current = { id: e.pointerId, x: e.clientX, y: e.clientY, lastX: e.clientX, lastY: e.clientY, dragged: false };
      return;
    }
    send({ type: 'mouse', action: 'down', ...point, button: POINTER_BUTTONS[e.button] ?? 'left', count: clickCount(e.detail) });
  };
  const onPointerMove = (e: React.PointerEvent) => {
    const point = at(e.clientX, e.clientY);
    if (!point) return;
    pace.current.last = point;
    const t = touch.current;
    if (e.pointerType === 'touch' && t && t.id === e.pointerId) {
      if (Math.hypot(e.clientX - t.x, e.clientY - t.y) >= TAP_SLOP_PX) t.dragged = true;
      if (t.dragged) {
        const r = target()!.getBoundingClientRect();
        const scale = r.width > 0 ? viewRef.current.width / r.width : 1;
        queueWheel((t.lastX - e.clientX) * scale, (t.lastY - e.clientY) * scale);
      }
      t.lastX = e.clientX;
      t.lastY = e.clientY;
      return;
    }
    const p = pace.current;
    p.move = point;
    if (p.moveTimer) return;
    const wait = Math.max(0, MOVE_GAP_MS - (Date.now() - p.moveAt));
    p.moveTimer = window.setTimeout(sendMove, wait);
  };
  const onPointerUp = (e: React.PointerEvent) => {
    const point = at(e.clientX, e.clientY);
    const t = touch.current;
    if (e.pointerType === 'touch' && t && t.id === e.pointerId) {
      touch.current = null;
      if (!t.dragged && point) send({ type: 'mouse', action: 'click', ...point, button: 'left', count: 1 });
      return;
    }
    if (point) send({ type: 'mouse', action: 'up', ...point, button: POINTER_BUTTONS[e.button] ?? 'left', count: clickCount(e.detail) });
  };

  const typeOut = () => {
    const el = typing.current;
    if (!el || !el.value) return;
    for (const m of textInputs(el.value)) send(m);
    el.value = '';
  };
  const onKeyDown = (e: React.KeyboardEvent<HTMLTextAreaElement>) => {
    const key = keyInput({ ...e, isComposing: e.nativeEvent.isComposing });
    if (!key) return;
    e.preventDefault();
    typeOut();
    send(key);
  };
  const onPaste = (e: React.ClipboardEvent) => {
    e.preventDefault();
    for (const m of textInputs(e.clipboardData.getData('text/plain'))) send(m);
  };

  const size = { width: shown.width, height: shown.height };
  const handlers = { onPointerDown, onPointerMove, onPointerUp, onContextMenu: (e: React.MouseEvent) => e.preventDefault() };
  return (
    <div ref={area} className="live-area">
      <video ref={video} className="live-picture" muted autoPlay playsInline hidden={!visible || showing !== 'video'} style={size} {...handlers}
        aria-label="The page in the browser" />
      <canvas ref={canvas} className="live-picture" hidden={!visible || showing !== 'canvas'} style={size} {...handlers}
        aria-label="The page in the browser" role="img" />
      <textarea ref={typing} className="live-typing" aria-label="Typing for the page" autoComplete="off" spellCheck={false}
        onFocus={() => onFocusChange(true)} onBlur={() => onFocusChange(false)} onKeyDown={onKeyDown} onPaste={onPaste}
        onInput={(e) => !(e.nativeEvent as InputEvent).isComposing && typeOut()} onCompositionEnd={typeOut} />
    </div>
  );
}
