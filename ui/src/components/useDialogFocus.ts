// Keyboard behaviour shared by every overlay: focus moves into it when it opens, Tab and Shift+Tab
// go round inside it, Escape closes it, and focus returns to whatever had it before it opened.
import { useEffect, useRef, type RefObject } from 'react';

const FOCUSABLE = [
  'a[href]', 'button:not([disabled])', 'input:not([disabled]):not([type="hidden"])', 'select:not([disabled])',
  'textarea:not([disabled])', 'summary', '[tabindex]:not([tabindex="-1"])',
].join(',');

function focusables(root: HTMLElement): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(FOCUSABLE)].filter((el) => el.offsetParent !== null || el === document.activeElement);
}

/**
 * Wires the overlay whose element is `ref`. `onClose` runs on Escape. `initial` picks the element
 * focused on opening (the first focusable one otherwise). Returns the keydown handler to put on
 * the dialog element.
 */
export function useDialogFocus(ref: RefObject<HTMLElement | null>, open: boolean, onClose: () => void,
  initial?: RefObject<HTMLElement | null>) {
  const closeRef = useRef(onClose);
  closeRef.current = onClose;

  useEffect(() => {
    if (!open) return;
    const opener = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    const root = ref.current;
    if (root && !root.contains(document.activeElement)) {
      const first = initial?.current ?? focusables(root)[0] ?? root;
      first.focus();
    }
    return () => {
      // Back to the opener, unless focus has already gone somewhere on purpose (another overlay).
      const now = document.activeElement;
      if (opener && opener.isConnected && (!now || now === document.body || (root && root.contains(now)) || !now.isConnected))
        opener.focus();
    };
  }, [open, ref, initial]);

  return (e: React.KeyboardEvent) => {
    const root = ref.current;
    if (!root) return;
    if (e.key === 'Escape') {
      e.stopPropagation();
      e.preventDefault();
      closeRef.current();
      return;
    }
    if (e.key !== 'Tab') return;
    const items = focusables(root);
    if (items.length === 0) {
      e.preventDefault();
      return;
    }
    const first = items[0];
    const last = items[items.length - 1];
    const active = document.activeElement;
    if (e.shiftKey && (active === first || !root.contains(active))) {
      e.preventDefault();
      last.focus();
    } else if (!e.shiftKey && (active === last || !root.contains(active))) {
      e.preventDefault();
      first.focus();
    }
  };
}
