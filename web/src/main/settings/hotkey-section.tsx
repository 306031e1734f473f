// The settings view's hotkey section. The rows, the recorder and its notice are the hotkeys module's; this file
// only adapts them to the settings view's props.
import type { HotkeySectionProps } from '../app/offline-companion-app';
import { bindingLabel } from '../hotkeys/key-names';
import type { TextKey, Translator } from '../../shared/runtime';
import type { SettingsTextKey } from './settings-text';

const ROWS: ReadonlyArray<{ id: 'proximity' | 'party' | 'muteToggle' | 'map'; title: TextKey; description: TextKey | SettingsTextKey }> = [
  { id: 'proximity', title: 'companion.proximity', description: 'companion.pttInput' },
  { id: 'party', title: 'companion.party', description: 'companion.pttInput' },
  { id: 'muteToggle', title: 'player.pttBindingMuteToggle', description: 'muteToggleInputDescription' },
  { id: 'map', title: 'player.pttBindingMap', description: 'mapInputDescription' },
];

export function HotkeySection(props: HotkeySectionProps & { t: Translator; st: Translator<SettingsTextKey> }) {
  return (
    <>
      {ROWS.map((row) => {
        const binding = props.bindings[row.id];
        const description = row.description.startsWith('companion.')
          ? props.t(row.description as TextKey)
          : props.st(row.description as SettingsTextKey);
        return (
          <div key={row.id} className="hotkey-row" data-control={row.id}>
            <div>
              <strong>{props.t(row.title)}</strong>
              <p className="settings-hint">{description}</p>
            </div>
            <kbd>{binding ? bindingLabel(binding) : '—'}</kbd>
          </div>
        );
      })}
    </>
  );
}
