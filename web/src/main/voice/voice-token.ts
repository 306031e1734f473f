// The room token of one voice channel, from the website.

import type { VoiceChannel } from '../../shared/live/payloads';
import { fetchWithTimeout } from '../net/fetch-with-timeout';

export interface VoiceToken {
  serverUrl: string;
  participantToken: string;
}

export const COMPANION_NOT_PAIRED = 'COMPANION_NOT_PAIRED';
export const VOICE_TOKEN_FAILED = 'VOICE_TOKEN_FAILED:';
export const VOICE_PARTY_REQUIRED = 'VOICE_PARTY_REQUIRED';
export const VOICE_NOT_CONNECTED = 'VOICE_NOT_CONNECTED:';

export type Fetch = (input: string, init: RequestInit) => Promise<Response>;

export async function requestVoiceToken(
  apiBaseUrl: string,
  accessToken: string,
  channel: VoiceChannel,
  fetchImpl: Fetch,
): Promise<VoiceToken> {
  // Limited like every other website request: a website that never answers must not leave Connect waiting.
  const response = await fetchWithTimeout(fetchImpl, `${apiBaseUrl}/api/voice/token`, {
    method: 'POST',
    headers: { 'content-type': 'application/json', authorization: `Bearer ${accessToken}` },
    body: JSON.stringify({ channel }),
  });
  if (response.status < 200 || response.status > 299) {
    let body: unknown = null;
    try {
      body = await response.json();
    } catch {
      body = null;
    }
    if (body && typeof body === 'object' && (body as { error?: unknown }).error === 'PARTY_REQUIRED') {
      throw new Error(VOICE_PARTY_REQUIRED);
    }
    throw new Error(`${VOICE_TOKEN_FAILED}${response.status}`);
  }
  const body = (await response.json()) as Partial<VoiceToken> | null;
  if (!body || typeof body.serverUrl !== 'string' || typeof body.participantToken !== 'string') {
    throw new Error('voice token answer lacks serverUrl or participantToken');
  }
  return { serverUrl: body.serverUrl, participantToken: body.participantToken };
}
