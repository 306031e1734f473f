// The offline companion's voice side: what the application mounts and calls. See README.md.
export { useProximityStallMessage, useVoiceController, type UseVoiceControllerOptions } from './use-voice-controller';
export { VoiceController, type VoiceChannelPrefsLike, type VoiceHost, type VoiceSnapshot } from './voice-controller';
export { CompanionVoice, VOICE_CHANNELS, type ProximityHealth } from './companion-voice';
export { voiceErrorLine, errorLineForHealth, PROXIMITY_STALL_TEXT } from './voice-errors';
export {
  clearPreferredDevice,
  onPreferredDeviceChange,
  readPreferredDevice,
  setPreferredDevice,
  PREFERRED_DEVICE_KEYS,
  type DeviceKind,
} from './preferred-devices';
export { pageRoomFactory, supportsAudioOutputSelection } from './livekit-room';
export type { RoomFactory, VoiceRoom, VoiceRoomEvent, VoiceRoomOptions } from './room';
