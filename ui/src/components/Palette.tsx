import { useEffect, useMemo, useRef, useState } from 'react';
import { useUi } from '../stores/ui';
import { useWizard } from '../stores/wizard';
import { useDialogFocus } from './useDialogFocus';

interface PaletteAction {
  id: string;
  label: string;
  hint: string;
  run(): void;
}

export function usePaletteActions(): PaletteAction[] {
  const setView = useUi((s) => s.setView);
  const requestNewSkill = useUi((s) => s.requestNewSkill);
  const openWizard = useWizard((s) => s.openWizard);
  return useMemo(
    () => [
      {
        id: 'new-skill',
        label: 'New skill',
        hint: 'Library',
        run: () => {
          setView('library');
          requestNewSkill();
        },
      },
      { id: 'commission', label: 'Commission a project', hint: 'add a project folder', run: () => openWizard() },
      { id: 'settings', label: 'Settings', hint: 'preferences', run: () => setView('settings') },
    ],
    [setView, requestNewSkill, openWizard],
  );
}

export function Palette() {
  const open = useUi((s) => s.paletteOpen);
  const query = useUi((s) => s.paletteQuery);
  const setQuery = useUi((s) => s.setPaletteQuery);
  const close = useUi((s) => s.closePalette);
  const actions = usePaletteActions();
  const [selected, setSelected] = useState(0);
  const input = useRef<HTMLInputElement>(null);
  const dialog = useRef<HTMLDivElement>(null);
  const trap = useDialogFocus(dialog, open, close, input);

  const matches = useMemo(() => {
    const q = query.trim().toLowerCase();
    return q ? actions.filter((a) => a.label.toLowerCase().includes(q) || a.hint.toLowerCase().includes(q)) : actions;
  }, [actions, query]);

  useEffect(() => setSelected(0), [query, open]);

  if (!open) return null;

  const run = (action: PaletteAction | undefined) => {
    if (!action) return;
    close();
    action.run();
  };

  return (
    <div className="overlay" onMouseDown={close}>
      <div
        ref={dialog}
        className="palette"
        role="dialog"
        aria-modal="true"
        aria-label="Summon"
        onMouseDown={(e) => e.stopPropagation()}
        onKeyDown={(e) => {
          if (e.key === 'Escape' || e.key === 'Tab') trap(e);
          else if (e.key === 'ArrowDown') {
            e.preventDefault();
            setSelected((i) => Math.min(matches.length - 1, i + 1));
          } else if (e.key === 'ArrowUp') {
            e.preventDefault();
            setSelected((i) => Math.max(0, i - 1));
          } else if (e.key === 'Enter') {
            e.preventDefault();
            run(matches[selected]);
          }
        }}
      >
        <input
          ref={input}
          className="palette-input"
          placeholder="Summon…"
          aria-label="Summon"
          value={query}
          onChange={(e) => setQuery(e.target.value)}
        />
        <ul className="palette-list" role="listbox">
          {matches.map((a, i) => (
            <li key={a.id} role="option" aria-selected={i === selected}>
              <button className={i === selected ? 'palette-item selected' : 'palette-item'}
                onMouseEnter={() => setSelected(i)} onClick={() => run(a)}>
                <span>{a.label}</span>
                <span className="muted">{a.hint}</span>
              </button>
            </li>
          ))}
          {matches.length === 0 && <li className="muted palette-empty">Nothing matches</li>}
        </ul>
      </div>
    </div>
  );
}

/** ⌘K on macOS, Ctrl+K elsewhere (either works everywhere): opens or closes the palette. */
export function isSummonKey(e: KeyboardEvent): boolean {
  return (e.metaKey || e.ctrlKey) && !e.altKey && !e.shiftKey && e.key.toLowerCase() === 'k';
}
