import { Send } from 'lucide-react';
import { useState } from 'react';
import { Button } from '../controls/Button';
import { HandOffDialog } from './HandOffDialog';

/** Work's header action. */
export default function HandOffButton() {
  const [open, setOpen] = useState(false);
  return (
    <>
      <Button size="small" kind="primary" icon={Send} className="bar-action" title="Hand something off" onClick={() => setOpen(true)}>Hand something off</Button>
      {open && <HandOffDialog onClose={() => setOpen(false)} />}
    </>
  );
}
