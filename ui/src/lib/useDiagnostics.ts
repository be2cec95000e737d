import { useSyncExternalStore } from 'react';
import { diagnostics, subscribeDiagnostics } from './diagnostics';

export function useDiagnostics() {
  return useSyncExternalStore(subscribeDiagnostics, diagnostics, diagnostics);
}
