// The map view's questions (waypoint name, cap, deletion), asked inside the page. A browser dialog would hold the
// page's script, and in the program every other page's calls, for as long as it is open; this one is part of the
// page: the map window keeps the focus, and what is typed into it reaches the page as its own key events.

let open = 0;
/** The dialogs on screen, the last shown last. */
const shown: HTMLDialogElement[] = [];
const endListeners = new Set<() => void>();
const dismissers = new Set<() => void>();

/** Counts a dialog as open until its answer has come, then tells the listeners that it ended. */
export async function pageDialog<T>(answer: Promise<T>): Promise<T> {
  open += 1;
  try {
    return await answer;
  } finally {
    open -= 1;
    for (const listener of [...endListeners]) listener();
  }
}

/** Whether one of the page's dialogs is open. */
export function dialogOpen(): boolean {
  return open > 0;
}

/** The dialog shown last that is still on screen (the one that has the keys), or null. */
export function topDialog(): HTMLDialogElement | null {
  return shown[shown.length - 1] ?? null;
}

/**
 * Runs `listener` each time a dialog ends (the native key events of the keys that answered it may still be on their
 * way). Returns the function that stops it.
 */
export function onDialogEnded(listener: () => void): () => void {
  endListeners.add(listener);
  return () => endListeners.delete(listener);
}

/** Dismisses every dialog that is open (the view that asked is gone). */
export function dismissDialogs(): void {
  for (const dismiss of [...dismissers]) dismiss();
}

/** The title of every dialog: the program's name. */
export const DIALOG_TITLE = 'Morrin Halvane Voice';

export interface DialogButtons {
  ok: string;
  cancel: string;
}

type Kind = 'alert' | 'confirm' | 'prompt';

function element<K extends keyof HTMLElementTagNameMap>(tag: K, className: string, text?: string): HTMLElementTagNameMap[K] {
  const e = document.createElement(tag);
  e.className = className;
  if (text !== undefined) e.textContent = text;
  return e;
}

/**
 * Shows a modal dialog over the page: the title, `message`, a text field for a prompt, OK (and Cancel but for an
 * alert). Return or OK accepts; Escape or Cancel dismisses (an alert counts as accepted either way). Answers
 * whether it was accepted, and the field's text.
 */
function show(kind: Kind, message: string, buttons: DialogButtons, defaultValue = ''): Promise<{ accepted: boolean; text: string }> {
  return new Promise((resolve) => {
    const dialog = element('dialog', 'page-dialog');
    dialog.dataset.kind = kind;
    const form = element('form', 'page-dialog-form');
    const title = element('div', 'page-dialog-title', DIALOG_TITLE);
    const text = element('p', 'page-dialog-message', message);
    form.append(title, text);
    const field = kind === 'prompt' ? element('input', 'page-dialog-input') : null;
    if (field) {
      field.type = 'text';
      field.value = defaultValue;
      field.setAttribute('aria-label', message);
      form.append(field);
    }
    const row = element('div', 'page-dialog-buttons');
    const ok = element('button', 'page-dialog-ok', buttons.ok);
    ok.type = 'submit';
    if (kind !== 'alert') {
      const cancel = element('button', 'page-dialog-cancel', buttons.cancel);
      cancel.type = 'button';
      cancel.addEventListener('click', () => finish(false));
      row.append(cancel);
    }
    row.append(ok);
    form.append(row);
    dialog.append(form);
    dialog.setAttribute('aria-label', DIALOG_TITLE);

    let done = false;
    const finish = (accepted: boolean) => {
      if (done) return;
      done = true;
      dismissers.delete(dismiss);
      const answer = { accepted, text: field?.value ?? '' };
      const at = shown.indexOf(dialog);
      if (at >= 0) shown.splice(at, 1);
      if (dialog.open) dialog.close();
      dialog.remove();
      resolve(answer);
    };
    const dismiss = () => finish(kind === 'alert');
    dismissers.add(dismiss);
    form.addEventListener('submit', (e) => {
      e.preventDefault();
      finish(true);
    });
    dialog.addEventListener('cancel', (e) => {
      e.preventDefault();
      dismiss();
    });
    document.body.append(dialog);
    dialog.showModal();
    shown.push(dialog);
    if (field) field.select();
    else ok.focus();
  });
}

/** Asks for a text, as window.prompt does: the text, or null when dismissed. */
export function pagePrompt(message: string, defaultValue: string, buttons: DialogButtons): Promise<string | null> {
  return pageDialog(show('prompt', message, buttons, defaultValue).then((a) => (a.accepted ? a.text : null)));
}

/** Tells something, as window.alert does; resolves once it was closed. */
export function pageAlert(message: string, buttons: DialogButtons): Promise<void> {
  return pageDialog(show('alert', message, buttons).then(() => undefined));
}

/** Asks yes or no, as window.confirm does. */
export function pageConfirm(message: string, buttons: DialogButtons): Promise<boolean> {
  return pageDialog(show('confirm', message, buttons).then((a) => a.accepted));
}
