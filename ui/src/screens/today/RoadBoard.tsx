import { useEffect, useRef, useState } from 'react';
import { Spinner } from '../../controls/Spinner';
import type { Cell } from './roadRules';
import type { Scene } from './roadScene';

type Props = { cells: Cell[]; totals: number[]; chosen: string | null; onSelect: (id: string) => void; onMove: (id: string, row: number) => void; onFail: () => void };

/** The stage of the 3D board; the scene module (and three.js with it) loads the first time it is shown. */
export default function RoadBoard({ cells, totals, chosen, onSelect, onMove, onFail }: Props) {
  const stage = useRef<HTMLDivElement>(null);
  const labels = useRef<HTMLDivElement>(null);
  const scene = useRef<Scene | null>(null);
  const [drawn, setDrawn] = useState(false);
  const latest = useRef({ cells, totals, onSelect, onMove, onFail });
  latest.current = { cells, totals, onSelect, onMove, onFail };

  useEffect(() => {
    let gone = false;
    import('./roadScene').then(({ start }) => {
      if (gone || !stage.current || !labels.current) return;
      const reduce = window.matchMedia('(prefers-reduced-motion: reduce)').matches;
      scene.current = start(stage.current, labels.current, reduce, {
        select: (id) => latest.current.onSelect(id),
        move: (id, row) => latest.current.onMove(id, row),
      });
      scene.current.sync(latest.current.cells, latest.current.totals);
      setDrawn(true);
    }).catch(() => latest.current.onFail());
    return () => {
      gone = true;
      scene.current?.dispose();
      scene.current = null;
    };
  }, []);

  useEffect(() => scene.current?.sync(cells, totals), [cells, totals]);
  useEffect(() => scene.current?.select(chosen), [chosen]);

  return (
    <div ref={stage} className="road-stage" aria-label="Road ahead, as a picture" role="group" aria-busy={!drawn}>
      {!drawn && <div className="road-drawing muted small"><Spinner size={16} /> Drawing the road…</div>}
      <div ref={labels} className="road-labels" aria-hidden />
      <p className="road-hint muted small">Click a ball to open it · point at a box to see all of it · drag a to-do to another row to move it · drag the road to turn</p>
      <p className="road-key muted small">
        Your time: <span className="key-dot s0" />under 15 min <span className="key-dot s1" />15 to 45 <span className="key-dot s2" />45 or more <span className="key-dot faded" />default
      </p>
    </div>
  );
}
