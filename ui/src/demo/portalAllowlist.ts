// The portal paths the real application lets the interface call, read from the same table the
// native request gate is built from. The demo refuses what the application would refuse, so a
// badly encoded path cannot work in the demo and then fail for real.
import table from '../../../config/portal-allowlist.json';

export const PORTAL_REFUSAL = table.refusal;

type SegmentRule = (segment: string) => boolean;

const SAFE_ID = /^[A-Za-z0-9._-]{1,80}$/;
const BROWSER_ID = /^brw_[0-9a-f]{12}$/;
const CLASSES: Record<string, SegmentRule> = {
  id: (s) => SAFE_ID.test(s),
  browser_id: (s) => BROWSER_ID.test(s),
  free: (s) => s !== '' && s !== '.' && s !== '..',
};

function segmentRule(pattern: string): SegmentRule {
  const kind = (table.segment_classes as Record<string, string>)[pattern];
  return kind ? CLASSES[kind] : (s) => s === pattern;
}

const splitPath = (path: string) => path.split('/').slice(1);
const compile = (pattern: string) => splitPath(pattern).map(segmentRule);

const FIXED = table.paths.map(compile);
const OPEN_ENDED = table.open_ended.map((rule) => ({
  prefix: compile(rule.prefix),
  rest: CLASSES[rule.rest],
  atLeast: rule.at_least,
  firstNever: rule.first_never,
}));

const utf8Length = (text: string) => new TextEncoder().encode(text).length;

function charactersAllowed(path: string): boolean {
  const rules = table.characters;
  const length = utf8Length(path);
  if (length < 1 || length > rules.max_bytes || !path.startsWith('/')) return false;
  if (rules.forbidden_anywhere.some((s) => path.includes(s))) return false;
  const [low, high] = rules.forbidden_code_points;
  for (const ch of path) {
    const code = ch.codePointAt(0)!;
    if (code < rules.lowest_code_point || (code >= low && code <= high)) return false;
  }
  const beforeQuery = path.split('?', 1)[0];
  return !rules.forbidden_before_query.some((s) => beforeQuery.includes(s));
}

const matches = (rules: SegmentRule[], segments: string[]) => rules.every((rule, i) => rule(segments[i]));

function listed(segments: string[]): boolean {
  if (FIXED.some((rules) => rules.length === segments.length && matches(rules, segments))) return true;
  return OPEN_ENDED.some(({ prefix, rest, atLeast, firstNever }) => {
    const tail = segments.slice(prefix.length);
    if (segments.length < prefix.length + atLeast || !matches(prefix, segments)) return false;
    if (tail.length > 0 && firstNever.includes(tail[0])) return false;
    return tail.every(rest);
  });
}

/** Whether the application would send this portal path (query included) to the service. */
export function portalPathAllowed(path: string): boolean {
  return charactersAllowed(path) && listed(splitPath(path.split('?', 1)[0]));
}
