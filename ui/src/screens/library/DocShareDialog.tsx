import { ShareDialog } from '../../share/ShareDialog';

type Props = { agentId: string; id: string; title: string; untrusted: boolean; onChanged: () => void; onClose: () => void };

export function DocShareDialog({ agentId, id, title, untrusted, onChanged, onClose }: Props) {
  return (
    <ShareDialog
      agentId={agentId}
      kind="doc"
      base={`docs/${encodeURIComponent(id)}`}
      title={title}
      intro="A link opens this doc and nothing else of yours. Make one per person or group, each with its own permissions; change or stop any of them here, and it applies at once."
      warning={untrusted
        ? 'This doc has words from someone else. Read it and press “I’ve read it” before you share it more widely: until then a link can be narrowed, renamed or stopped, but not opened to more.'
        : undefined}
      onChanged={onChanged}
      onClose={onClose}
    />
  );
}
