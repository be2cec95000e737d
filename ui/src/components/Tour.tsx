import { useEffect, useRef, useState } from 'react';
import { useDialogFocus } from './useDialogFocus';
import { track } from '../lib/analytics';
import { KEYS, writeKey } from '../lib/storage';
import { useUi } from '../stores/ui';

export const TOUR_STEPS = [
  {
    id: 'welcome',
    title: 'Welcome to Dunmarrow',
    text: 'A workshop for the files that steer your AI coding assistants: skills, agents, rules, commands and context.',
  },
  {
    id: 'problem',
    title: 'The problem',
    text: 'Every assistant keeps its instructions in its own folders and formats. Copies drift apart and nobody knows which one is current.',
  },
  {
    id: 'compile',
    title: 'Write once, compile everywhere',
    text: 'Keep one artifact in the library and deploy it to each assistant in the form that assistant reads.',
  },
  {
    id: 'demo',
    title: 'A short example',
    text: 'A rule edited by hand in a project no longer matches the library. Dunmarrow notices the change and shows you both texts.',
  },
  {
    id: 'drift',
    title: 'Drift',
    text: 'The badge in the title bar counts unresolved drift. Take the file from disk, or keep the tracked version.',
  },
  {
    id: 'score',
    title: 'Scored setups',
    text: 'Audit reads your system set-up and every project and tells you what is missing or inconsistent.',
  },
  {
    id: 'start',
    title: 'Start',
    text: 'Commission a project from Summon, or open the Library and write your first skill.',
  },
] as const;

export function Tour() {
  const open = useUi((s) => s.tourOpen);
  const setTourOpen = useUi((s) => s.setTourOpen);
  const [index, setIndex] = useState(0);
  const step = TOUR_STEPS[index];
  const dialog = useRef<HTMLDivElement>(null);
  const primary = useRef<HTMLButtonElement>(null);
  // Escape is "Skip tour"; the tour can be replayed from Settings.
  const finish = () => {
    writeKey(KEYS.onboardingComplete, '1');
    setTourOpen(false);
  };
  const onKeyDown = useDialogFocus(dialog, open, finish, primary);

  useEffect(() => {
    if (open) setIndex(0);
  }, [open]);

  useEffect(() => {
    if (open && step.id === 'demo') void track('drift_demo_viewed');
  }, [open, step.id]);

  if (!open) return null;

  const next = () => {
    void track('onboarding_step_completed', { step: step.id });
    if (index === TOUR_STEPS.length - 1) finish();
    else setIndex(index + 1);
  };

  return (
    <div className="overlay">
      <div ref={dialog} className="tour" role="dialog" aria-modal="true" aria-label="Tour" data-step={step.id} tabIndex={-1}
        onKeyDown={onKeyDown}>
        <div className="tour-progress">
          {TOUR_STEPS.map((s, i) => (
            <span key={s.id} className={i <= index ? 'dot on' : 'dot'} />
          ))}
        </div>
        <span className="folio">{String(index + 1).padStart(2, '0')} / 07</span>
        <h2>{step.title}</h2>
        <p>{step.text}</p>
        <div className="row end">
          <button className="link-button" onClick={finish}>Skip tour</button>
          {index > 0 && <button onClick={() => setIndex(index - 1)}>Back</button>}
          <button ref={primary} className="primary" onClick={next}>{index === TOUR_STEPS.length - 1 ? 'Begin' : 'Next'}</button>
        </div>
      </div>
    </div>
  );
}
