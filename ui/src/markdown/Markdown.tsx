import ReactMarkdown, { type Components } from 'react-markdown';
import remarkGfm from 'remark-gfm';
import { safeUrl } from './safeUrl';

// Links always leave the window; pictures are not shown (they would load from outside).
const COMPONENTS: Components = {
  a: ({ href, children }) =>
    href ? (
      <a href={href} target="_blank" rel="noopener noreferrer">
        {children}
      </a>
    ) : (
      <span>{children}</span>
    ),
};

/** The one renderer for Markdown from the service: GitHub-flavoured, no raw HTML, no pictures. */
export function Markdown({ text }: { text: string }) {
  return (
    <div className="md">
      <ReactMarkdown remarkPlugins={[remarkGfm]} skipHtml urlTransform={safeUrl} disallowedElements={['img']} components={COMPONENTS}>
        {text}
      </ReactMarkdown>
    </div>
  );
}
