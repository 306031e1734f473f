// The small room interface that the voice client uses. The real rooms come from livekit-client
// (livekit-room.ts); tests hand the client a factory of fake rooms.

export interface RemoteAudio {
  /** Attaches the track to a new media element and answers it. */
  attach(): HTMLMediaElement;
  detach(element?: HTMLMediaElement): void;
  setVolume(volume: number): void;
}

export interface RemotePublication {
  trackSid: string;
  kind: string;
  isSubscribed: boolean;
}

export type VoiceRoomEvent =
  | { type: 'track-subscribed'; kind: string; trackSid: string; identity: string; track: RemoteAudio }
  | { type: 'track-unsubscribed'; kind: string; trackSid: string; identity: string }
  | { type: 'track-published'; publication: RemotePublication }
  | { type: 'track-unpublished'; trackSid: string }
  /** `fromServer` is true only for packets that the voice service itself sent, not another participant. */
  | { type: 'data'; payload: Uint8Array; topic: string | undefined; fromServer: boolean }
  | { type: 'disconnected' };

export interface VoiceRoomOptions {
  adaptiveStream: boolean;
  dynacast: boolean;
  stopLocalTrackOnUnpublish: boolean;
  webAudioMix: boolean;
  audioCaptureDefaults?: { deviceId: string };
}

export interface VoiceRoom {
  /** Registers the one handler of the room's events; call before `connect`. */
  setHandler(handler: (event: VoiceRoomEvent) => void): void;
  connect(serverUrl: string, participantToken: string, options: { autoSubscribe: boolean }): Promise<void>;
  /** The audio track publications of the participants already in the room. */
  remoteAudioPublications(): RemotePublication[];
  switchActiveDevice(kind: 'audioinput' | 'audiooutput', deviceId: string): Promise<unknown>;
  setMicrophoneEnabled(enabled: boolean): Promise<unknown>;
  disconnect(): Promise<unknown>;
}

export type RoomFactory = (options: VoiceRoomOptions) => VoiceRoom;
