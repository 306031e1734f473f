import { describe, expect, it, vi } from 'vitest';
import { MemoryStorage } from '../../test-support/memory-storage';
import { VOICE_CHANNEL_PREFS_KEY, loadVoiceChannelPrefs, saveVoiceChannelPrefs } from './channel-prefs';
import {
  canChooseOutputDevice,
  deviceOptionText,
  listDevices,
  loadAutostart,
  runUpdateFlow,
  toggleAutostart,
  type UpdateViewState,
} from './settings-flows';
import { hostSystem, SETTINGS_TEXT, settingsText } from './settings-text';
import { placeholdersOf } from '../../shared/runtime';

describe('channel preferences', () => {
  const stored = (text: string | null) => {
    const s = new MemoryStorage();
    if (text !== null) s.setItem(VOICE_CHANNEL_PREFS_KEY, text);
    return s;
  };
  const off = { proximity: { autoConnect: false }, party: { autoConnect: false } };
  it.each([
    ['missing', null, off],
    ['not JSON', '{', off],
    ['the text "true"', '{"proximity":{"autoConnect":"true"},"party":{"autoConnect":true}}', off],
    ['one channel missing', '{"proximity":{"autoConnect":true}}', off],
    ['null', 'null', off],
    ['both set', '{"proximity":{"autoConnect":true},"party":{"autoConnect":false},"x":1}', { proximity: { autoConnect: true }, party: { autoConnect: false } }],
  ])('%s', (_name, text, want) => expect(loadVoiceChannelPrefs(stored(text))).toEqual(want));

  it('writes the whole record, and throws when the write fails', () => {
    const s = new MemoryStorage();
    saveVoiceChannelPrefs({ proximity: { autoConnect: true }, party: { autoConnect: true } }, s);
    expect(s.getItem(VOICE_CHANNEL_PREFS_KEY)).toBe('{"proximity":{"autoConnect":true},"party":{"autoConnect":true}}');
    s.failWrites = true;
    expect(() => saveVoiceChannelPrefs(off, s)).toThrow();
  });
});

describe('settings texts', () => {
  it('have the same keys and placeholders in both languages', () => {
    expect(Object.keys(SETTINGS_TEXT.th).sort()).toEqual(Object.keys(SETTINGS_TEXT.en).sort());
    for (const key of Object.keys(SETTINGS_TEXT.en) as Array<keyof typeof SETTINGS_TEXT.en>) {
      expect(placeholdersOf(SETTINGS_TEXT.th[key]), key).toEqual(placeholdersOf(SETTINGS_TEXT.en[key]));
    }
  });
  const LINUX_UA = 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) QtWebEngine/6.4.2 Chrome/102.0.5005.177 Safari/537.36';
  const WINDOWS_UA = 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36 Edg/120.0.0.0';
  it.each([
    { platform: 'Linux x86_64', userAgent: LINUX_UA, en: 'Start Companion when you log in', th: 'เปิด Companion เมื่อเข้าสู่ระบบ' },
    { platform: '', userAgent: LINUX_UA, en: 'Start Companion when you log in', th: 'เปิด Companion เมื่อเข้าสู่ระบบ' },
    { platform: 'Win32', userAgent: WINDOWS_UA, en: 'Start Companion when Windows starts', th: 'เปิด Companion พร้อม Windows' },
    { platform: '', userAgent: WINDOWS_UA, en: 'Start Companion when Windows starts', th: 'เปิด Companion พร้อม Windows' },
  ])('word start at login after the system ($platform, $userAgent)', ({ platform, userAgent, en, th }) => {
    const system = hostSystem({ platform, userAgent });
    expect(settingsText('en', system)('startWithWindowsLabel')).toBe(en);
    expect(settingsText('th', system)('startWithWindowsLabel')).toBe(th);
    // Only the label changes; its hint and every other text stay.
    for (const language of ['en', 'th'] as const) {
      for (const key of Object.keys(SETTINGS_TEXT.en) as Array<keyof typeof SETTINGS_TEXT.en>) {
        if (key !== 'startWithWindowsLabel') expect(settingsText(language, system)(key)).toBe(SETTINGS_TEXT[language][key]);
      }
    }
  });
  it('fill placeholders', () => {
    expect(settingsText('en')('updateReadyLabel', { version: '1.2.0' })).toBe(
      'Update 1.2.0 is ready — it installs the next time you start the Companion',
    );
  });
});

describe('runUpdateFlow', () => {
  const run = async (check: () => Promise<unknown>, download: () => Promise<unknown> = async () => null, closedAfter = Infinity) => {
    const seen: UpdateViewState[] = [];
    const log = vi.fn();
    let calls = 0;
    await runUpdateFlow(
      { check: check as never, download },
      () => calls++ >= closedAfter,
      (s) => seen.push(s),
      log,
    );
    return { seen, log };
  };

  it('is up to date without an offer', async () => {
    const { seen } = await run(async () => ({ currentVersion: '0.1.6', available: null }));
    expect(seen).toEqual([{ status: 'up-to-date', currentVersion: '0.1.6', availableVersion: null }]);
  });

  it('downloads an offered update at once', async () => {
    const download = vi.fn(async () => null);
    const { seen } = await run(async () => ({ currentVersion: '0.1.6', available: { version: '0.2.0', notes: null, date: null } }), download);
    expect(download).toHaveBeenCalledTimes(1);
    expect(seen.map((s) => s.status)).toEqual(['downloading', 'ready']);
    expect(seen[1]).toEqual({ status: 'ready', currentVersion: '0.1.6', availableVersion: '0.2.0' });
  });

  it.each([
    ['check', async () => Promise.reject('UPDATE_NO_CONFIG_DIR'), async () => null, ['check-failed'], '[settings] update_check failed'],
    ['download', async () => ({ currentVersion: '1', available: { version: '2', notes: null, date: null } }), async () => Promise.reject('UPDATE_DOWNLOAD_FAILED'), ['downloading', 'download-failed'], '[settings] update_download failed'],
  ])('reports a failed %s', async (_name, check, download, statuses, message) => {
    const { seen, log } = await run(check, download);
    expect(seen.map((s) => s.status)).toEqual(statuses);
    expect(log).toHaveBeenCalledWith(message, expect.anything());
  });

  it('changes nothing once the view has closed', async () => {
    const { seen } = await run(async () => ({ currentVersion: '1', available: null }), undefined, 0);
    expect(seen).toEqual([]);
  });
});

describe('start with the system', () => {
  it.each([
    [true, true],
    ['yes', true],
    [false, false],
    [null, false],
  ])('autostart_get answering %j checks the box: %s', async (answer, want) => {
    const set = vi.fn();
    await loadAutostart(async () => answer, () => false, set);
    expect(set).toHaveBeenCalledWith(want);
  });

  it('leaves the box alone and logs when the query fails', async () => {
    const set = vi.fn();
    const log = vi.fn();
    await loadAutostart(async () => Promise.reject('no entry'), () => false, set, log);
    expect(set).not.toHaveBeenCalled();
    expect(log).toHaveBeenCalledWith('[settings] autostart_get failed', 'no entry');
  });

  it('flips the box back when the change is refused', async () => {
    const seen: boolean[] = [];
    const log = vi.fn();
    await toggleAutostart(true, async () => Promise.reject('denied'), () => false, (v) => seen.push(v), log);
    expect(seen).toEqual([true, false]);
    expect(log).toHaveBeenCalledWith('[settings] autostart_set failed', 'denied');
  });
});

describe('devices', () => {
  const device = (kind: MediaDeviceKind, deviceId: string, label: string) => ({ kind, deviceId, label, groupId: '' }) as MediaDeviceInfo;
  it('splits the lists and knows labels once any device has one', async () => {
    const media = {
      enumerateDevices: async () => [device('audioinput', 'm1', ''), device('audiooutput', 's1', 'Speakers'), device('videoinput', 'v', 'Cam')],
    };
    expect(await listDevices(media)).toEqual({
      microphones: [{ deviceId: 'm1', label: '' }],
      speakers: [{ deviceId: 's1', label: 'Speakers' }],
      labelsKnown: true,
    });
    expect(deviceOptionText({ deviceId: 'm1', label: '' }, 0)).toBe('Device 1');
  });

  it.each([
    ['the library refuses', false, true, false],
    ['no audio context', true, null, false],
    ['a context with setSinkId', true, true, true],
    ['a context without setSinkId', true, false, false],
  ])('output selection when %s', async (_name, library, context, want) => {
    const close = vi.fn();
    const createAudioContext =
      context === null ? null : () => (context ? { close, setSinkId: () => undefined } : { close });
    expect(await canChooseOutputDevice({ libraryOutputSelection: () => library as boolean, createAudioContext })).toBe(want);
    if (context !== null && library) expect(close).toHaveBeenCalled();
  });
});
