// The voice rooms of livekit-client behind the room interface.

import {
  Room,
  RoomEvent,
  type RemoteParticipant,
  type RemoteTrack,
  type RemoteTrackPublication,
} from 'livekit-client';
import type { RemoteAudio, RemotePublication, RoomFactory, VoiceRoom, VoiceRoomEvent, VoiceRoomOptions } from './room';

const publicationOf = (p: RemoteTrackPublication): RemotePublication => ({
  trackSid: p.trackSid,
  kind: p.kind,
  isSubscribed: p.isSubscribed,
});

function remoteAudio(track: RemoteTrack): RemoteAudio {
  return {
    attach: () => track.attach(),
    detach: (element) => void (element ? track.detach(element) : track.detach()),
    setVolume: (volume) => (track as { setVolume?: (v: number) => void }).setVolume?.(volume),
  };
}

class LivekitVoiceRoom implements VoiceRoom {
  private readonly room: Room;

  constructor(options: VoiceRoomOptions) {
    this.room = new Room({
      adaptiveStream: options.adaptiveStream,
      dynacast: options.dynacast,
      stopLocalTrackOnUnpublish: options.stopLocalTrackOnUnpublish,
      webAudioMix: options.webAudioMix,
      ...(options.audioCaptureDefaults ? { audioCaptureDefaults: { deviceId: options.audioCaptureDefaults.deviceId } } : {}),
    });
  }

  setHandler(handler: (event: VoiceRoomEvent) => void): void {
    const room = this.room;
    room.on(RoomEvent.TrackSubscribed, (track, publication, participant) =>
      handler({ type: 'track-subscribed', kind: track.kind, trackSid: publication.trackSid, identity: participant.identity, track: remoteAudio(track) }),
    );
    room.on(RoomEvent.TrackUnsubscribed, (track, publication, participant) =>
      handler({ type: 'track-unsubscribed', kind: track.kind, trackSid: publication.trackSid, identity: participant.identity }),
    );
    room.on(RoomEvent.TrackPublished, (publication) => handler({ type: 'track-published', publication: publicationOf(publication) }));
    room.on(RoomEvent.TrackUnpublished, (publication) => handler({ type: 'track-unpublished', trackSid: publication.trackSid }));
    room.on(RoomEvent.DataReceived, (payload, participant?: RemoteParticipant, _kind?, topic?: string, _enc?, identity?: string) =>
      // The service stamps every participant's packet with its sender; its own packets carry none.
      handler({ type: 'data', payload, topic, fromServer: !participant && !identity }),
    );
    room.on(RoomEvent.Disconnected, () => handler({ type: 'disconnected' }));
  }

  connect(serverUrl: string, participantToken: string, options: { autoSubscribe: boolean }): Promise<void> {
    return this.room.connect(serverUrl, participantToken, { autoSubscribe: options.autoSubscribe });
  }

  remoteAudioPublications(): RemotePublication[] {
    const publications: RemotePublication[] = [];
    for (const participant of this.room.remoteParticipants.values()) {
      for (const publication of participant.audioTrackPublications.values()) publications.push(publicationOf(publication));
    }
    return publications;
  }

  switchActiveDevice(kind: 'audioinput' | 'audiooutput', deviceId: string): Promise<unknown> {
    return this.room.switchActiveDevice(kind, deviceId);
  }

  setMicrophoneEnabled(enabled: boolean): Promise<unknown> {
    return this.room.localParticipant.setMicrophoneEnabled(enabled);
  }

  disconnect(): Promise<unknown> {
    return this.room.disconnect();
  }
}

export const livekitRoomFactory: RoomFactory = (options) => new LivekitVoiceRoom(options);

/** Whether livekit-client can choose the audio output device in this runtime. */
export { supportsAudioOutputSelection } from 'livekit-client';

declare global {
  interface Window {
    /** A room factory that a page test installs before the page's scripts run; no voice server runs there. */
    __COMPANION_ROOM_FACTORY__?: RoomFactory;
  }
}

/** The rooms the page joins: livekit-client's, unless a page test installed its own factory. */
export function pageRoomFactory(): RoomFactory {
  const installed = typeof window === 'undefined' ? undefined : window.__COMPANION_ROOM_FACTORY__;
  return typeof installed === 'function' ? installed : livekitRoomFactory;
}
