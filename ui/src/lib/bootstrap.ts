// The wizard's bootstrap step: which stack preset a description suggests.
import type { StackPreset } from '../ipc/liftTypes';

const words = (text: string) => new Set(text.toLowerCase().split(/[^\p{L}\p{N}.+-]+/u).filter(Boolean));

/**
 * The first preset (in table order) whose detection keywords, id or name appear as whole words in
 * the description; "custom" when none does.
 */
export function suggestPreset(description: string, presets: StackPreset[]): string {
  const said = words(description);
  for (const p of presets) {
    if (p.id === 'custom') continue;
    const terms = [...p.detection_keywords, p.id, ...p.name.toLowerCase().split(/\s*\+\s*|\s+/)].map((t) => t.toLowerCase());
    if (terms.some((t) => t.length > 1 && said.has(t))) return p.id;
  }
  return 'custom';
}
