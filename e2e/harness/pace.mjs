// Time limits that hold on a machine of any speed. Work whose cost grows with its size is timed against the same work
// at a smaller size, done just before in the same run: the full size may take `factor` times what the smaller one
// took, scaled by their sizes, or the fixed limit, whichever is larger. A quick machine is held to the fixed limit;
// a busy one, where both are slow, to the proportion, which still catches work that grows faster than its size or
// waits on something else (a loop held by other work, a reply that never comes until a time-out).
export function proportionalLimit(fixedMs, smallerMs, sizeRatio, factor = 2) {
  return Math.max(fixedMs, smallerMs * sizeRatio * factor);
}
