// The settings view's own texts (also used by the home view's game badge).

import { createTableTranslator, type Language, type Translator } from '../../shared/runtime';

const en = {
  back: 'Back',
  settingsHeading: 'Companion settings',
  gameStatusRunningFocused: 'Game detected · focused',
  gameStatusRunningUnfocused: 'Game detected · not focused',
  gameStatusNotRunning: 'Game not detected',
  hotkeysHeading: 'Push-to-talk hotkeys',
  localeHeading: 'Language',
  voicePrefsHeading: 'Voice channel preferences',
  autoConnectLabel: 'Auto-connect {channel} after pairing',
  muteToggleInputDescription: 'Toggle mute on or off',
  mapInputDescription: 'Opens the map window',
  overlayHeading: 'In-game overlay',
  overlayEditorButton: 'Arrange overlay…',
  overlayEditorHint:
    "Move, resize and hide the overlay's components. The game does not need to be running — the editor says which screen size it is arranging against.",
  startupHeading: 'Startup',
  startWithWindowsLabel: 'Start Companion when Windows starts',
  startWithWindowsHint:
    'Voice and the overlay will already be running when you launch the game. Opens in the background — no window pops up.',
  updateHeading: 'Updates',
  updateCurrentVersionLabel: 'Version {version}',
  updateCheckingLabel: 'Checking for updates…',
  updateUpToDateLabel: "You're up to date",
  updateDownloadingLabel: 'Downloading update {version}…',
  updateReadyLabel: 'Update {version} is ready — it installs the next time you start the Companion',
  updateCheckFailedLabel: "Couldn't check for updates",
  updateDownloadFailedLabel: 'Update {version} could not be downloaded — it will be retried next time',
  microphoneNotFoundLabel: 'No microphone was found. Connect one, then try again.',
} as const;

export type SettingsTextKey = keyof typeof en;

const th: Record<SettingsTextKey, string> = {
  back: 'ย้อนกลับ',
  settingsHeading: 'ตั้งค่า Companion',
  gameStatusRunningFocused: 'ตรวจพบเกม · โฟกัสอยู่',
  gameStatusRunningUnfocused: 'ตรวจพบเกม · ไม่ได้โฟกัส',
  gameStatusNotRunning: 'ไม่พบเกม',
  hotkeysHeading: 'ปุ่มลัด Push-to-talk',
  localeHeading: 'ภาษา',
  voicePrefsHeading: 'การตั้งค่าช่องเสียง',
  autoConnectLabel: 'เชื่อมต่อ {channel} อัตโนมัติหลังจับคู่',
  muteToggleInputDescription: 'สลับปิด/เปิดไมโครโฟน',
  mapInputDescription: 'เปิดหน้าต่างแผนที่',
  overlayHeading: 'โอเวอร์เลย์ในเกม',
  overlayEditorButton: 'จัดวางโอเวอร์เลย์…',
  overlayEditorHint:
    'ย้าย ปรับขนาด และซ่อนส่วนต่างๆ ของโอเวอร์เลย์ ไม่จำเป็นต้องเปิดเกม — ตัวแก้ไขจะบอกว่ากำลังจัดวางกับขนาดจอใด',
  startupHeading: 'การเริ่มทำงาน',
  startWithWindowsLabel: 'เปิด Companion พร้อม Windows',
  startWithWindowsHint: 'เสียงและโอเวอร์เลย์จะทำงานอยู่แล้วเมื่อคุณเปิดเกม โดยเปิดในพื้นหลัง — ไม่มีหน้าต่างผุดขึ้นมา',
  updateHeading: 'การอัปเดต',
  updateCurrentVersionLabel: 'เวอร์ชัน {version}',
  updateCheckingLabel: 'กำลังตรวจสอบอัปเดต…',
  updateUpToDateLabel: 'เป็นเวอร์ชันล่าสุดแล้ว',
  updateDownloadingLabel: 'กำลังดาวน์โหลดอัปเดต {version}…',
  updateReadyLabel: 'อัปเดต {version} พร้อมแล้ว — จะติดตั้งเมื่อคุณเปิด Companion ครั้งถัดไป',
  updateCheckFailedLabel: 'ตรวจสอบอัปเดตไม่สำเร็จ',
  updateDownloadFailedLabel: 'ดาวน์โหลดอัปเดต {version} ไม่สำเร็จ — จะลองใหม่ในครั้งถัดไป',
  microphoneNotFoundLabel: 'ไม่พบไมโครโฟน เชื่อมต่อไมโครโฟนแล้วลองอีกครั้ง',
};

export const SETTINGS_TEXT: Readonly<Record<Language, Readonly<Record<SettingsTextKey, string>>>> = { en, th };

/** The system the page runs on, as far as its texts care: start at login is worded after it. */
export type HostSystem = 'windows' | 'linux';

/** Texts that read otherwise outside Windows, where nothing "starts with Windows" but a session begins at login. */
const LINUX_TEXT: Readonly<Record<Language, Partial<Record<SettingsTextKey, string>>>> = {
  en: { startWithWindowsLabel: 'Start Companion when you log in' },
  th: { startWithWindowsLabel: 'เปิด Companion เมื่อเข้าสู่ระบบ' },
};

/** Windows when the browser says so (its platform or, failing that, its user-agent text); Linux otherwise. */
export function hostSystem(nav: Pick<Navigator, 'platform' | 'userAgent'> | undefined = globalThis.navigator): HostSystem {
  const said = `${nav?.platform ?? ''} ${nav?.userAgent ?? ''}`;
  return /\bWin(dows|32|64)\b/i.test(said) ? 'windows' : 'linux';
}

export function settingsText(language: Language, system: HostSystem = hostSystem()): Translator<SettingsTextKey> {
  if (system === 'windows') return createTableTranslator(SETTINGS_TEXT, language);
  return createTableTranslator(
    { en: { ...SETTINGS_TEXT.en, ...LINUX_TEXT.en }, th: { ...SETTINGS_TEXT.th, ...LINUX_TEXT.th } },
    language,
  );
}
