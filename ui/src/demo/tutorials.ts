// The tutorials' manifest and posters, drawn here so the demo never reaches the network.
type Args = Record<string, unknown>;

const TUTORIALS: Array<[string, number, string, string, string[]]> = [
  ['welcome', 95, 'Welcome and home', 'What you see first', ['Home shows what needs you today.', 'Everything else is one click away.']],
  ['talking', 120, 'Talking to your assistant', 'Ask in your own words', ['Write or speak; side conversations keep topics apart.']],
  ['approvals', 80, 'Approvals', 'Nothing leaves without your yes', ['Anything sent in your name waits for you first.']],
  ['work', 110, 'Work and promises', 'What is being done, and what was promised', ['Work runs in the background; promises are tracked.']],
  ['accounts', 90, 'Connecting accounts', 'Email, calendar and files', ['Connect an account once; your assistant reads what it needs.']],
  ['phone', 100, 'Your phone and calls', 'Messages and calls on the go', ['Pair WhatsApp or Telegram, and set a call PIN.']],
  ['memory', 105, 'Memory and businesses', 'What your assistant remembers', ['Memories can be read, changed or forgotten.']],
  ['reminders', 75, 'Reminders and routines', 'Things that happen on time', ['Routines run on a schedule; reminders once.']],
  ['settings', 115, 'Settings, security and data', 'Keeping your account safe', ['Turn on two-step sign-in and review your devices.']],
];
const HUES = [350, 20, 45, 90, 150, 190, 220, 260, 300];

const toBase64 = (text: string) => btoa(String.fromCharCode(...new TextEncoder().encode(text)));
const escape = (text: string) => text.replace(/&/g, '&amp;').replace(/</g, '&lt;');

function manifest() {
  return {
    tutorials: TUTORIALS.map(([id, seconds, title, subtitle, transcript], i) => ({
      id, seconds, title, subtitle, transcript, num: String(i + 1).padStart(2, '0'),
      video: `tutorials/${id}.mp4`, poster: `tutorials/${id}.jpg`, captions: `tutorials/${id}.vtt`,
    })),
  };
}

function poster(index: number): string {
  const [, , title] = TUTORIALS[index];
  const hue = HUES[index];
  return `<svg xmlns="http://www.w3.org/2000/svg" width="1280" height="720" viewBox="0 0 1280 720">`
    + `<defs><linearGradient id="g" x1="0" y1="0" x2="1" y2="1"><stop offset="0" stop-color="hsl(${hue},60%,45%)"/>`
    + `<stop offset="1" stop-color="hsl(${(hue + 40) % 360},55%,22%)"/></linearGradient></defs>`
    + `<rect width="1280" height="720" fill="url(#g)"/>`
    + `<text x="80" y="330" font-size="120" font-family="sans-serif" fill="#fff" opacity="0.6">${String(index + 1).padStart(2, '0')}</text>`
    + `<text x="80" y="450" font-size="64" font-family="sans-serif" fill="#fff">${escape(title)}</text></svg>`;
}

export const tutorialCommands: Record<string, (args: Args) => unknown> = {
  tutorial_file: ({ name }) => {
    if (name === 'manifest.json') return { mime: 'application/json', data_b64: toBase64(JSON.stringify(manifest())) };
    const index = TUTORIALS.findIndex(([id]) => name === `tutorials/${id}.jpg` || name === `${id}.jpg`);
    if (index >= 0) return { mime: 'image/svg+xml', data_b64: toBase64(poster(index)) };
    throw 'Tutorials play in the app';
  },
};
