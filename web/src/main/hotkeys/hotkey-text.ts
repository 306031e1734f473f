// The page's own texts of the hotkey rows and the risk warnings, in both interface languages.

import { createTableTranslator, type Language, type TextValues } from '../../shared/runtime';
import type { RiskClass } from './risk';

export type HotkeyTextKey =
  | 'change'
  | 'clear'
  | 'unboundLabel'
  | 'listeningPrompt'
  | 'listeningHint'
  | 'timeoutMessage'
  | 'conflictMessage'
  | 'moveHere'
  | 'recordAgain'
  | 'cancel'
  | 'useAnyway';

export const HOTKEY_TEXT: Readonly<Record<Language, Readonly<Record<HotkeyTextKey, string>>>> = {
  en: {
    change: 'Change',
    clear: 'Clear',
    unboundLabel: 'Not set',
    listeningPrompt: 'Press any key or mouse button',
    listeningHint: 'Esc cancels · Backspace clears',
    timeoutMessage: 'Recording stopped. Binding unchanged.',
    conflictMessage: '{key} is already bound to {channel}.',
    moveHere: 'Move it here',
    recordAgain: 'Record again',
    cancel: 'Cancel',
    useAnyway: 'Use {key} anyway',
  },
  th: {
    change: 'เปลี่ยน',
    clear: 'ล้างค่า',
    unboundLabel: 'ยังไม่ได้ตั้งค่า',
    listeningPrompt: 'กดปุ่มคีย์บอร์ดหรือเมาส์ปุ่มใดก็ได้',
    listeningHint: 'Esc ยกเลิก · Backspace ล้างค่า',
    timeoutMessage: 'หยุดการบันทึกแล้ว ปุ่มลัดไม่เปลี่ยนแปลง',
    conflictMessage: '{key} ถูกผูกกับ {channel} อยู่แล้ว',
    moveHere: 'ย้ายมาที่นี่',
    recordAgain: 'บันทึกใหม่',
    cancel: 'ยกเลิก',
    useAnyway: 'ใช้ {key} ต่อไป',
  },
};

export const RISK_TEXT: Readonly<Record<Language, Readonly<Record<RiskClass, string>>>> = {
  en: {
    movement: '{key} also controls your dinosaur. Holding it to talk will interfere with movement.',
    primaryMouse: '{key} is your attack/look button. Every click will open your mic.',
    bareModifier: 'Modifier keys are held constantly in game. Your mic will open by accident.',
    system: '{key} is used by Windows. It may not always reach the companion.',
    textKey: '{key} opens chat in most games. Your mic will open while you type.',
    mapKeyboard: '{key} will still reach The Morrin. The map opens and the game sees the key.',
    mapMouse: '{key} opens the map but cannot close it — press Esc to close. Mouse buttons pan the map while it is open.',
  },
  th: {
    movement: '{key} ใช้บังคับไดโนเสาร์ของคุณด้วย การกดค้างเพื่อพูดจะรบกวนการเคลื่อนไหว',
    primaryMouse: '{key} คือปุ่มโจมตี/มองของคุณ ทุกคลิกจะเปิดไมค์',
    bareModifier: 'ปุ่มเสริมจะถูกกดค้างตลอดในเกม ไมค์ของคุณจะเปิดโดยไม่ตั้งใจ',
    system: '{key} ถูกใช้งานโดย Windows อาจไม่ถึงโปรแกรมนี้เสมอไป',
    textKey: '{key} เปิดแชทในเกมส่วนใหญ่ ไมค์จะเปิดขณะคุณพิมพ์',
    mapKeyboard: '{key} จะยังส่งถึงเกม The Morrin อยู่ แผนที่จะเปิดขึ้นและเกมจะเห็นการกดปุ่มนี้ด้วย',
    mapMouse: '{key} เปิดแผนที่ได้แต่ปิดไม่ได้ — กด Esc เพื่อปิด ปุ่มเมาส์ใช้เลื่อนแผนที่ขณะเปิดอยู่',
  },
};

export function hotkeyText(language: Language): (key: HotkeyTextKey, values?: TextValues) => string {
  return createTableTranslator(HOTKEY_TEXT, language);
}

/** The warning for a risk class; a class the table lacks reads as the movement warning. */
export function riskText(language: Language): (riskClass: string, values?: TextValues) => string {
  const translate = createTableTranslator(RISK_TEXT, language);
  return (riskClass, values) =>
    translate((riskClass in RISK_TEXT[language] ? riskClass : 'movement') as RiskClass, values);
}
