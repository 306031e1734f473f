// What the settings view does by itself on each opening: the start-with-the-system query, the update check with
// the download that follows it, and the device lists. Each takes a "closed" question so that answers arriving after
// the view has gone change nothing.

import type { UpdateCheckResult } from '../../bridge/native';

export type UpdateStatus = 'checking' | 'up-to-date' | 'downloading' | 'ready' | 'check-failed' | 'download-failed';

export interface UpdateViewState {
  status: UpdateStatus;
  currentVersion: string | null;
  availableVersion: string | null;
}

export const INITIAL_UPDATE_STATE: UpdateViewState = { status: 'checking', currentVersion: null, availableVersion: null };

export interface UpdateCommands {
  check: () => Promise<UpdateCheckResult>;
  download: () => Promise<unknown>;
}

type Log = (message: string, error: unknown) => void;

export async function runUpdateFlow(
  commands: UpdateCommands,
  closed: () => boolean,
  set: (state: UpdateViewState) => void,
  log: Log = console.error,
): Promise<void> {
  let result: UpdateCheckResult;
  try {
    result = await commands.check();
  } catch (error) {
    log('[settings] update_check failed', error);
    if (!closed()) set({ ...INITIAL_UPDATE_STATE, status: 'check-failed' });
    return;
  }
  if (closed()) return;
  const currentVersion = typeof result?.currentVersion === 'string' ? result.currentVersion : null;
  const available = result?.available ?? null;
  if (!available) {
    set({ status: 'up-to-date', currentVersion, availableVersion: null });
    return;
  }
  const availableVersion = typeof available.version === 'string' ? available.version : null;
  set({ status: 'downloading', currentVersion, availableVersion });
  try {
    await commands.download();
  } catch (error) {
    log('[settings] update_download failed', error);
    if (!closed()) set({ status: 'download-failed', currentVersion, availableVersion });
    return;
  }
  if (!closed()) set({ status: 'ready', currentVersion, availableVersion });
}

export async function loadAutostart(
  get: () => Promise<unknown>,
  closed: () => boolean,
  set: (enabled: boolean) => void,
  log: Log = console.error,
): Promise<void> {
  try {
    const answer = await get();
    if (!closed()) set(Boolean(answer));
  } catch (error) {
    log('[settings] autostart_get failed', error);
  }
}

/** The box changes at once and returns to its previous value when the change is refused. */
export async function toggleAutostart(
  enabled: boolean,
  apply: (enabled: boolean) => Promise<unknown>,
  closed: () => boolean,
  set: (enabled: boolean) => void,
  log: Log = console.error,
): Promise<void> {
  set(enabled);
  try {
    await apply(enabled);
  } catch (error) {
    log('[settings] autostart_set failed', error);
    if (!closed()) set(!enabled);
  }
}

// ---- Devices ----

export interface DeviceOption {
  deviceId: string;
  label: string;
}

export interface DeviceLists {
  microphones: DeviceOption[];
  speakers: DeviceOption[];
  labelsKnown: boolean;
}

export async function listDevices(media: Pick<MediaDevices, 'enumerateDevices'>): Promise<DeviceLists> {
  const all = await media.enumerateDevices();
  const pick = (kind: MediaDeviceKind) =>
    all.filter((d) => d.kind === kind).map((d) => ({ deviceId: d.deviceId, label: d.label ?? '' }));
  const microphones = pick('audioinput');
  const speakers = pick('audiooutput');
  const labelsKnown = [...microphones, ...speakers].some((d) => d.label !== '');
  return { microphones, speakers, labelsKnown };
}

/** The option text: the label, or "Device" and the position counted from 1 when the label is empty. */
export function deviceOptionText(device: DeviceOption, index: number): string {
  return device.label !== '' ? device.label : `Device ${index + 1}`;
}

export interface OutputSupportDeps {
  libraryOutputSelection: () => boolean;
  createAudioContext: (() => { close(): Promise<void> | void }) | null;
}

/** Whether a speaker can be chosen: the voice library and the engine's audio context must both allow it. */
export async function canChooseOutputDevice(deps: OutputSupportDeps): Promise<boolean> {
  if (!deps.libraryOutputSelection() || !deps.createAudioContext) return false;
  const context = deps.createAudioContext();
  const supported = typeof (context as { setSinkId?: unknown }).setSinkId === 'function';
  try {
    await context.close();
  } catch {
    // The answer stands even when the context cannot be closed.
  }
  return supported;
}
