import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';
import { describe, expect, it } from 'vitest';

// Words that only make sense on a Mac. The Linux build shows Linux places and keys instead.
const MAC_ONLY = [/⌘/, /brew /, /System Settings/, /on your Mac/, /\b(this|This|another|their) Mac\b/, /Google Chrome/];

// Texts that describe what only a Mac has and that this build never shows: Messages reports
// itself unsupported here, so its permission sentences stay as the Mac app words them.
const MAC_BEHAVIOUR = [
  'Vorn needs Full Disk Access to read Messages: System Settings → Privacy & Security → Full Disk Access',
  "Vorn isn't allowed to control Messages: System Settings → Privacy & Security → Automation",
];

const root = new URL('../..', import.meta.url).pathname;

function sources(folder: string, out: string[] = []): string[] {
  for (const name of readdirSync(folder)) {
    const path = join(folder, name);
    if (statSync(path).isDirectory()) sources(path, out);
    else if (/\.(tsx?|cpp|hpp)$/.test(name) && !/\.test\.tsx?$/.test(name)) out.push(path);
  }
  return out;
}

describe('Linux wording', () => {
  it('shows no Mac-only words in the interface or in the native sentences', () => {
    const found: string[] = [];
    for (const file of [...sources(join(root, 'ui/src')), ...sources(join(root, 'src'))]) {
      readFileSync(file, 'utf8').split('\n').forEach((line, index) => {
        if (MAC_BEHAVIOUR.some((text) => line.includes(text))) return;
        if (MAC_ONLY.some((word) => word.test(line))) found.push(`${relative(root, file)}:${index + 1}: ${line.trim()}`);
      });
    }
    expect(found).toEqual([]);
  });
});
