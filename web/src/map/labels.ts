// Placement of the map's name labels: a single greedy pass that keeps a label only when its box overlaps none
// kept before, taking first the labels of entries far from their nearest neighbour of the same group.

export type LabelTier = 'place' | 'feature';

export interface LabelCandidate {
  id: number;
  name: string;
  group: string;
  tier: LabelTier;
  lat: number;
  lng: number;
}

export interface TierMetrics {
  fontPx: number;
  lineHeight: number;
  height: number;
  /** Offset of the label's top from the point. */
  top: number;
  estimate: (name: string) => number;
}

export const TIER_METRICS: Readonly<Record<LabelTier, TierMetrics>> = {
  feature: {
    fontPx: 12,
    lineHeight: 1.35,
    height: 12 * 1.35 + 2,
    top: 10.5,
    estimate: (name) => 11 + 6.2 * name.length,
  },
  place: {
    fontPx: 17,
    lineHeight: 1.3,
    height: 17 * 1.3,
    top: -(17 * 1.3) / 2,
    estimate: (name) => 4 + 8.7 * name.length,
  },
};

/** Measured label widths, by tier and name. */
export type LabelWidths = ReadonlyMap<string, number>;

export function widthKey(tier: LabelTier, name: string): string {
  return `${tier}\u0000${name}`;
}

interface Box {
  left: number;
  right: number;
  top: number;
  bottom: number;
}

export function labelBox(c: LabelCandidate, zoom: number, widths: LabelWidths | null): Box {
  const scale = 2 ** zoom;
  const x = c.lng * scale;
  const y = -c.lat * scale;
  const m = TIER_METRICS[c.tier];
  const width = widths?.get(widthKey(c.tier, c.name)) ?? m.estimate(c.name);
  const half = width / 2 + 4;
  return { left: x - half, right: x + half, top: y + m.top - 1, bottom: y + m.top + m.height + 1 };
}

function overlaps(a: Box, b: Box): boolean {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

/** Distance at scale 1 from each candidate to the nearest other candidate of its group (Infinity when alone). */
function nearestSameGroup(candidates: readonly LabelCandidate[]): number[] {
  const byGroup = new Map<string, number[]>();
  candidates.forEach((c, i) => {
    const list = byGroup.get(c.group);
    if (list) list.push(i);
    else byGroup.set(c.group, [i]);
  });
  const nearest = candidates.map(() => Infinity);
  for (const members of byGroup.values()) {
    for (const i of members) {
      for (const j of members) {
        if (i === j) continue;
        const d = Math.hypot(candidates[i].lng - candidates[j].lng, candidates[i].lat - candidates[j].lat);
        if (d < nearest[i]) nearest[i] = d;
      }
    }
  }
  return nearest;
}

/** The ids of the candidates (given in table order) whose labels are shown. */
export function placeLabels(
  candidates: readonly LabelCandidate[],
  zoom: number,
  widths: LabelWidths | null,
): Set<number> {
  const nearest = nearestSameGroup(candidates);
  const order = candidates.map((_, i) => i).sort((a, b) => {
    if (nearest[a] === nearest[b]) return a - b;
    return nearest[b] > nearest[a] ? 1 : -1;
  });
  const accepted: Box[] = [];
  const shown = new Set<number>();
  for (const i of order) {
    const box = labelBox(candidates[i], zoom, widths);
    if (accepted.some((b) => overlaps(b, box))) continue;
    accepted.push(box);
    shown.add(candidates[i].id);
  }
  return shown;
}
