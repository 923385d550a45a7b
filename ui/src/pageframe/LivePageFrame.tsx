import { useEffect, useRef, useState } from 'react';
import { takeFrameAddress } from './frameAddress';
import { currentTheme, FRAME_START_HEIGHT, frameHeight, READY_WITHIN_MS, STANDARD_LAYOUT } from './frameRules';

export type FramePage = { html: string; data: unknown; untrusted: boolean };
type Props = { page: FramePage; label: string; onBroken: (broken: boolean) => void; reloadKey: number };

const darkQuery = () => window.matchMedia('(prefers-color-scheme: dark)');
const themeNow = () => currentTheme(document.documentElement, darkQuery().matches);

/**
 * One live page, drawn by the frame document in a sandboxed child of its own. Nothing of the page runs
 * here: the interface only posts the layout and the data, and listens to its own frame window, whose
 * origin is opaque.
 */
export function LivePageFrame({ page, label, onBroken, reloadKey }: Props) {
  const frame = useRef<HTMLIFrameElement>(null);
  const [address, setAddress] = useState<string | null>(null);
  const [height, setHeight] = useState<number | null>(null);
  const ready = useRef(false);
  const sent = useRef<{ html: string; untrusted: boolean } | null>(null);
  const latest = useRef(page);
  latest.current = page;

  useEffect(() => {
    let gone = false;
    let release: (() => void) | null = null;
    void takeFrameAddress().then((taken) => {
      if (gone) taken.release();
      else {
        release = taken.release;
        setAddress(taken.address);
      }
    });
    return () => {
      gone = true;
      release?.();
    };
  }, []);

  const post = (message: unknown) => frame.current?.contentWindow?.postMessage(message, '*');
  const sendPage = () => {
    const p = latest.current;
    // A page made with outside content in view never gets its own layout run.
    const html = p.untrusted ? STANDARD_LAYOUT : p.html;
    sent.current = { html: p.html, untrusted: p.untrusted };
    post({ type: 'page', html, data: p.data, theme: themeNow(), outside: p.untrusted });
  };

  useEffect(() => {
    ready.current = false;
    sent.current = null;
    setHeight(null);
    onBroken(false);
    const onMessage = (event: MessageEvent) => {
      if (!frame.current || event.source !== frame.current.contentWindow) return;
      const message = event.data as { type?: string; height?: unknown } | null;
      if (!message || typeof message !== 'object') return;
      if (message.type === 'frame-ready') {
        ready.current = true;
        onBroken(false);
        sendPage();
      } else if (message.type === 'page-height') setHeight(frameHeight(message.height));
    };
    window.addEventListener('message', onMessage);
    const late = window.setTimeout(() => !ready.current && onBroken(true), READY_WITHIN_MS);
    return () => {
      window.removeEventListener('message', onMessage);
      window.clearTimeout(late);
    };
    // The page itself is read through `latest`; only a new frame starts this over.
  }, [address, reloadKey]);

  // A new version: the layout is resent only when it or its trust changed, else only the data.
  useEffect(() => {
    if (!ready.current || !sent.current) return;
    if (sent.current.html !== page.html || sent.current.untrusted !== page.untrusted) sendPage();
    else post({ type: 'page-data', data: page.data });
  }, [page.html, page.untrusted, page.data]);

  useEffect(() => {
    const media = darkQuery();
    const tell = () => ready.current && post({ type: 'page-theme', theme: themeNow() });
    const watch = new MutationObserver(tell);
    watch.observe(document.documentElement, { attributes: true, attributeFilter: ['data-theme'] });
    media.addEventListener('change', tell);
    return () => {
      watch.disconnect();
      media.removeEventListener('change', tell);
    };
  }, []);

  if (!address) return null;
  return (
    <iframe
      key={reloadKey}
      ref={frame}
      className="live-page-frame"
      src={address}
      title={label}
      sandbox="allow-scripts"
      referrerPolicy="no-referrer"
      style={{ height: height ?? FRAME_START_HEIGHT, visibility: height === null ? 'hidden' : 'visible' }}
    />
  );
}
