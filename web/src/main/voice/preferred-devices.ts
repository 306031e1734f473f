// The microphone and speaker the user picked, kept in local storage as plain device ids. Every change is told to
// the page-wide listeners of its kind, so that connected rooms switch at once.

export type DeviceKind = 'audioinput' | 'audiooutput';

export const PREFERRED_DEVICE_KEYS: Readonly<Record<DeviceKind, string>> = {
  audioinput: 'morrin-halvane:voice-device-audioinput:v1',
  audiooutput: 'morrin-halvane:voice-device-audiooutput:v1',
};

export type PreferredDeviceListener = (deviceId: string | null) => void;

const listeners: Record<DeviceKind, Set<PreferredDeviceListener>> = {
  audioinput: new Set(),
  audiooutput: new Set(),
};

function storage(): Storage | null {
  try {
    return typeof globalThis.localStorage === 'undefined' ? null : globalThis.localStorage;
  } catch {
    return null;
  }
}

/** The stored device id of a kind; null when none is stored or the storage cannot be read. */
export function readPreferredDevice(kind: DeviceKind): string | null {
  try {
    const id = storage()?.getItem(PREFERRED_DEVICE_KEYS[kind]) ?? null;
    return id === null || id === '' ? null : id;
  } catch {
    return null;
  }
}

function tell(kind: DeviceKind, deviceId: string | null): void {
  for (const listener of [...listeners[kind]]) listener(deviceId);
}

export function setPreferredDevice(kind: DeviceKind, deviceId: string): void {
  tell(kind, deviceId);
  try {
    storage()?.setItem(PREFERRED_DEVICE_KEYS[kind], deviceId);
  } catch {
    // The choice still applies to the rooms of this visit.
  }
}

export function clearPreferredDevice(kind: DeviceKind): void {
  tell(kind, null);
  try {
    storage()?.removeItem(PREFERRED_DEVICE_KEYS[kind]);
  } catch {
    // Nothing to keep.
  }
}

/** Listens to changes of one kind; answers the function that stops listening. */
export function onPreferredDeviceChange(kind: DeviceKind, listener: PreferredDeviceListener): () => void {
  listeners[kind].add(listener);
  return () => {
    listeners[kind].delete(listener);
  };
}
