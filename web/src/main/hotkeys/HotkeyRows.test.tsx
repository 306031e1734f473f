// @vitest-environment jsdom
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createFakeNative, useNative, type FakeNative } from '../../bridge/native';
import { createTranslator, type Language } from '../../shared/runtime';
import { defaultHotkeyBindings, type HotkeyBindings } from './bindings';
import { HotkeyRows } from './HotkeyRows';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let native: FakeNative;
let container: HTMLDivElement;
let root: Root;
let handedOver: HotkeyBindings[];

beforeEach(() => {
  vi.useFakeTimers();
  native = createFakeNative('main');
  useNative(native);
  container = document.createElement('div');
  document.body.appendChild(container);
  root = createRoot(container);
  handedOver = [];
});
afterEach(() => {
  act(() => root.unmount());
  container.remove();
  useNative(null);
  vi.useRealTimers();
});

async function mount(language: Language = 'en', bindings = defaultHotkeyBindings()) {
  await act(async () => {
    root.render(
      <HotkeyRows
        bindings={bindings}
        language={language}
        t={createTranslator(language)}
        descriptions={{ muteToggle: 'Toggle mute on or off', map: 'Opens the map window' }}
        onBindingsChange={(b) => handedOver.push(b)}
      />,
    );
  });
}

const row = (id: string) => container.querySelector(`.hotkey-row[data-control="${id}"]`) as HTMLElement;
const kind = (id: string) => row(id).dataset.kind;
const button = (id: string, action: string) => row(id).querySelector(`[data-action="${action}"]`) as HTMLButtonElement;
const pointerUp = (el: Element) => act(async () => void el.dispatchEvent(new Event('pointerup', { bubbles: true })));
const click = (el: Element) => act(async () => void (el as HTMLElement).click());
const wait = (ms: number) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));
const key = (vk: number, state: 'pressed' | 'released') => act(async () => native.deliver('ptt://keyboard', { key: `VK_${vk}`, state }));
const mouse = (button: string, state: 'pressed' | 'released') => act(async () => native.deliver('ptt://mouse', { button, state }));

describe('hotkey rows', () => {
  it('shows the four rows with their bindings; the map row has no Clear', async () => {
    await mount();
    expect([...container.querySelectorAll('.hotkey-row')].map((r) => (r as HTMLElement).dataset.control)).toEqual([
      'proximity',
      'party',
      'muteToggle',
      'map',
    ]);
    expect(row('proximity').querySelector('kbd')?.textContent).toBe('V');
    expect(row('proximity').textContent).toContain('Push-to-talk input');
    expect(kind('muteToggle')).toBe('unbound');
    expect(row('muteToggle').textContent).toContain('—');
    expect(row('muteToggle').textContent).toContain('Not set');
    expect(button('map', 'clear')).toBeNull();
    expect(row('map').textContent).toContain('Opens the map window');
  });

  it.each([
    [
      'cleared with Backspace while recording',
      async () => {
        await pointerUp(button('party', 'change'));
        await wait(200);
        await key(8, 'pressed');
      },
    ],
    [
      'moved to another row',
      async () => {
        await pointerUp(button('proximity', 'change'));
        await wait(200);
        await key(71, 'pressed');
        await click(button('proximity', 'move-here'));
      },
    ],
  ])('never shows a just-applied key that the row no longer holds: %s', async (_name, takeAway) => {
    await mount();
    await pointerUp(button('party', 'change'));
    await wait(200);
    await key(71, 'pressed');
    expect(row('party').querySelector('kbd')?.textContent).toBe('G');
    await takeAway();
    expect(row('party').querySelector('kbd')?.textContent).toBe('—');
    expect(kind('party')).toBe('unbound');
  });

  it('arms on pointer release, drops the arming input, counts down and times out with a notice', async () => {
    await mount();
    await pointerUp(button('party', 'change'));
    expect(kind('party')).toBe('listening');
    expect(row('party').getAttribute('aria-live')).toBe('assertive');
    expect(row('party').textContent).toContain('Press any key or mouse button');
    await wait(50);
    await key(13, 'pressed');
    expect(kind('party')).toBe('listening');
    await wait(2_950);
    expect(row('party').querySelector('progress')?.getAttribute('value')).toBe('5');
    expect(row('party').textContent).toContain('5s');
    await wait(5_000);
    expect(kind('party')).toBe('idle');
    expect(container.querySelector('[role="status"]')?.textContent).toBe('Recording stopped. Binding unchanged.');
    await wait(2_500);
    expect(container.querySelector('[role="status"]')).toBeNull();
    expect(handedOver).toEqual([]);
  });

  it('arms on release of Enter, and records again with a fresh countdown', async () => {
    await mount();
    await act(async () => void button('proximity', 'change').dispatchEvent(new KeyboardEvent('keyup', { key: 'Enter', bubbles: true })));
    expect(kind('proximity')).toBe('listening');
    await wait(7_000);
    await key(66, 'pressed');
    expect(kind('proximity')).toBe('conflict');
    await pointerUp(button('proximity', 'record-again'));
    await wait(7_000);
    expect(kind('proximity')).toBe('listening');
    await wait(1_000);
    expect(kind('proximity')).toBe('idle');
  });

  it('a conflict names the other control, focuses "Move it here", and moves the binding', async () => {
    await mount();
    await pointerUp(button('proximity', 'change'));
    await wait(200);
    await key(66, 'pressed');
    const alert = row('proximity').querySelector('[role="alert"]') as HTMLElement;
    expect(alert.textContent).toContain('B is already bound to Party.');
    expect(document.activeElement).toBe(button('proximity', 'move-here'));
    await click(button('proximity', 'move-here'));
    expect(handedOver).toEqual([{ ...defaultHotkeyBindings(), proximity: { device: 'keyboard', code: 'B' }, party: null }]);
    expect(kind('proximity')).toBe('applied');
    expect(kind('party')).toBe('unbound');
    await wait(1_200);
    expect(kind('proximity')).toBe('idle');
  });

  it('a risky input asks first, in the interface language', async () => {
    await mount('th');
    await pointerUp(button('proximity', 'change'));
    await wait(200);
    await key(16, 'pressed');
    await key(16, 'released');
    expect(kind('proximity')).toBe('risky');
    expect(row('proximity').querySelector('[role="alert"] p')?.textContent).toBe(
      'Shift ใช้บังคับไดโนเสาร์ของคุณด้วย การกดค้างเพื่อพูดจะรบกวนการเคลื่อนไหว',
    );
    await click(button('proximity', 'use-anyway'));
    expect(handedOver.at(-1)?.proximity).toEqual({ device: 'keyboard', code: 'Shift' });
  });

  it('a mouse side button for the map asks first; Backspace clears the map', async () => {
    await mount();
    await pointerUp(button('map', 'change'));
    await wait(200);
    await mouse('Mouse4', 'pressed');
    expect(row('map').textContent).toContain('Mouse 4 opens the map but cannot close it');
    await pointerUp(button('map', 'record-again'));
    await wait(200);
    await key(8, 'pressed');
    expect(kind('map')).toBe('unbound');
    expect(handedOver.at(-1)?.map).toBeNull();
  });

  it('Clear hands over at once; focus loss cancels a recording', async () => {
    await mount();
    await click(button('party', 'clear'));
    expect(handedOver.at(-1)?.party).toBeNull();
    expect(kind('party')).toBe('unbound');
    await pointerUp(button('proximity', 'change'));
    await act(async () => void window.dispatchEvent(new Event('blur')));
    expect(kind('proximity')).toBe('idle');
    await wait(200);
    await key(81, 'pressed');
    expect(kind('proximity')).toBe('idle');
    expect(handedOver).toHaveLength(1);
  });

  it('stops listening when the view closes', async () => {
    await mount();
    expect(native.listenerCount('ptt://keyboard')).toBe(1);
    act(() => root.render(<></>));
    expect(native.listenerCount('ptt://keyboard')).toBe(0);
    expect(native.listenerCount('ptt://mouse')).toBe(0);
  });
});
