// The voice controller in React: one controller for the life of the offline companion, its listeners running
// while mounted, and its state as a snapshot that re-renders the page.

import { useEffect, useRef, useState, useSyncExternalStore, type Dispatch, type SetStateAction } from 'react';
import type { Language } from '../../shared/runtime';
import type { ErrorLine } from '../error-line';
import type { ProximityHealth } from './companion-voice';
import { pageRoomFactory } from './livekit-room';
import type { RoomFactory } from './room';
import { VoiceController, type VoiceHost, type VoiceSnapshot } from './voice-controller';
import { errorLineForHealth } from './voice-errors';

export interface UseVoiceControllerOptions {
  apiBaseUrl: string;
  /** The rooms to join; livekit-client's by default. */
  roomFactory?: RoomFactory;
}

/**
 * Creates the controller once; `host` may be a new object on every render: the controller always calls the
 * latest one. Unmounting removes every listener and leaves the rooms.
 */
export function useVoiceController(host: VoiceHost, options: UseVoiceControllerOptions): { controller: VoiceController; state: VoiceSnapshot } {
  const hostRef = useRef(host);
  hostRef.current = host;
  const [controller] = useState(
    () =>
      new VoiceController(
        {
          getAccessToken: () => hostRef.current.getAccessToken(),
          handleRejection: () => hostRef.current.handleRejection(),
          onSessionExpired: () => hostRef.current.onSessionExpired(),
          setErrorLine: (line) => hostRef.current.setErrorLine(line),
        },
        { apiBaseUrl: options.apiBaseUrl, roomFactory: options.roomFactory ?? pageRoomFactory() },
      ),
  );
  useEffect(() => controller.start(), [controller]);
  const state = useSyncExternalStore(controller.subscribe, controller.getSnapshot);
  return { controller, state };
}

/**
 * Shows the proximity stall message in the error line while the proximity room does not deliver a nearby
 * player, and takes it away again when that clears.
 */
export function useProximityStallMessage(
  health: ProximityHealth,
  language: Language,
  setErrorLine: Dispatch<SetStateAction<ErrorLine | null>>,
): void {
  useEffect(() => {
    setErrorLine((current) => errorLineForHealth(health, current));
  }, [health, language, setErrorLine]);
}
