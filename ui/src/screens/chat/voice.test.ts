import { describe, expect, it } from 'vitest';
import { visibleMessages, type ShownMessage } from '../../shared/chatRules';
import { recordingClock, voiceFileName } from './voice';

describe('voice notes', () => {
  it.each([['audio/webm;codecs=opus', 'voice.webm'], ['audio/ogg', 'voice.ogg'], ['audio/mp4', 'voice.m4a'], ['', 'voice.webm']])('%s → %s', (type, name) =>
    expect(voiceFileName(type)).toBe(name),
  );

  it.each([[0, '0:00'], [59_900, '0:59'], [61_000, '1:01'], [600_000, '10:00']])('%i ms → %s', (ms, shown) => expect(recordingClock(ms)).toBe(shown));

  it('hands a spoken reply’s audio to the stored reply with the same text', () => {
    const stored: ShownMessage = { key: 'm1', role: 'assistant', text: 'Thursday is free', createdAt: 10 };
    const spoken: ShownMessage = { key: 'l1', role: 'assistant', text: 'Thursday is free', audio: 'AAAA', createdAt: 11 };
    expect(visibleMessages([stored], [], [spoken])).toEqual([{ ...stored, audio: 'AAAA' }]);
    expect(visibleMessages([{ ...stored, text: 'other' }], [], [spoken]).map((m) => m.key)).toEqual(['m1', 'l1']);
  });
});
