// The one way the interface puts outside text into a portal path. The application refuses a path
// whose path part holds "%" or that holds ".." anywhere, so an id needing escapes is refused as
// the real service would refuse it, and query values never carry a bare "..".

/**
 * One path segment: an id or a name taken from data. ":" and "@" are ordinary characters of a path
 * segment, so keys such as "todo:td_1" go out as they are instead of escaped (and refused).
 */
export const segment = (value: string): string => encodeURIComponent(value).replace(/%3A/gi, ':').replace(/%40/g, '@');

/** One query value (or name). */
export const queryValue = (value: string): string => encodeURIComponent(value).replace(/\./g, '%2E');

type QueryParams = Record<string, string | number | boolean | null | undefined>;

/** The path with the given query members added; null and undefined members are left out. */
export function withQuery(path: string, params: QueryParams): string {
  const pairs = Object.entries(params)
    .filter(([, value]) => value !== null && value !== undefined)
    .map(([name, value]) => `${queryValue(name)}=${queryValue(String(value))}`);
  if (pairs.length === 0) return path;
  return `${path}${path.includes('?') ? '&' : '?'}${pairs.join('&')}`;
}
