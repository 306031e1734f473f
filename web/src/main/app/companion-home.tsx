// The home view: status, sign-in, the two channel cards, the error line and the footer.

import type { VoiceChannel } from '../../shared/live/payloads';
import type { TextKey, Translator } from '../../shared/runtime';
import { SIGN_IN_BUTTON_TEXT, type SignInStatus } from '../auth/sign-in-flow';
import type { SettingsTextKey } from '../settings/settings-text';

export interface CompanionHomeProps {
  t: Translator;
  st: Translator<SettingsTextKey>;
  websiteUrl: string;
  talking: VoiceChannel | null;
  connected: ReadonlySet<VoiceChannel>;
  game: { running: boolean; focused: boolean };
  signInStatus: SignInStatus;
  keyLabels: Readonly<Record<VoiceChannel, string>>;
  errorLine: string | null;
  onSettings: () => void;
  onSignIn: () => void;
  onToggleChannel: (channel: VoiceChannel) => void;
}

const CHANNELS: ReadonlyArray<{ channel: VoiceChannel; title: TextKey; help: TextKey }> = [
  { channel: 'proximity', title: 'companion.proximity', help: 'companion.proximityHelp' },
  { channel: 'party', title: 'companion.party', help: 'companion.partyHelp' },
];

function gameStatusKey(game: { running: boolean; focused: boolean }): SettingsTextKey {
  if (!game.running) return 'gameStatusNotRunning';
  return game.focused ? 'gameStatusRunningFocused' : 'gameStatusRunningUnfocused';
}

export function CompanionHome(props: CompanionHomeProps) {
  const { t, st, talking } = props;
  const gameLive = props.game.running && props.game.focused;
  return (
    <main>
      <header>
        <div className="header-line">
          <span className="eyebrow">{t('companion.eyebrow')}</span>
          <button type="button" className="settings-link" onClick={props.onSettings}>
            {t('nav.settings')}
          </button>
        </div>
        <div className="title-row">
          <img src="/brand/logo-mark.png" width={40} height={40} alt="" className="brand-logo" />
          <h1>{t('companion.title')}</h1>
        </div>
        <p>{t('companion.subtitle')}</p>
      </header>

      <section className="status" aria-live="polite">
        <span className={talking ? 'pulse live' : 'pulse'} />
        <div className="status-text">
          <strong>
            {talking
              ? t('companion.transmitting', {
                  channel: t(talking === 'party' ? 'companion.party' : 'companion.proximity'),
                })
              : t('companion.muted')}
          </strong>
          <small>{talking ? t('companion.release') : t('companion.noTransmit')}</small>
        </div>
        <span className={gameLive ? 'game-badge live' : 'game-badge'}>{st(gameStatusKey(props.game))}</span>
      </section>

      <section className="pairing">
        <strong>{t('companion.signInTitle')}</strong>
        <span className="settings-hint">{t('companion.signInHelp')}</span>
        <button
          type="button"
          className="sign-in"
          disabled={props.signInStatus !== 'idle'}
          onClick={props.onSignIn}
        >
          {t(SIGN_IN_BUTTON_TEXT[props.signInStatus])}
        </button>
      </section>

      <section className="channels">
        {CHANNELS.map(({ channel, title, help }) => (
          <article key={channel} className={talking === channel ? 'channel active' : 'channel'} data-channel={channel}>
            <kbd>{props.keyLabels[channel]}</kbd>
            <div className="channel-text">
              <h2>{t(title)}</h2>
              <p>{t(help)}</p>
            </div>
            <button type="button" onClick={() => props.onToggleChannel(channel)}>
              {props.connected.has(channel) ? t('companion.disconnect') : t('companion.connect')}
            </button>
          </article>
        ))}
      </section>

      {props.errorLine && (
        <p className="error" role="alert">
          {props.errorLine}
        </p>
      )}

      <footer>{t('companion.footer', { url: props.websiteUrl })}</footer>
    </main>
  );
}
