// The interface language and the translator over the text catalogue (and over the pages' own small tables).

import { textCatalogue, type TextKey } from './catalogue';

export { textCatalogue, type TextKey } from './catalogue';

export type Language = 'en' | 'th';
export const LANGUAGE_STORAGE_KEY = 'morrin-halvane:locale:v1';
export const LANGUAGES: readonly Language[] = ['en', 'th'];

/** "en" for any text that starts with "en" in any letter case (a tag with a region, "English"); else "th". */
export function languageOf(value: unknown): Language {
  return typeof value === 'string' && value.slice(0, 2).toLowerCase() === 'en' ? 'en' : 'th';
}

export function loadLanguage(): Language {
  let stored: string | null = null;
  try {
    if (typeof window !== 'undefined') stored = window.localStorage.getItem(LANGUAGE_STORAGE_KEY);
  } catch {
    stored = null;
  }
  return languageOf(stored);
}

/** Stores the language; a failing write throws, so that the caller can stay in the old language. */
export function saveLanguage(language: Language): void {
  window.localStorage.setItem(LANGUAGE_STORAGE_KEY, language);
}

/**
 * Tells the window's own right-click menu which language the page speaks (the root element's
 * data-interface-language), so the menu speaks it too. The lang attribute stays as the document came.
 */
export function markInterfaceLanguage(language: Language): void {
  if (typeof document !== 'undefined') document.documentElement.dataset.interfaceLanguage = language;
}

export type TextValues = Readonly<Record<string, string | number | boolean | null | undefined>>;

const PLACEHOLDER = /\{([A-Za-z0-9_]+)\}/g;

/** Replaces every occurrence of each {name} that has a value; other placeholders stay as they are. */
export function fillPlaceholders(text: string, values: TextValues = {}): string {
  return text.replace(PLACEHOLDER, (whole, name: string) =>
    Object.prototype.hasOwnProperty.call(values, name) ? String(values[name]) : whole,
  );
}

/** The placeholder names of a text, sorted and without repeats. */
export function placeholdersOf(text: string): string[] {
  return [...new Set([...text.matchAll(PLACEHOLDER)].map((m) => m[1]))].sort();
}

export type Translator<K extends string = TextKey> = (key: K, values?: TextValues) => string;

/** A translator over any pair of tables of the same form (the catalogue or a page's own table). */
export function createTableTranslator<K extends string>(
  tables: Readonly<Record<Language, Readonly<Record<K, string>>>>,
  language: Language,
): Translator<K> {
  const table = tables[language] ?? tables.th;
  return (key, values = {}) => {
    const text = table[key];
    return typeof text === 'string' ? fillPlaceholders(text, values) : key;
  };
}

export function createTranslator(language: Language): Translator<TextKey> {
  return createTableTranslator(textCatalogue, language);
}
