// Links in service Markdown may only lead to the web or to mail; anything else loses its address.
const ALLOWED = new Set(['http:', 'https:', 'mailto:']);

export function safeUrl(url: string): string {
  try {
    return ALLOWED.has(new URL(url).protocol) ? url : '';
  } catch {
    return ''; // relative or malformed addresses would resolve against the interface itself
  }
}
