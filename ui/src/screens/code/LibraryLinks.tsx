import { AppWindow, FileText, FolderOpen, LayoutDashboard, type LucideIcon } from 'lucide-react';
import { IconButton } from '../../controls/Button';
import { PLACE_TABS } from '../../session/sections';
import { useSession } from '../../session/session';

const ICONS: Record<string, LucideIcon> = { documents: FileText, dashboards: LayoutDashboard, files: FolderOpen, apps: AppWindow };

/**
 * The other Library tabs, one click away. The sidebar's Library comes back to Code once Code was used,
 * and Code shows no Library tabs of its own, so without these the rest of the Library would be out of reach.
 */
export function LibraryLinks() {
  const { go } = useSession();
  return (
    <nav className="code-library-links" aria-label="Library">
      {PLACE_TABS.library.filter((t) => t.id !== 'code').map((t) => (
        <IconButton key={t.id} label={t.label} icon={ICONS[t.id]} onClick={() => go('library', t.id)} />
      ))}
    </nav>
  );
}
