import { createElement } from 'react';
import { renderToStaticMarkup } from 'react-dom/server';
import { describe, expect, it } from 'vitest';
import { Markdown } from './Markdown';

const render = (text: string) => renderToStaticMarkup(createElement(Markdown, { text }));

describe('Markdown from the service', () => {
  it.each([
    ['[site](https://example.org/a)', 'href="https://example.org/a"'],
    ['[mail](mailto:ada@example.org)', 'href="mailto:ada@example.org"'],
    ['[plain](http://example.org)', 'href="http://example.org"'],
  ])('keeps web and mail links, opened outside: %s', (text, href) => {
    const html = render(text);
    expect(html).toContain(href);
    expect(html).toContain('target="_blank"');
    expect(html).toContain('rel="noopener noreferrer"');
  });

  it.each([
    '[x](javascript:alert(1))',
    '[x](data:text/html,<script>alert(1)</script>)',
    '[x](vbscript:msgbox)',
    '[x](/local/path)',
    '[x](file:///etc/passwd)',
  ])('drops every other address: %s', (text) => {
    const html = render(text);
    expect(html).not.toContain('href');
    expect(html).toContain('<span>x</span>');
  });

  it('shows no raw HTML and no pictures', () => {
    const html = render('<b onclick="x()">bold</b> ![logo](https://example.org/logo.png) <img src=x onerror=alert(1)>');
    expect(html).not.toMatch(/<img|<b|onclick|onerror/);
  });

  it('renders GitHub-flavoured tables and task lists', () => {
    const html = render('| a | b |\n|---|---|\n| 1 | 2 |\n\n- [x] done');
    expect(html).toContain('<table>');
    expect(html).toContain('type="checkbox"');
  });
});
