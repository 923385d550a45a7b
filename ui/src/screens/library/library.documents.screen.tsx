import { useSession } from '../../session/session';
import { DocEditorPage } from './DocEditorPage';
import { DocList } from './DocList';
import './documents.css';

/** Library › Documents: the list, or one document when the address names it. */
export default function DocumentsScreen() {
  const { route } = useSession();
  return route.id ? <DocEditorPage key={route.id} id={route.id} /> : <DocList />;
}
