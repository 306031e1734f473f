import { describe, expect, it } from 'vitest';
import { inTabOrder, nextStop } from './tab-cycle';

describe('nextStop', () => {
  // The waypoint question: field 0, Cancel 1, OK 2.
  it.each<[label: string, count: number, current: number, backwards: boolean, next: number]>([
    ['Tab from the field to Cancel', 3, 0, false, 1],
    ['Tab from Cancel to OK', 3, 1, false, 2],
    ['Tab from OK, the last, round to the field', 3, 2, false, 0],
    ['Shift+Tab from OK to Cancel', 3, 2, true, 1],
    ['Shift+Tab from the field, the first, round to OK', 3, 0, true, 2],
    ['Tab from no stop to the first', 3, -1, false, 0],
    ['Shift+Tab from no stop to the last', 3, -1, true, 2],
    ['a stop that is no longer there counts as none', 3, 5, false, 0],
    ['one stop: Tab stays on it', 1, 0, false, 0],
    ['one stop: Shift+Tab stays on it', 1, 0, true, 0],
    ['no stops: nowhere to go', 0, -1, false, -1],
    ['no stops: nowhere to go back to', 0, -1, true, -1],
  ])('%s', (_label, count, current, backwards, next) => {
    expect(nextStop(count, current, backwards)).toBe(next);
  });

  it('Tab four times and Shift+Tab twice from the field of a three-stop question end on OK', () => {
    let at = 0;
    for (const backwards of [false, false, false, false, true, true]) at = nextStop(3, at, backwards);
    expect(at).toBe(2);
  });
});

describe('inTabOrder', () => {
  const stops = (...indexes: number[]) => indexes.map((tabIndex, place) => ({ tabIndex, place }));
  it.each<[label: string, tabIndexes: number[], order: number[]]>([
    ['all at 0: document order', [0, 0, 0], [0, 1, 2]],
    ['positive indexes first, by index, then the rest in document order', [0, 2, 0, 1], [3, 1, 0, 2]],
    ['equal positive indexes keep document order', [3, 1, 3, 1], [1, 3, 0, 2]],
    ['negative indexes are no stops', [0, -1, 0, -1], [0, 2]],
    ['none', [], []],
  ])('%s', (_label, tabIndexes, order) => {
    expect(inTabOrder(stops(...tabIndexes)).map((s) => s.place)).toEqual(order);
  });
});
