// @vitest-environment jsdom
import { afterEach, describe, expect, it } from 'vitest';
import {
  createTableTranslator,
  createTranslator,
  fillPlaceholders,
  languageOf,
  LANGUAGE_STORAGE_KEY,
  loadLanguage,
  placeholdersOf,
  saveLanguage,
  textCatalogue,
  type TextKey,
} from './i18n';

afterEach(() => window.localStorage.clear());

describe('catalogue', () => {
  it('holds the same keys in both languages, with the same placeholders', () => {
    const en = Object.keys(textCatalogue.en).sort();
    expect(Object.keys(textCatalogue.th).sort()).toEqual(en);
    for (const key of en as TextKey[]) {
      expect(placeholdersOf(textCatalogue.th[key]), key).toEqual(placeholdersOf(textCatalogue.en[key]));
      expect(textCatalogue.en[key].length, key).toBeGreaterThan(0);
      expect(textCatalogue.th[key].length, key).toBeGreaterThan(0);
    }
  });

  it('names keys as dotted lower-camel-case paths', () => {
    for (const key of Object.keys(textCatalogue.en)) expect(key).toMatch(/^[a-z][A-Za-z]*(\.[a-z][A-Za-z]*)+$/);
  });

  const pageKeys = `companion.connect companion.connectFailed companion.disconnect companion.notConnected companion.notSignedIn
    companion.party companion.proximity companion.tokenFailed companion.signIn companion.signInChecking
    companion.signInFailedMalformed companion.signInFailedNetwork companion.signInFailedRejected
    companion.signInFailedRenewal companion.signInFailedServer companion.signInFailedStart companion.signInFailedStorage
    companion.signInFailedTimeout companion.signInHelp companion.signInStarting companion.signInTitle companion.signedIn
    companion.signOutIncomplete
    companion.keyboardStartFailed companion.mouseStartFailed companion.shortcutFailed player.pttBindingMap
    player.pttBindingMuteToggle companion.language language.en language.th player.voiceDeviceChangeHint
    player.voiceDevicesHeading player.voiceGrantDeviceAccess player.voiceInputDeviceLabel player.voiceInputDeviceMissing
    player.voiceOutputDeviceLabel player.voiceOutputDeviceMissing player.voiceOutputUnsupported player.voiceSystemDefault
    companion.eyebrow companion.footer companion.muted companion.noTransmit companion.partyHelp companion.proximityHelp
    companion.pttInput companion.release companion.subtitle companion.title companion.transmitting nav.settings
    map.basemapMissingBody map.basemapMissingTitle map.filterClose map.filterHighLoad map.filterSearchPlaceholder
    map.filterSelectAll map.filterSelectNone map.noLiveData map.poiPanelHeading map.unknownPlayer
    map.waypoint.capReached map.waypoint.deleteConfirm map.waypoint.distanceBearing map.waypoint.managedOnWebsite
    map.waypoint.namePrompt map.waypoint.stopGuiding map.waypoint.takeMeThere player.grid player.mapDelay
    player.mapEyebrow player.mapName player.sync`.split(/\s+/);

  it('holds every text that the embedded pages read', () => {
    for (const key of pageKeys) expect(textCatalogue.en, key).toHaveProperty([key]);
    const poi = Object.keys(textCatalogue.en).filter((k) => k.startsWith('map.poi.'));
    expect(poi).toHaveLength(33);
  });

  it.each([
    ['map.waypoint.capReached', 'en', { max: 50 }, 'You have 50 waypoints already. Delete one before adding another.'],
    ['map.waypoint.distanceBearing', 'th', { distance: 120, bearing: 45 }, '120 ม. · 45°'],
    ['map.poi.other', 'th', {}, 'อื่น ๆ'],
    ['language.th', 'en', {}, 'ไทย'],
    ['player.sync', 'en', { sequence: 12, seconds: 3 }, 'SYNC #12 · 3s AGO'],
  ] as const)('%s in %s', (key, language, values, want) => {
    expect(createTranslator(language)(key, values)).toBe(want);
  });

  it('puts the voice token status into both languages', () => {
    expect(createTranslator('en')('companion.tokenFailed', { status: 401 })).toMatch(/\(401\)$/);
    expect(createTranslator('th')('companion.tokenFailed', { status: 401 })).toContain('401');
  });
});

describe('placeholders', () => {
  it.each([
    ['{a} and {a}', { a: 1 }, '1 and 1'],
    ['{a} and {b}', { a: 'x' }, 'x and {b}'],
    ['no placeholder', { a: 1 }, 'no placeholder'],
    ['{a}', { a: '{b}', b: 'y' }, '{b}'],
    ['{a}', { a: '<b>$&</b>' }, '<b>$&</b>'],
    ['{a}', { a: null }, 'null'],
  ])('%s with %j', (text, values, want) => {
    expect(fillPlaceholders(text, values)).toBe(want);
  });

  it('serves page-local tables by the same rule', () => {
    const t = createTableTranslator({ en: { useAnyway: 'Use {key} anyway' }, th: { useAnyway: 'ใช้ {key} ต่อไป' } }, 'th');
    expect(t('useAnyway', { key: 'F' })).toBe('ใช้ F ต่อไป');
  });
});

describe('interface language', () => {
  it.each([
    [undefined, 'th'],
    [null, 'th'],
    ['', 'th'],
    ['en', 'en'],
    ['en-GB', 'en'],
    ['EN', 'en'],
    ['English', 'en'],
    ['e', 'th'],
    ['fr', 'th'],
    ['th', 'th'],
    [' en', 'th'],
    [42, 'th'],
  ])('%j is %s', (value, want) => {
    expect(languageOf(value)).toBe(want);
  });

  it('starts in Thai with nothing stored, and reads a stored English tag with a region', () => {
    expect(loadLanguage()).toBe('th');
    window.localStorage.setItem(LANGUAGE_STORAGE_KEY, 'en-US');
    expect(loadLanguage()).toBe('en');
    window.localStorage.setItem(LANGUAGE_STORAGE_KEY, 'fr');
    expect(loadLanguage()).toBe('th');
  });

  it('stores the language as plain text', () => {
    saveLanguage('en');
    expect(window.localStorage.getItem(LANGUAGE_STORAGE_KEY)).toBe('en');
  });
});

describe('labels of the map filter', () => {
  it('exist in the catalogue for every group, category and subgroup', async () => {
    const { POI_TAXONOMY } = await import('../geometry/poi-categories');
    const keys = POI_TAXONOMY.flatMap((g) => [
      g.labelKey,
      ...(g.categories ?? []).map((c) => c.labelKey),
      ...(g.subgroups ?? []).map((s) => s.labelKey),
    ]);
    for (const key of keys) expect(textCatalogue.en, key).toHaveProperty([key]);
  });
});
