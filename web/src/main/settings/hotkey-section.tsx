// The settings view's hotkey section: the hotkeys module's notice line and four rows, with the settings texts.
import type { HotkeySectionProps } from '../app/offline-companion-app';
import { HotkeyRows } from '../hotkeys';
import type { Translator } from '../../shared/runtime';
import type { SettingsTextKey } from './settings-text';

export function HotkeySection(props: HotkeySectionProps & { t: Translator; st: Translator<SettingsTextKey> }) {
  return (
    <HotkeyRows
      bindings={props.bindings}
      language={props.language}
      t={props.t}
      descriptions={{ muteToggle: props.st('muteToggleInputDescription'), map: props.st('mapInputDescription') }}
      onBindingsChange={props.onBindingsChange}
    />
  );
}
