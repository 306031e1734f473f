// The voice client's error codes as the page's one error line, and the proximity stall message.

import type { Language, TextKey } from '../../shared/runtime';
import type { ErrorLine } from '../error-line';
import type { ProximityHealth } from './companion-voice';
import { COMPANION_NOT_PAIRED, VOICE_NOT_CONNECTED, VOICE_TOKEN_FAILED } from './voice-token';

export function voiceErrorLine(error: unknown, fallbackKey: TextKey): ErrorLine {
  if (!(error instanceof Error)) return { key: fallbackKey };
  const text = error.message;
  if (text.startsWith(VOICE_TOKEN_FAILED)) {
    const colon = text.indexOf(':');
    return { key: 'companion.tokenFailed', values: { status: colon < 0 ? '?' : text.slice(colon + 1) } };
  }
  if (text.startsWith(VOICE_NOT_CONNECTED)) {
    const channel = text.slice(text.indexOf(':') + 1);
    return {
      key: 'companion.notConnected',
      values: { channel: { key: channel === 'party' ? 'companion.party' : 'companion.proximity' } },
    };
  }
  if (text === COMPANION_NOT_PAIRED) return { key: 'companion.notSignedIn' };
  return { key: fallbackKey };
}

export const PROXIMITY_STALL_TEXT: Readonly<Record<Language, string>> = {
  en: "Proximity voice is connected, but you may not be able to hear a nearby player right now. This isn't something you did. If it doesn't clear up in a moment, try reconnecting proximity voice.",
  th: 'เชื่อมต่อเสียงตามระยะทางแล้ว แต่ตอนนี้คุณอาจได้ยินเสียงผู้เล่นใกล้เคียงบางคนไม่ครบ เรื่องนี้ไม่ใช่ความผิดของคุณ หากยังไม่หายไปสักครู่ ลองเชื่อมต่อเสียงตามระยะทางใหม่อีกครั้ง',
};

const PROXIMITY_STALL_LINE: ErrorLine = { texts: PROXIMITY_STALL_TEXT };

const isProximityStallLine = (line: ErrorLine | null): boolean =>
  line !== null && 'texts' in line && line.texts === PROXIMITY_STALL_TEXT;

/**
 * The error line after the proximity health or the language changed: the stall text while stalled, otherwise the
 * stall text is cleared and any other error stays.
 */
export function errorLineForHealth(health: ProximityHealth, errorLine: ErrorLine | null): ErrorLine | null {
  if (health === 'subscription-stalled') return PROXIMITY_STALL_LINE;
  return isProximityStallLine(errorLine) ? null : errorLine;
}
