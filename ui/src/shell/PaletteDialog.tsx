import { Search } from 'lucide-react';
import { useMemo, useState } from 'react';
import { Modal } from '../controls/Modal';
import { filterPalette, type PaletteItem } from './palette';

type Props = { items: PaletteItem[]; onClose: () => void };

export function PaletteDialog({ items, onClose }: Props) {
  const [query, setQuery] = useState('');
  const [highlight, setHighlight] = useState(0);
  const shown = useMemo(() => filterPalette(items, query), [items, query]);

  const run = (item: PaletteItem | undefined) => {
    if (!item) return;
    onClose();
    item.run();
  };
  const onKeyDown = (e: React.KeyboardEvent) => {
    if (e.key === 'ArrowDown') setHighlight((h) => Math.min(h + 1, shown.length - 1));
    else if (e.key === 'ArrowUp') setHighlight((h) => Math.max(h - 1, 0));
    else if (e.key === 'Enter') run(shown[highlight]);
    else return;
    e.preventDefault();
  };

  let lastGroup = '';
  return (
    <Modal title="Search and commands" onClose={onClose} className="palette">
      <div className="palette-input">
        <Search size={17} aria-hidden />
        <input
          autoFocus
          placeholder="Search, or jump to…"
          aria-label="Search, or jump to…"
          value={query}
          onChange={(e) => {
            setQuery(e.target.value);
            setHighlight(0);
          }}
          onKeyDown={onKeyDown}
          role="combobox"
          aria-expanded="true"
          aria-controls="palette-list"
          aria-activedescendant={shown[highlight] ? `palette-${highlight}` : undefined}
        />
      </div>
      <div className="palette-list" id="palette-list" role="listbox">
        {shown.length === 0 && <p className="palette-none">Nothing matches “{query.trim()}”</p>}
        {shown.map((item, i) => {
          const heading = item.group !== lastGroup ? item.group : null;
          lastGroup = item.group;
          return (
            <div key={item.key}>
              {heading && <div className="palette-group">{heading}</div>}
              <div
                id={`palette-${i}`}
                role="option"
                aria-selected={i === highlight}
                className={i === highlight ? 'palette-item on' : 'palette-item'}
                onMouseMove={() => setHighlight(i)}
                onClick={() => run(item)}
              >
                <span>{item.label}</span>
                {item.hint && <span className="palette-hint">{item.hint}</span>}
              </div>
            </div>
          );
        })}
      </div>
    </Modal>
  );
}
