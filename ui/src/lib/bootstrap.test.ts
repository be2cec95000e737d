import { describe, expect, it } from 'vitest';
import type { StackPreset } from '../ipc/liftTypes';
import { suggestPreset } from './bootstrap';

const preset = (id: string, name: string, detection_keywords: string[]): StackPreset => ({
  id, name, icon: '', description: '', detection_files: [], detection_keywords, suggested_skills: [],
});
const presets = [
  preset('react-ts', 'React + TypeScript', ['react', 'react-dom']),
  preset('nextjs', 'Next.js', ['next']),
  preset('go', 'Go', []),
  preset('custom', 'Custom', []),
];

describe('suggestPreset', () => {
  it('matches keywords, ids and names as whole words', () => {
    const cases: [string, string][] = [
      ['A React dashboard', 'react-ts'],
      ['built with Next.js', 'nextjs'],
      ['a small go service', 'go'],
      ['a reactive toolkit', 'custom'],
      ['', 'custom'],
    ];
    for (const [text, id] of cases) expect(suggestPreset(text, presets)).toBe(id);
  });
});
