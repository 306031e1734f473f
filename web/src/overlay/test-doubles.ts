// Test doubles for the display: a hand-driven clock with timeouts, intervals and animation frames, and a 2D
// context that records what is drawn.

import type { OverlayTimers } from './overlay-controller';
import type { MinimapContext } from './minimap';

interface Task {
  at: number;
  fn: () => void;
  every?: number;
}

export class ManualClock {
  t: number;
  private seq = 0;
  private readonly tasks = new Map<number, Task>();
  private readonly frames = new Map<number, (t: number) => void>();

  constructor(start = Date.parse('2026-05-01T12:00:00.000Z')) {
    this.t = start;
  }

  readonly now = (): number => this.t;

  readonly timers: OverlayTimers = {
    setTimeout: (fn, ms) => this.add({ at: this.t + ms, fn }),
    clearTimeout: (id) => void this.tasks.delete(id as number),
    setInterval: (fn, ms) => this.add({ at: this.t + ms, fn, every: ms }),
    clearInterval: (id) => void this.tasks.delete(id as number),
    requestAnimationFrame: (fn) => {
      this.seq += 1;
      this.frames.set(this.seq, fn);
      return this.seq;
    },
    cancelAnimationFrame: (id) => void this.frames.delete(id as number),
  };

  /** The same clock without animation frames. */
  get timersWithoutFrames(): OverlayTimers {
    const { requestAnimationFrame: _r, cancelAnimationFrame: _c, ...rest } = this.timers;
    return rest;
  }

  private add(task: Task): number {
    this.seq += 1;
    this.tasks.set(this.seq, task);
    return this.seq;
  }

  /** Moves the clock on, running every timeout and interval that falls due, in time order. */
  advance(ms: number): void {
    const end = this.t + ms;
    for (;;) {
      let next: [number, Task] | null = null;
      for (const entry of this.tasks) if (entry[1].at <= end && (!next || entry[1].at < next[1].at)) next = entry;
      if (!next) break;
      const [id, task] = next;
      this.t = Math.max(this.t, task.at);
      if (task.every !== undefined) task.at += task.every;
      else this.tasks.delete(id);
      task.fn();
    }
    this.t = end;
  }

  /** Moves the clock on by `ms` and then runs the animation frames requested so far. */
  frame(ms = 16): void {
    this.advance(ms);
    const due = [...this.frames.entries()];
    this.frames.clear();
    for (const [, fn] of due) fn(this.t);
  }

  get pendingFrames(): number {
    return this.frames.size;
  }
  get pendingTasks(): number {
    return this.tasks.size;
  }
}

export interface DrawCall {
  op: string;
  args: unknown[];
  fillStyle: unknown;
  strokeStyle: unknown;
  lineWidth: number;
  dash: number[];
}

/** A 2D context that records every call with the styles in force at that moment. */
export class RecordingContext {
  calls: DrawCall[] = [];
  fillStyle: unknown = '#000';
  strokeStyle: unknown = '#000';
  lineWidth = 1;
  font = '';
  textAlign = 'start';
  textBaseline = 'alphabetic';
  private dash: number[] = [];

  private rec(op: string, args: unknown[]): void {
    this.calls.push({ op, args, fillStyle: this.fillStyle, strokeStyle: this.strokeStyle, lineWidth: this.lineWidth, dash: [...this.dash] });
  }
  clearRect(...a: number[]) { this.rec('clearRect', a); }
  fillRect(...a: number[]) { this.rec('fillRect', a); }
  strokeRect(...a: number[]) { this.rec('strokeRect', a); }
  fillText(...a: unknown[]) { this.rec('fillText', a); }
  save() { this.rec('save', []); }
  restore() { this.rec('restore', []); }
  translate(...a: number[]) { this.rec('translate', a); }
  rotate(...a: number[]) { this.rec('rotate', a); }
  drawImage(...a: unknown[]) { this.rec('drawImage', a); }
  beginPath() { this.rec('beginPath', []); }
  closePath() { this.rec('closePath', []); }
  moveTo(...a: number[]) { this.rec('moveTo', a); }
  lineTo(...a: number[]) { this.rec('lineTo', a); }
  arc(...a: number[]) { this.rec('arc', a); }
  fill() { this.rec('fill', []); }
  stroke() { this.rec('stroke', []); }
  setLineDash(d: number[]) { this.dash = [...d]; }

  asContext(): MinimapContext {
    return this as unknown as MinimapContext;
  }
  clear(): void {
    this.calls = [];
  }
  ops(name: string): DrawCall[] {
    return this.calls.filter((c) => c.op === name);
  }
}
