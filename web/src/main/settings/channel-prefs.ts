// Which voice channels connect by themselves after sign-in.

export interface VoiceChannelPrefs {
  proximity: { autoConnect: boolean };
  party: { autoConnect: boolean };
}

export const VOICE_CHANNEL_PREFS_KEY = 'morrin-halvane:voice-channel-prefs:v1';

export function defaultVoiceChannelPrefs(): VoiceChannelPrefs {
  return { proximity: { autoConnect: false }, party: { autoConnect: false } };
}

function storage(): Storage | null {
  return typeof window === 'undefined' ? null : window.localStorage;
}

export function loadVoiceChannelPrefs(store: Pick<Storage, 'getItem'> | null = storage()): VoiceChannelPrefs {
  try {
    const value = JSON.parse(store?.getItem(VOICE_CHANNEL_PREFS_KEY) ?? 'null') as unknown;
    const v = value as { proximity?: { autoConnect?: unknown }; party?: { autoConnect?: unknown } } | null;
    const proximity = v?.proximity?.autoConnect;
    const party = v?.party?.autoConnect;
    if (typeof proximity !== 'boolean' || typeof party !== 'boolean') return defaultVoiceChannelPrefs();
    return { proximity: { autoConnect: proximity }, party: { autoConnect: party } };
  } catch {
    return defaultVoiceChannelPrefs();
  }
}

/** Writes the whole record; a failed write throws, so that the caller keeps its previous value. */
export function saveVoiceChannelPrefs(prefs: VoiceChannelPrefs, store: Pick<Storage, 'setItem'> | null = storage()): void {
  if (!store) throw new Error('no local storage');
  store.setItem(VOICE_CHANNEL_PREFS_KEY, JSON.stringify(prefs));
}
