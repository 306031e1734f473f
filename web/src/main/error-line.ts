// The offline companion's one error line. It is kept as what to say, not as said: a catalogue key with its values,
// or a page-local text in both languages, and is put into words in the current language at every render, so a
// change of language changes it with every other text of the page.

import { createTranslator, type Language, type TextKey } from '../shared/runtime';

/** A value of an error text: shown as it is, or a catalogue text that follows the language too. */
export type ErrorValue = string | number | { key: TextKey };

export type ErrorLine =
  | { key: TextKey; values?: Readonly<Record<string, ErrorValue>> }
  /** A text of a page-local table (one text per language). */
  | { texts: Readonly<Record<Language, string>> };

export function errorLineText(line: ErrorLine, language: Language): string {
  if ('texts' in line) return line.texts[language];
  const t = createTranslator(language);
  const values = Object.fromEntries(
    Object.entries(line.values ?? {}).map(([name, value]) => [name, typeof value === 'object' ? t(value.key) : value]),
  );
  return t(line.key, values);
}
