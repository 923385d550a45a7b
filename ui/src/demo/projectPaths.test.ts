import { describe, expect, it } from 'vitest';
import { checkProjectPath } from './projectPaths';

describe('the demo applies the project path rule', () => {
  it.each([
    ['get', '/api/session', true],
    ['GET', '/api/session/ab%2Dcd/message', true],
    ['GET', '/api/fs/read/notes%20today.md?offset=10', true],
    ['POST', '/api/experimental/fs/write?path=my%20notes%2Etxt', true],
    ['GET', '/api/fs/list?path=%2E', true],
    ['POST', '/api/session/s1/permission/p1/reply', true],
    ['PUT', '/api/session', false],
    ['GET', '/api/fs/read', false],
    ['GET', '/api/fs/list/x', false],
    ['POST', '/api/session/x/prompt/y', false],
    ['GET', '/api/session/ab%2Fcd/message', false],
    ['GET', '/api/session/%2E%2E/message', false],
    ['GET', '/api/session/a%2525b/message', false],
    ['GET', '/api/session/a%20b/message', false],
    ['GET', '/api/fs/read/my notes.txt', false],
    ['GET', '/api/fs/read/a//b', false],
    ['GET', '/api/fs/read/a#b', false],
    ['GET', '/api/fs/list?path=../x', false],
    ['GET', `/api/fs/read/${'a'.repeat(4000)}`, false],
  ])('%s %s → %s', (method, path, allowed) => expect(checkProjectPath(method, path) !== null).toBe(allowed));

  it('hands over the decoded segments', () => {
    expect(checkProjectPath('GET', '/api/fs/read/src/my%20notes.txt')?.segments).toEqual(['api', 'fs', 'read', 'src', 'my notes.txt']);
  });
});
