import { hasNativeBridge, invokeQuietly } from '../bridge/channel';

/** Inside the desktop shell, links that would leave the interface open in the person's browser. */
export function installOutsideLinks(): void {
  document.addEventListener('click', (e) => {
    if (!hasNativeBridge() || e.defaultPrevented || e.button !== 0 || e.metaKey || e.ctrlKey || e.shiftKey || e.altKey) return;
    const link = (e.target as Element | null)?.closest?.('a[href]') as HTMLAnchorElement | null;
    if (!link || (link.protocol !== 'http:' && link.protocol !== 'https:')) return;
    if (link.target !== '_blank' && link.origin === window.location.origin) return;
    e.preventDefault();
    invokeQuietly('open_link', { url: link.href });
  });
}
