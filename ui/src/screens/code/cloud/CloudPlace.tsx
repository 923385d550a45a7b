import { useState, type ReactNode } from 'react';
import { ProjectList } from './ProjectList';
import { ProjectPage } from './ProjectPage';
import './cloud.css';

/** Code's second place: the projects that run on computers of their own at the service. */
export function CloudPlace({ placeSwitch }: { placeSwitch: ReactNode }) {
  const [open, setOpen] = useState<string | null>(null);
  if (open) return <ProjectPage key={open} projectId={open} onBack={() => setOpen(null)} />;
  return <ProjectList placeSwitch={placeSwitch} onOpen={setOpen} />;
}
