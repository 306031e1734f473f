// @vitest-environment jsdom
import { afterEach, describe, expect, it } from 'vitest';
import { defaultLayout, layoutToJson, setComponentVisible } from '../shared/layout';
import { chipLook, createOverlay, formatVital, type OverlayController, type PageVisibility } from './overlay-controller';
import { ManualClock, RecordingContext } from './test-doubles';

const NOW = Date.parse('2026-05-01T12:00:00.000Z');
const iso = (ms: number) => new Date(ms).toISOString();

/** A window that the test hides and shows. */
class FakeVisibility implements PageVisibility {
  isHidden = false;
  private readonly listeners = new Set<() => void>();
  hidden = (): boolean => this.isHidden;
  onChange(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }
  set(hidden: boolean): void {
    this.isHidden = hidden;
    for (const l of this.listeners) l();
  }
  get listening(): number {
    return this.listeners.size;
  }
}

function mount(visibility?: PageVisibility): { clock: ManualClock; overlay: OverlayController; root: HTMLElement; $: (id: string) => HTMLElement } {
  document.body.innerHTML = '<div id="overlay-root"></div>';
  const root = document.getElementById('overlay-root') as HTMLElement;
  const clock = new ManualClock(NOW);
  const image = { naturalWidth: 2048, naturalHeight: 2052, onload: null, onerror: null, src: '' };
  const overlay = createOverlay(root, {
    now: clock.now,
    timers: clock.timers,
    canvasContext: new RecordingContext().asContext(),
    createImage: () => image as unknown as HTMLImageElement,
    loadWaypoints: () => [],
    visibility,
  });
  return { clock, overlay, root, $: (id) => root.querySelector(`#${id}`) as HTMLElement };
}

function live(status: Record<string, unknown>, receivedAtMs = NOW) {
  return {
    selfStatus: { state: 'fresh', observedAt: iso(NOW), ageSeconds: 0, staleAfterSeconds: 30, ...status },
    mapPosition: { position: null, unavailableReason: 'never-observed', staleAfterSeconds: 30, serverGeneratedAt: iso(NOW), receivedAtMs },
  };
}

let current: OverlayController | null = null;
afterEach(() => {
  current?.destroy();
  current = null;
});

describe('meter values', () => {
  it.each([
    [0.82, '82%', 82],
    [0, '0%', 0],
    [1, '100%', 100],
    [64, '64', 64],
    [150, '150', 100],
    [37.5, '37.5', 37.5],
    [1.234, '1.23', 1.234],
    [-5, '-5', 0],
    [undefined, '—', 0],
    ['0.5', '—', 0],
    [Number.NaN, '—', 0],
  ])('%s reads %s with an arc of %s', (value, text, fill) => {
    expect(formatVital(value)).toEqual({ text, fill });
  });
});

describe('the voice chip', () => {
  it.each([
    {
      name: 'at start',
      state: null,
      want: { classes: { live: false, 'manual-mute': false, offline: false }, iconsShown: true, speakerConnected: false, speakerParty: false, micOn: false, micOffManual: false, text: 'Voice ready' },
    },
    {
      name: 'talking on party',
      state: { talking: 'party', partyConnected: true },
      want: { classes: { live: true, 'manual-mute': false, offline: false }, iconsShown: true, speakerConnected: true, speakerParty: true, micOn: true, micOffManual: false, text: 'Voice transmitting' },
    },
    {
      name: 'muted and idle',
      state: { talking: null, proximityConnected: true, manuallyMuted: true },
      want: { classes: { live: false, 'manual-mute': true, offline: false }, iconsShown: true, speakerConnected: true, speakerParty: false, micOn: false, micOffManual: true, text: 'Voice manually muted' },
    },
    {
      name: 'with an error, whatever else it says',
      state: { talking: 'proximity', proximityConnected: true, error: 'MIC_DENIED <b>' },
      want: { classes: { live: true, 'manual-mute': false, offline: true }, iconsShown: false, speakerConnected: false, speakerParty: false, micOn: false, micOffManual: false, text: 'Voice offline: MIC_DENIED <b>' },
    },
    {
      name: 'with an empty talking text',
      state: { talking: '', manuallyMuted: 'yes' },
      want: { classes: { live: false, 'manual-mute': false, offline: false }, iconsShown: true, speakerConnected: false, speakerParty: false, micOn: false, micOffManual: false, text: 'Voice ready' },
    },
  ])('$name', ({ state, want }) => {
    expect(chipLook(state)).toEqual(want);
  });

  it('writes an error as text, never as markup', () => {
    const m = mount();
    current = m.overlay;
    m.overlay.setVoiceState({ error: '<img src=x onerror=alert(1)>' });
    expect(m.$('chip-txt').textContent).toBe('Voice offline: <img src=x onerror=alert(1)>');
    expect(m.root.querySelectorAll('img').length).toBe(0);
    expect(m.$('chip-icons').hidden).toBe(true);
    expect(m.$('chip').classList.contains('offline')).toBe(true);
  });
});

describe('the display controller', () => {
  it('sets the cluster properties and starts in its start state', () => {
    const m = mount();
    current = m.overlay;
    expect(m.root.style.getPropertyValue('--cluster-width')).toBe('240px');
    expect(m.$('vitals-state').textContent).toBe('OFFLINE');
    expect(m.$('vitals-message').textContent).toBe('NO SELF STATUS');
    expect(m.$('prime-word').textContent).toBe('NO DATA');
    expect(m.$('prime-row2').textContent).toBe('');
    expect(m.$('prime').getAttribute('aria-label')).toBe('Prime status: NO DATA. Connect to a server to begin tracking.');
    expect(m.$('chip-txt').textContent).toBe('Voice ready');
    expect(m.$('minimap-label').textContent).toBe('NO POSITION');
    expect(m.root.querySelectorAll('.shard').length).toBe(10);
    expect(m.root.querySelectorAll('.shard')[5].classList.contains('shard-after-threshold')).toBe(true);
  });

  it('shows a fresh status with its meters', () => {
    const m = mount();
    current = m.overlay;
    m.overlay.setLiveState(live({ health: 0.82, hunger: 64, growth: 150 }));
    expect(m.$('vitals-state').textContent).toBe('LIVE');
    expect(m.$('vitals-meters').hidden).toBe(false);
    expect(m.$('vitals-message').hidden).toBe(true);
    expect(['health', 'hunger', 'stamina', 'growth'].map((n) => m.$(`vital-${n}`).textContent)).toEqual(['82%', '64', '—', '150']);
    expect(m.$('vital-health-arc').style.getPropertyValue('--meter-fill')).toBe('82');
    expect(m.$('vital-growth-arc').style.getPropertyValue('--meter-fill')).toBe('100');
    expect(m.$('vitals').getAttribute('aria-label')).toBe('Vitals: live self status');
  });

  it('turns a status stale on its own clock, about 2 s after receipt when sent 8 s old with a 10 s limit', () => {
    const m = mount();
    current = m.overlay;
    m.overlay.setLiveState(live({ ageSeconds: 8, staleAfterSeconds: 10, health: 0.5 }));
    m.clock.advance(1000);
    expect(m.$('vitals-state').textContent).toBe('LIVE');
    m.clock.advance(1000);
    expect(m.$('vitals-state').textContent).toBe('LIVE'); // exactly 10 s: not yet past the limit
    m.clock.advance(1000);
    expect(m.$('vitals-state').textContent).toBe('STALE');
    expect(m.$('vitals-message').textContent).toBe('STATUS STALE');
    expect(m.$('vitals').dataset.state).toBe('stale');
    expect(m.$('vital-health').textContent).toBe('—');
    expect(m.$('vitals').getAttribute('aria-label')).toBe('Vitals: stale, values unavailable');
  });

  it('counts a stale Prime reading on at every tick and keeps its word and tally', () => {
    const m = mount();
    current = m.overlay;
    const observed = iso(NOW - 40_000);
    m.overlay.setLiveState(live({ prime: { observedAt: observed, metCount: 5, totalConditions: 10, eligible: false } }));
    expect(m.$('prime-word').textContent).toBe('GATED');
    expect(m.$('prime-row2').textContent).toBe('Stale · last update 40s ago');
    expect(m.$('prime').dataset.stale).toBe('1');
    expect(m.$('prime-tally').hidden).toBe(false);
    expect(m.root.querySelectorAll('.shard.filled').length).toBe(5);
    m.clock.advance(1000);
    expect(m.$('prime-row2').textContent).toBe('Stale · last update 41s ago');
  });

  it('flashes the n-th shard for 600 ms', () => {
    const m = mount();
    current = m.overlay;
    m.overlay.setPrimeState({ connection: 'live', metConditions: 3 }, 3);
    const shards = m.root.querySelectorAll('.shard');
    expect([...shards].map((s) => s.classList.contains('flash'))).toEqual([false, false, true, false, false, false, false, false, false, false]);
    expect(m.$('prime-count').textContent).toBe('3/10');
    m.clock.advance(599);
    expect(shards[2].classList.contains('flash')).toBe(true);
    m.clock.advance(1);
    expect(shards[2].classList.contains('flash')).toBe(false);
  });

  it('keeps the vitals as they were when a live state has no self status', () => {
    const m = mount();
    current = m.overlay;
    m.overlay.setLiveState(live({ health: 0.4 }));
    m.overlay.setLiveState({ selfStatus: null, mapPosition: live({}).mapPosition });
    m.clock.advance(60_000);
    expect(m.$('vitals-state').textContent).toBe('LIVE');
    expect(m.$('vital-health').textContent).toBe('40%');
  });

  it('never throws on malformed payloads', () => {
    const m = mount();
    current = m.overlay;
    for (const bad of [null, 5, 'x', [], { selfStatus: 'x' }, { mapPosition: [] }, { selfStatus: { prime: 7 } }]) {
      expect(() => m.overlay.setLiveState(bad)).not.toThrow();
      expect(() => m.overlay.setVoiceState(bad)).not.toThrow();
      expect(() => m.overlay.setMapState(bad)).not.toThrow();
      expect(() => m.overlay.setPrimeState(bad, bad)).not.toThrow();
      expect(() => m.overlay.applyLayout(bad, { width: 800, height: 600 })).not.toThrow();
    }
    expect(() => m.clock.advance(3000)).not.toThrow();
  });

  it('places components by the layout: native size, scaled, hidden ones hidden', () => {
    const m = mount();
    current = m.overlay;
    const root = { width: 1920, height: 1080 };
    const layout = setComponentVisible(defaultLayout(root), 'vitals', false);
    layout.voice = { ...layout.voice, width: 480 / 1080, height: 52 / 1080 };
    m.overlay.applyLayout(layoutToJson(layout), root);
    const chip = m.$('chip');
    expect([chip.style.left, chip.style.top, chip.style.width, chip.style.height]).toEqual(['24px', '24px', '240px', '26px']);
    expect(chip.style.transform).toBe('scale(2, 2)');
    expect(chip.style.transformOrigin).toMatch(/^0(px)? 0(px)?/);
    expect(m.$('vitals').hidden).toBe(true);
    expect(m.$('prime').style.top).toBe('181px');
  });

  it('re-applies the last layout against the new window size on resize', () => {
    const m = mount();
    current = m.overlay;
    let size = { width: 1920, height: 1080 };
    Object.defineProperty(m.root, 'clientWidth', { get: () => size.width });
    Object.defineProperty(m.root, 'clientHeight', { get: () => size.height });
    const layout = defaultLayout(size);
    layout.minimap = { ...layout.minimap, x: 0.9, y: 0.5 };
    m.overlay.applyLayout(layout, size);
    expect(m.$('minimap').style.left).toBe(`${0.9 * 1920}px`);
    size = { width: 800, height: 600 };
    window.dispatchEvent(new Event('resize'));
    // x 0.9 of 800 would put its right edge outside: the clamp pulls it back to touch the edge.
    expect(m.$('minimap').style.left).toBe(`${800 - 122}px`);
    expect(m.$('minimap').style.top).toBe('300px');
  });

  it('places the layout as given against each new size, never as clamped to an earlier one', () => {
    const m = mount();
    current = m.overlay;
    let size = { width: 400, height: 300 };
    Object.defineProperty(m.root, 'clientWidth', { get: () => size.width });
    Object.defineProperty(m.root, 'clientHeight', { get: () => size.height });
    const layout = defaultLayout({ width: 1920, height: 1080 });
    layout.voice = { ...layout.voice, x: 0.5 };
    m.overlay.applyLayout(layout, size);
    expect(m.$('chip').style.left).toBe(`${400 - 240}px`); // held inside the small window
    size = { width: 1920, height: 1080 };
    window.dispatchEvent(new Event('resize'));
    expect(m.$('chip').style.left).toBe('960px');
  });

  it('stops everything on destroy', () => {
    const m = mount();
    m.overlay.setPrimeState({}, 2);
    m.overlay.destroy();
    expect(m.clock.pendingTasks).toBe(0);
    expect(m.root.childElementCount).toBe(0);
    expect(m.root.style.getPropertyValue('--cluster-width')).toBe('');
    expect(() => m.overlay.setVoiceState({ talking: 'party' })).not.toThrow();
    expect(m.root.childElementCount).toBe(0);
  });
});

describe('the display while its window is hidden', () => {
  const observed = iso(NOW - 40_000);
  const status = { ageSeconds: 8, staleAfterSeconds: 10, health: 0.5, prime: { observedAt: observed, metCount: 5, totalConditions: 10, eligible: false } };

  it('runs no ageing tick while hidden, and shows the right ages at once when shown after a long pause', () => {
    const visibility = new FakeVisibility();
    const m = mount(visibility);
    current = m.overlay;
    m.overlay.setLiveState(live(status));
    expect(m.$('vitals-state').textContent).toBe('LIVE');
    visibility.set(true);
    const tasksWhileHidden = m.clock.pendingTasks;
    m.clock.advance(10 * 60_000);
    // Nothing ran: the readings still show what they showed when the window was hidden.
    expect(m.$('vitals-state').textContent).toBe('LIVE');
    expect(m.$('prime-row2').textContent).toBe('Stale · last update 40s ago');
    expect(tasksWhileHidden).toBe(0);

    visibility.set(false); // no clock step: the first frame after showing must already be right
    expect(m.$('vitals-state').textContent).toBe('STALE');
    expect(m.$('prime-row2').textContent).toBe('Stale · last update 640s ago');
    m.clock.advance(1000);
    expect(m.$('prime-row2').textContent).toBe('Stale · last update 641s ago');
  });

  it('starts without a tick in a window that starts hidden, and ends its listening on destroy', () => {
    const visibility = new FakeVisibility();
    visibility.isHidden = true;
    const m = mount(visibility);
    m.overlay.setLiveState(live(status));
    expect(m.clock.pendingTasks).toBe(0);
    visibility.set(false);
    expect(m.clock.pendingTasks).toBe(1);
    m.overlay.destroy();
    expect(visibility.listening).toBe(0);
    expect(m.clock.pendingTasks).toBe(0);
  });
});
