// State of the add-project wizard ("Commission a project"). The wizard's steps arrive with the
// project commands; the frame only opens and closes it.
import { create } from 'zustand';

export type WizardStep = 'pick' | 'scan' | 'inclusion' | 'conflicts' | 'ready';

export interface WizardState {
  open: boolean;
  step: WizardStep;
  path: string | null;
  projectId: string | null;
  openWizard(): void;
  close(): void;
}

const closed = { open: false, step: 'pick' as WizardStep, path: null, projectId: null };

export const useWizard = create<WizardState>()((set) => ({
  ...closed,
  openWizard() {
    set({ ...closed, open: true });
  },
  close() {
    set(closed);
  },
}));
