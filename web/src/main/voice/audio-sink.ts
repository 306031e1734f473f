// Plays one channel's remote audio: one hidden audio element per participant. Proximity audio starts silent and
// follows the per-listener gains that the voice service sends.

import type { VoiceChannel } from '../../shared/live/payloads';
import type { RemoteAudio } from './room';

export class ChannelAudioSink {
  private readonly tracks = new Map<string, RemoteAudio>();
  private readonly elements = new Map<string, HTMLMediaElement>();

  constructor(
    readonly channel: VoiceChannel,
    private readonly mount: (element: HTMLMediaElement) => void,
  ) {}

  get attachedCount(): number {
    return this.tracks.size;
  }

  add(identity: string, track: RemoteAudio): void {
    this.remove(identity);
    const element = track.attach();
    element.style.display = 'none';
    this.mount(element);
    this.tracks.set(identity, track);
    this.elements.set(identity, element);
    track.setVolume(this.channel === 'proximity' ? 0 : 1);
  }

  remove(identity: string): void {
    const track = this.tracks.get(identity);
    const element = this.elements.get(identity);
    if (track) track.detach(element);
    element?.remove();
    this.tracks.delete(identity);
    this.elements.delete(identity);
  }

  /** A gain message: a UTF-8 JSON object, participant identity -> volume. Anything else changes nothing. */
  applyGains(bytes: Uint8Array): void {
    let message: unknown;
    try {
      message = JSON.parse(new TextDecoder('utf-8').decode(bytes));
    } catch {
      return;
    }
    if (message === null || typeof message !== 'object' || Array.isArray(message)) return;
    const gains = message as Record<string, unknown>;
    for (const [identity, track] of this.tracks) {
      if (!Object.prototype.hasOwnProperty.call(gains, identity)) continue;
      const gain = gains[identity];
      if (typeof gain !== 'number' || !Number.isFinite(gain)) continue;
      track.setVolume(Math.min(1, Math.max(0, gain)));
    }
  }

  clear(): void {
    for (const identity of [...this.tracks.keys()]) this.remove(identity);
  }
}
