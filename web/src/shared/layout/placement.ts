// Placing a layout on a root of another size than the one it was arranged on. Positions follow the root while
// sizes stop at their native minimum (and follow only the short side), so components that were apart as arranged
// can come to overlap: they are set apart again, keeping the player's order and gaps where the root has room,
// restacked where a row or a column no longer fits, and shrunk towards native size only when nothing else fits.
// Overlaps the player made are left as made, and on the root a layout was arranged on nothing moves.

import { DEFAULT_COMPONENT_SIZE_PX, OCCUPANTS, type ComponentId } from '../geometry/components';
import { clampComponent, toPixelRect, type ComponentLayout, type OverlayLayout, type PixelRect, type Root } from './layout';

/**
 * The widest screen a layout is taken to have been arranged on (32:9) when the size it was arranged on is not
 * known. Sizes are fractions of the short side, so on a landscape screen a component's height is exact as a
 * fraction of the height on any screen, while its width as a fraction of the width is smallest on the widest one:
 * two components that overlap there overlapped on any screen up to that width, so they were stacked on purpose.
 */
export const WIDEST_ARRANGING_ASPECT = 32 / 9;
const EPSILON = 1e-9;
/** Rectangles closer than this count as touching, not overlapping. */
const TOUCHING = 1e-6;

type Axis = 'x' | 'y';
const AXES: readonly Axis[] = ['x', 'y'];
type Rects = Record<ComponentId, PixelRect>;

/** `before` ends where `after` may begin along `axis`, at least `gap` pixels earlier. */
interface Relation {
  axis: Axis;
  before: ComponentId;
  after: ComponentId;
  gap: number;
  /** Neither as arranged nor on this root: the pair is stacked another way than the player had it. */
  restack: boolean;
}

const fin = (v: number) => (Number.isFinite(v) ? v : 0);
const startOf = (r: PixelRect, axis: Axis) => (axis === 'x' ? r.left : r.top);
const lengthOf = (r: PixelRect, axis: Axis) => (axis === 'x' ? r.width : r.height);
const endOf = (r: PixelRect, axis: Axis) => startOf(r, axis) + lengthOf(r, axis);
const sameRoot = (a: Root, b: Root) => a.width === b.width && a.height === b.height;

function rectsOverlap(a: PixelRect, b: PixelRect): boolean {
  const e = TOUCHING;
  return a.left < b.left + b.width - e && b.left < a.left + a.width - e && a.top < b.top + b.height - e && b.top < a.top + a.height - e;
}

/**
 * Where each component was as arranged, in units where only order and overlap count: the clamped rectangles on
 * the root it was arranged on when that is known; otherwise its fractions, with widths judged on the widest screen.
 */
function arrangedRects(layout: OverlayLayout, arrangedOn: Root | null): Rects {
  const rects = {} as Rects;
  for (const id of OCCUPANTS) {
    const e: ComponentLayout = layout[id];
    rects[id] = arrangedOn
      ? toPixelRect(clampComponent(e, id, arrangedOn), arrangedOn)
      : { left: fin(e.x), top: fin(e.y), width: fin(e.width) / WIDEST_ARRANGING_ASPECT, height: fin(e.height) };
  }
  return rects;
}

const holds = (rects: Rects, axis: Axis, before: ComponentId, after: ComponentId) =>
  endOf(rects[before], axis) <= startOf(rects[after], axis) + TOUCHING;

/** The gap the player left between two components along an axis, in pixels of this root (never below 0). */
type GapOf = (axis: Axis, before: ComponentId, after: ComponentId) => number;

/**
 * The player's gaps on this root: those on the canvas the layout was arranged on, scaled along each axis; when
 * that canvas is not known, the gaps between the entries as stated, their positions placed on this root.
 */
function playerGaps(layout: OverlayLayout, root: Root, arrangedOn: Root | null, arranged: Rects): GapOf {
  if (arrangedOn) {
    return (axis, before, after) => {
      const scale = axis === 'x' ? root.width / arrangedOn.width : root.height / arrangedOn.height;
      return Math.max(0, fin((startOf(arranged[after], axis) - endOf(arranged[before], axis)) * scale));
    };
  }
  const stated = {} as Rects;
  for (const id of OCCUPANTS) stated[id] = toPixelRect(layout[id], root);
  return (axis, before, after) => Math.max(0, fin(startOf(stated[after], axis) - endOf(stated[before], axis)));
}

/**
 * The ways a pair that was apart as arranged may be kept apart, best first: as arranged (above and below before
 * side by side), then as they already are on this root, then restacked. Each carries the gap to keep: the
 * player's own gap on this root where they had one along that axis, else the smallest gap the player left
 * between them.
 */
function relationsOf(a: ComponentId, b: ComponentId, arranged: Rects, playerGap: GapOf, clamped: Rects): Relation[] {
  const asArranged: Relation[] = [];
  for (const axis of ['y', 'x'] as const) {
    for (const [before, after] of [[a, b], [b, a]] as const) {
      if (holds(arranged, axis, before, after)) asArranged.push({ axis, before, after, gap: playerGap(axis, before, after), restack: false });
    }
  }
  const usualGap = asArranged.length ? Math.min(...asArranged.map((r) => r.gap)) : 0;
  const options = [...asArranged];
  const known = (axis: Axis, before: ComponentId) => options.some((r) => r.axis === axis && r.before === before);
  for (const axis of ['y', 'x'] as const) {
    for (const [before, after] of [[a, b], [b, a]] as const) {
      if (known(axis, before) || !holds(clamped, axis, before, after)) continue;
      const now = startOf(clamped[after], axis) - endOf(clamped[before], axis);
      options.push({ axis, before, after, gap: Math.max(0, Math.min(now, usualGap)), restack: false });
    }
  }
  for (const axis of ['y', 'x'] as const) {
    for (const [before, after] of [[a, b], [b, a]] as const) {
      if (!known(axis, before)) options.push({ axis, before, after, gap: usualGap, restack: true });
    }
  }
  return options;
}

/** The components in an order where every relation's `before` comes first, or null when the relations loop. */
function topologicalOrder(relations: readonly Relation[]): ComponentId[] | null {
  const order: ComponentId[] = [];
  const left = new Set<ComponentId>(OCCUPANTS);
  while (left.size > 0) {
    const next = [...left].find((id) => !relations.some((r) => r.after === id && left.has(r.before)));
    if (next === undefined) return null;
    order.push(next);
    left.delete(next);
  }
  return order;
}

/**
 * Starts along one axis that keep every relation on that axis: each component as near its own place as the ones
 * before it allow, pulled back from the far edge where that would leave the root. Null when they cannot all fit.
 */
function solveAxis(rects: Rects, axis: Axis, length: number, relations: readonly Relation[], gapShare: number): Record<ComponentId, number> | null {
  const own = relations.filter((r) => r.axis === axis);
  const order = topologicalOrder(own);
  if (!order) return null;
  const size = (id: ComponentId) => lengthOf(rects[id], axis);
  const at = {} as Record<ComponentId, number>;
  for (const id of order) {
    at[id] = startOf(rects[id], axis);
    for (const r of own) if (r.after === id) at[id] = Math.max(at[id], at[r.before] + size(r.before) + r.gap * gapShare);
  }
  for (const id of [...order].reverse()) {
    let limit = Math.max(0, length - size(id));
    for (const r of own) if (r.before === id) limit = Math.min(limit, at[r.after] - size(id) - r.gap * gapShare);
    at[id] = Math.min(at[id], limit);
    if (at[id] < -EPSILON) return null;
  }
  for (const id of OCCUPANTS) at[id] = Math.max(0, at[id]);
  return at;
}

interface Solution {
  rects: Rects;
  /** Worse first: restacked pairs, whether the gaps had to go, how far the components moved. */
  cost: [number, number, number];
}

const better = (a: Solution['cost'], b: Solution['cost']) =>
  a[0] !== b[0] ? a[0] < b[0] : a[1] !== b[1] ? a[1] < b[1] : a[2] < b[2] - EPSILON;

function solve(rects: Rects, root: Root, relations: readonly Relation[]): Solution | null {
  const restacks = relations.filter((r) => r.restack).length;
  for (const gapShare of [1, 0]) {
    const lefts = solveAxis(rects, 'x', root.width, relations, gapShare);
    const tops = lefts && solveAxis(rects, 'y', root.height, relations, gapShare);
    if (!lefts || !tops) continue;
    const placed = {} as Rects;
    let moved = 0;
    for (const id of OCCUPANTS) {
      placed[id] = { ...rects[id], left: lefts[id], top: tops[id] };
      moved += Math.abs(lefts[id] - rects[id].left) + Math.abs(tops[id] - rects[id].top);
    }
    return { rects: placed, cost: [restacks, gapShare === 1 ? 0 : 1, moved] };
  }
  return null;
}

/** Whether the chosen relations can fit along their axes at all, gaps aside: the longest chain fits the root. */
function chainsFit(rects: Rects, root: Root, relations: readonly Relation[]): boolean {
  for (const axis of AXES) {
    const own = relations.filter((r) => r.axis === axis);
    const order = topologicalOrder(own);
    if (!order) return false;
    const end = {} as Record<ComponentId, number>;
    for (const id of order) {
      let start = 0;
      for (const r of own) if (r.after === id) start = Math.max(start, end[r.before]);
      end[id] = start + lengthOf(rects[id], axis);
      if (start > 0 && end[id] > (axis === 'x' ? root.width : root.height) + EPSILON) return false;
    }
  }
  return true;
}

/**
 * The best way to keep every pair apart with the components at these sizes: the fewest restacked pairs, then the
 * gaps kept, then the least movement. Null when no way fits the root.
 */
function bestPlacement(rects: Rects, root: Root, choices: readonly Relation[][]): Solution | null {
  let best: Solution | null = null;
  const chosen: Relation[] = [];
  const walk = (i: number, restacks: number, budget: number) => {
    if (i === choices.length) {
      const found = solve(rects, root, chosen);
      if (found && (!best || better(found.cost, best.cost))) best = found;
      return;
    }
    for (const option of choices[i]) {
      const r = restacks + (option.restack ? 1 : 0);
      if (r > budget) continue;
      chosen.push(option);
      if (chainsFit(rects, root, chosen)) walk(i + 1, r, budget);
      chosen.pop();
    }
  };
  // The fewest restacks first: most layouts are done at none.
  for (let budget = 0; budget <= choices.length && !best; budget += 1) walk(0, 0, budget);
  return best;
}

/** Every component larger than native made smaller by `factor`, keeping its shape, but never below native. */
function shrunk(rects: Rects, factor: number): Rects {
  const out = {} as Rects;
  for (const id of OCCUPANTS) {
    const n = DEFAULT_COMPONENT_SIZE_PX[id];
    const r = rects[id];
    const k = Math.min(1, Math.max(factor, n.widthPx / r.width, n.heightPx / r.height));
    out[id] = { ...r, width: r.width * k, height: r.height * k };
  }
  return out;
}

/** The pairs that were apart as arranged, each with its ways to stay apart, best first. */
interface PairToKeepApart {
  a: ComponentId;
  b: ComponentId;
  relations: Relation[];
}

/**
 * Sets apart the pairs that overlap, from the components' own places: the pairs that overlap at first are kept
 * apart in the best way (`bestPlacement`); when that brings another pair to overlap, it joins them and the
 * whole is placed again, so a pair that never comes near another never pushes it. Null when nothing fits.
 */
function setApart(rects: Rects, root: Root, pairs: readonly PairToKeepApart[]): Rects | null {
  const kept = new Set<PairToKeepApart>();
  let current = rects;
  // Each round adds at least one pair, and there are six.
  for (let round = 0; round <= pairs.length; round += 1) {
    const clashing = pairs.filter((p) => !kept.has(p) && rectsOverlap(current[p.a], current[p.b]));
    if (clashing.length === 0) return current;
    for (const p of clashing) kept.add(p);
    const found = bestPlacement(rects, root, [...kept].map((p) => p.relations));
    if (!found) return null;
    current = found.rects;
  }
  return null;
}

/**
 * The pixel rectangle of every component on a root: each entry clamped (`clampComponent`), then the components
 * that were apart as the player arranged them but overlap on this root are set apart (see the top of this file).
 * `arrangedOn` is the root the layout was arranged on, when known; without it, what was apart is judged from the
 * fractions on the widest screen. Hidden components take part like the others, so hiding one never moves another.
 */
export function arrangeComponents(layout: OverlayLayout, root: Root, arrangedOn: Root | null = null): Rects {
  const clamped = {} as Rects;
  for (const id of OCCUPANTS) clamped[id] = toPixelRect(clampComponent(layout[id], id, root), root);
  if (arrangedOn && sameRoot(arrangedOn, root)) return clamped;

  const arranged = arrangedRects(layout, arrangedOn);
  const gapOf = playerGaps(layout, root, arrangedOn, arranged);
  const pairs: PairToKeepApart[] = [];
  for (let i = 0; i < OCCUPANTS.length; i += 1) {
    for (let j = i + 1; j < OCCUPANTS.length; j += 1) {
      const [a, b] = [OCCUPANTS[i], OCCUPANTS[j]];
      // A pair laid over each other as arranged was laid so on purpose, and stays so.
      if (!rectsOverlap(arranged[a], arranged[b])) pairs.push({ a, b, relations: relationsOf(a, b, arranged, gapOf, clamped) });
    }
  }
  const atSize = setApart(clamped, root, pairs);
  if (atSize) return atSize;
  // Nothing fits at these sizes: shrink everything larger than native by the least factor that lets it fit.
  if (!setApart(shrunk(clamped, 0), root, pairs)) return clamped; // too small a root even for native sizes
  let [lo, hi] = [0, 1];
  for (let step = 0; step < 12; step += 1) {
    const mid = (lo + hi) / 2;
    if (setApart(shrunk(clamped, mid), root, pairs)) lo = mid;
    else hi = mid;
  }
  return setApart(shrunk(clamped, lo), root, pairs) as Rects;
}
