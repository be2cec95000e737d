import { describe, expect, it } from 'vitest';
import { byName, filterByName } from './pickList';

const names = (items: { name: string }[]) => items.map((i) => i.name);
const list = ['rule 10', 'Zeta', 'alpha', 'rule 2', 'Émile', 'code review'].map((name) => ({ name }));

describe('record pickers', () => {
  it('sort by name, case aside, numbers in order', () => {
    expect(names(byName(list))).toEqual(['alpha', 'code review', 'Émile', 'rule 2', 'rule 10', 'Zeta']);
  });
  it.each([
    ['', 6],
    ['RULE', 2],
    ['review code', 1],
    ['nothing', 0],
  ])('filter %j keeps %d', (filter, count) => {
    expect(filterByName(list, filter)).toHaveLength(count);
  });
});
