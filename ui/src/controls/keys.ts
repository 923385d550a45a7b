type KeyLike = { key: string; keyCode?: number };

/**
 * The key's name as a handler should compare it. WebKitGTK reports Shift+Tab as key "Unidentified"
 * (GDK's ISO_Left_Tab) while its key code stays 9, so Tab is also known by its code.
 */
export function keyName(e: KeyLike): string {
  return e.keyCode === 9 ? 'Tab' : e.key;
}
