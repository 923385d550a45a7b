import { Segmented } from '../../controls/choices';
import { useAgent, useSession } from '../../session/session';
import { MemoryView } from './MemoryView';
import { ReferenceFiles } from '../../shared/ReferenceFiles';
import { SkillsView } from './SkillsView';
import '../../shared/knows.css';

const VIEWS = [{ id: 'memory', label: 'Memory' }, { id: 'skills', label: 'Skills' }, { id: 'files', label: 'Reference files' }];

/** The route's id: none for memory, "skills" or "skills:" + a skill's slug, "files". */
function viewOf(id: string | null): { view: string; slug: string | null } {
  if (id === 'files') return { view: 'files', slug: null };
  if (id === 'skills' || id?.startsWith('skills:')) return { view: 'skills', slug: id.slice('skills:'.length) || null };
  return { view: 'memory', slug: null };
}

export default function KnowsScreen() {
  const agent = useAgent();
  const { route, go } = useSession();
  const { view, slug } = viewOf(route.id);
  return (
    <div className="pane-body knows">
      <Segmented label="What it knows" options={VIEWS} value={view} onChange={(v) => go('memory', v === 'memory' ? null : v)} />
      {view === 'memory' && <MemoryView agent={agent} />}
      {view === 'skills' && <SkillsView agent={agent} slug={slug} />}
      {view === 'files' && <ReferenceFiles agent={agent} />}
    </div>
  );
}
