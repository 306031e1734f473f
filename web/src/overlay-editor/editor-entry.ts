// Entry of "overlay-layout-editor.html": the heads-up display drawn by its own controller with sample data on a
// canvas the size of the game, where the user selects, drags, resizes, nudges, types, locks, hides and resets its
// components, then saves or cancels. Browser events become operations of editor-state; every change re-renders.

import { OCCUPANTS, type ComponentId } from '../shared/geometry';
import {
  arrangedOnOf,
  clearStoredLayout,
  FALLBACK_ROOT,
  LAYOUT_EVENT,
  layoutToJson,
  MAX_VIEW_RADIUS_METERS,
  MIN_VIEW_RADIUS_METERS,
  readLayout,
  readStoredLayout,
  saveLayout,
  type OverlayLayout,
  type Root,
} from '../shared/layout';
import type { CompanionInterface } from '../bridge/native';
import { COMPONENT_ELEMENT_IDS, createOverlay } from '../overlay/overlay-controller';
import { MINIMAP_BASEMAP_SRC } from '../overlay/minimap';
import {
  ARROWS,
  applyGameState,
  arrowKey,
  cancel,
  COMPONENT_NAMES,
  escape,
  fieldValues,
  fitScale,
  HANDLES,
  initialEditorState,
  pixelRectOf,
  pointerMove,
  pointerUp,
  pressCanvas,
  pressComponent,
  pressHandle,
  previewLayout,
  radiusWarning,
  resetLayout,
  resetSelected,
  save,
  select,
  selectedName,
  setBasemapSize,
  setField,
  setLock,
  setRadius,
  setScale,
  statusLine,
  toCanvasPoint,
  toggleVisible,
  type Arrow,
  type EditorState,
  type Field,
  type Handle,
} from './editor-state';

const ROOT_ID = 'editor-root';
const CLOSE_COMMAND = 'close_layout_editor_window';
const GAME_STATE_EVENT = 'game://state';

const editorRoot = document.getElementById(ROOT_ID);
if (!editorRoot) throw new Error(`overlay-layout-editor.html: missing #${ROOT_ID}`);

function el<K extends keyof HTMLElementTagNameMap>(tag: K, className = '', text?: string): HTMLElementTagNameMap[K] {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

// ---- Chrome ----

const status = el('p', 'editor-status');
const cancelButton = el('button', 'editor-btn', 'Cancel');
const saveButton = el('button', 'editor-btn editor-btn-primary', 'Save');
cancelButton.type = 'button';
saveButton.type = 'button';
const topbar = el('header', 'editor-topbar');
const topLeft = el('div', 'editor-topbar-left');
topLeft.append(
  el('h1', 'editor-title', 'Overlay Layout Editor'),
  status,
  el(
    'p',
    'editor-preview-note',
    'Every component below is showing sample preview data at its largest honest size — never your own character\'s status.',
  ),
);
const topRight = el('div', 'editor-topbar-right');
topRight.append(cancelButton, saveButton);
topbar.append(topLeft, topRight);

const viewport = el('div', 'editor-canvas-viewport');
const sizer = el('div', 'editor-canvas-sizer');
const frame = el('div', 'editor-canvas-frame');
const overlayRoot = el('div');
overlayRoot.id = 'overlay-root';
const selection = el('div', 'editor-selection');
const handleEls = new Map<Handle, HTMLElement>();
for (const h of HANDLES) {
  const handle = el('div', `editor-handle editor-handle-${h}`);
  handle.dataset.handle = h;
  handleEls.set(h, handle);
  selection.append(handle);
}
frame.append(overlayRoot, selection);
sizer.append(frame);
viewport.append(sizer);

const panel = el('aside', 'editor-panel');
const section = (title: string) => {
  const s = el('section', 'editor-section');
  s.append(el('h2', 'editor-section-title', title));
  panel.append(s);
  return s;
};

const rows = new Map<ComponentId, { row: HTMLElement; eye: HTMLButtonElement; name: HTMLButtonElement }>();
const componentsSection = section('Components');
for (const id of OCCUPANTS) {
  const row = el('div', 'editor-component-row');
  const eye = el('button', 'editor-eye');
  const name = el('button', 'editor-component-name', COMPONENT_NAMES[id]);
  eye.type = 'button';
  name.type = 'button';
  row.append(eye, name);
  componentsSection.append(row);
  rows.set(id, { row, eye, name });
}

const selectedSection = section('Selected component');
const selectedNameEl = el('p', 'editor-selected-name');
const hint = el('p', 'editor-hint', 'Click a component on the canvas, or a name above, to select it.');
const selectedBody = el('div', 'editor-selected-body');
const fieldsGrid = el('div', 'editor-fields');
const FIELD_LABELS: [Field, string][] = [
  ['x', 'X'],
  ['y', 'Y'],
  ['width', 'Width'],
  ['height', 'Height'],
];
const fieldInputs = new Map<Field, HTMLInputElement>();
for (const [field, label] of FIELD_LABELS) {
  const wrap = el('label', 'editor-field');
  const input = el('input', 'editor-field-input');
  input.type = 'number';
  input.step = '1';
  input.dataset.field = field;
  wrap.append(el('span', 'editor-field-label', label), input);
  fieldsGrid.append(wrap);
  fieldInputs.set(field, input);
}
const lockLabel = el('label', 'editor-check');
const lockBox = el('input');
lockBox.type = 'checkbox';
lockLabel.append(lockBox, document.createTextNode(' Lock aspect ratio'));

const radius = el('div', 'editor-radius');
const radiusLabel = el('label', 'editor-radius-label');
const slider = el('input', 'editor-radius-slider');
slider.type = 'range';
slider.min = String(MIN_VIEW_RADIUS_METERS);
slider.max = String(MAX_VIEW_RADIUS_METERS);
slider.step = '10';
radiusLabel.append(document.createTextNode('Map view radius'), slider);
const radiusScale = el('div', 'editor-radius-scale');
const radiusValue = el('span', 'editor-radius-value');
radiusScale.append(el('span', '', `Closer ${MIN_VIEW_RADIUS_METERS} m`), radiusValue, el('span', '', `${MAX_VIEW_RADIUS_METERS} m Wider`));
const warning = el('p', 'editor-warning');
radius.append(radiusLabel, radiusScale, warning);
const resetComponentButton = el('button', 'editor-btn editor-btn-block', 'Reset Component');
resetComponentButton.type = 'button';
selectedBody.append(fieldsGrid, lockLabel, radius, resetComponentButton);
selectedSection.append(selectedNameEl, hint, selectedBody);

const wholeSection = section('Whole layout');
const resetLayoutButton = el('button', 'editor-btn editor-btn-block', 'Reset Layout');
resetLayoutButton.type = 'button';
wholeSection.append(
  resetLayoutButton,
  el(
    'p',
    'editor-hint',
    'Reset restores the starting arrangement — not whatever a component looked like a moment ago. Cancel is the one that puts back what was there when this window opened.',
  ),
  el('p', 'editor-hint', 'Keyboard: arrows nudge by 1px, Shift+arrows by 10px, Ctrl+arrows resize. Esc clears the selection.'),
);

const body = el('div', 'editor-body');
body.append(viewport, panel);
editorRoot.replaceChildren(topbar, body);

// ---- The preview ----

const overlay = createOverlay(overlayRoot);
const startedAt = new Date().toISOString();
const startedAtMs = Date.now();
overlay.setVoiceState({ talking: 'proximity', proximityConnected: true, partyConnected: false, manuallyMuted: false, error: null });
overlay.setLiveState({
  selfStatus: {
    state: 'fresh',
    observedAt: startedAt,
    ageSeconds: 0,
    staleAfterSeconds: 86400,
    health: 0.82,
    hunger: 0.64,
    stamina: 0.91,
    thirst: 0.47,
    growth: 1,
    prime: {
      metCount: 3,
      totalConditions: 10,
      conditions: Array.from({ length: 10 }, (_, i) => ({ met: i < 3 })),
      eligible: false,
      observedAt: startedAt,
      stale: false,
    },
  },
  mapPosition: {
    position: null,
    unavailableReason: 'never-observed',
    staleAfterSeconds: 86400,
    serverGeneratedAt: startedAt,
    receivedAtMs: startedAtMs,
  },
});
overlay.setPrimeState({ connection: 'live', metConditions: 3, totalConditions: 10, growthPercent: 0, staleForSeconds: 0 });

const storedLayout = readStoredLayout();
let state: EditorState = initialEditorState(
  readLayout(storedLayout, FALLBACK_ROOT),
  storedLayout,
  storedLayout === null ? undefined : arrangedOnOf(storedLayout),
);

const componentEls = new Map<ComponentId, HTMLElement>();
for (const id of OCCUPANTS) {
  const elId = COMPONENT_ELEMENT_IDS[id];
  const node = overlayRoot.querySelector<HTMLElement>(`#${elId}`);
  if (!node) throw new Error(`overlay.html: fetched document has no #${elId}`);
  node.style.pointerEvents = 'auto';
  node.style.cursor = 'move';
  componentEls.set(id, node);
}

const basemap = new Image();
basemap.onload = () => {
  state = setBasemapSize(state, basemap.naturalWidth, basemap.naturalHeight);
  refreshPanel();
};
basemap.onerror = () => {
  console.warn(
    `[layout-editor] basemap ${MINIMAP_BASEMAP_SRC} failed to load - the mini-map blur warning cannot be computed and will not be shown`,
  );
};
basemap.src = MINIMAP_BASEMAP_SRC;

// ---- Rendering ----

function isTyping(target: Element | null): boolean {
  return !!target && (target.tagName === 'INPUT' || target.tagName === 'SELECT' || target.tagName === 'TEXTAREA');
}

function refreshPanel(): void {
  const s = state;
  for (const [id, { row, eye }] of rows) {
    row.classList.toggle('is-selected', s.selected === id);
    const visible = s.layout[id].visible;
    eye.textContent = visible ? '◉' : '◎';
    eye.setAttribute('aria-pressed', visible ? 'true' : 'false');
    eye.setAttribute('aria-label', `${visible ? 'Hide' : 'Show'} ${COMPONENT_NAMES[id]} in game`);
    eye.classList.toggle('is-off', !visible);
  }
  selectedNameEl.textContent = selectedName(s);
  hint.hidden = s.selected !== null;
  selectedBody.hidden = s.selected === null;
  radius.hidden = s.selected !== 'minimap';
  const values = fieldValues(s);
  if (values) {
    for (const [field, input] of fieldInputs) {
      if (document.activeElement !== input) input.value = String(values[field]);
    }
    lockBox.checked = s.layout[s.selected as ComponentId].lockAspectRatio;
  }
  const r = Math.round(s.layout.minimap.viewRadiusMeters);
  if (document.activeElement !== slider) slider.value = String(s.layout.minimap.viewRadiusMeters);
  slider.setAttribute('aria-valuetext', `${r} metres`);
  radiusValue.textContent = `${r} m`;
  const text = radiusWarning(s);
  warning.textContent = text ?? '';
  warning.hidden = text === null;
}

function render(): void {
  const s = state;
  status.textContent = statusLine(s);
  overlay.applyLayout(previewLayout(s.layout), s.root, s.arrangedOn);
  for (const [id, node] of componentEls) {
    node.classList.toggle('is-hidden-in-game', !s.layout[id].visible);
    node.classList.toggle('is-selected', s.selected === id);
  }
  if (s.selected) {
    const r = pixelRectOf(s, s.selected);
    selection.hidden = false;
    selection.style.left = `${r.left}px`;
    selection.style.top = `${r.top}px`;
    selection.style.width = `${r.width}px`;
    selection.style.height = `${r.height}px`;
  } else {
    selection.hidden = true;
  }
  selection.style.setProperty('--handle-scale', String(1 / s.scale));
  refreshPanel();
}

function fit(): void {
  const scale = fitScale({ width: viewport.clientWidth, height: viewport.clientHeight }, state.root);
  state = setScale(state, scale);
  frame.style.width = `${state.root.width}px`;
  frame.style.height = `${state.root.height}px`;
  frame.style.transform = `scale(${scale})`;
  sizer.style.width = `${state.root.width * scale}px`;
  sizer.style.height = `${state.root.height * scale}px`;
  render();
}

function update(next: EditorState): void {
  if (next === state) return;
  const rootChanged = next.root !== state.root;
  state = next;
  if (rootChanged) fit();
  else render();
}

// ---- Pointer and keys ----

function canvasPoint(e: { clientX: number; clientY: number }): { x: number; y: number } {
  const box = frame.getBoundingClientRect();
  return toCanvasPoint({ x: e.clientX, y: e.clientY }, { x: box.left, y: box.top }, state.scale);
}

function componentAt(target: EventTarget | null): ComponentId | null {
  for (const [id, node] of componentEls) if (target instanceof Node && node.contains(target)) return id;
  return null;
}

for (const [h, handle] of handleEls) {
  handle.addEventListener('pointerdown', (e) => {
    if (!state.selected) return;
    e.preventDefault();
    e.stopPropagation();
    update(pressHandle(state, h));
  });
}

frame.addEventListener('pointerdown', (e) => {
  const id = componentAt(e.target);
  if (id) {
    e.preventDefault();
    update(pressComponent(state, id, canvasPoint(e)));
  } else if (e.target === frame || (e.target instanceof Node && overlayRoot.contains(e.target))) {
    update(pressCanvas(state));
  }
});

window.addEventListener('pointermove', (e) => {
  if (!state.activeDrag) return;
  e.preventDefault();
  update(pointerMove(state, canvasPoint(e)));
});
window.addEventListener('pointerup', () => update(pointerUp(state)));
window.addEventListener('pointercancel', () => update(pointerUp(state)));

window.addEventListener('keydown', (e) => {
  if (e.key === 'Escape') {
    update(escape(state));
    return;
  }
  if (!ARROWS.includes(e.key) || !state.selected || isTyping(document.activeElement)) return;
  e.preventDefault();
  update(arrowKey(state, e.key as Arrow, { shift: e.shiftKey, resize: e.ctrlKey || e.metaKey }));
});

window.addEventListener('resize', () => fit());

// ---- Panel controls ----

for (const [id, { eye, name }] of rows) {
  eye.addEventListener('click', () => update(toggleVisible(state, id)));
  name.addEventListener('click', () => update(select(state, id)));
}
for (const [field, input] of fieldInputs) {
  input.addEventListener('change', () => {
    update(setField(state, field, input.value));
    // Show what the clamp and the aspect lock made of the value.
    const values = fieldValues(state);
    if (values) for (const [f, i] of fieldInputs) i.value = String(values[f]);
  });
}
lockBox.addEventListener('change', () => update(setLock(state, lockBox.checked)));
slider.addEventListener('input', () => update(setRadius(state, slider.value)));
resetComponentButton.addEventListener('click', () => update(resetSelected(state)));
resetLayoutButton.addEventListener('click', () => update(resetLayout(state)));

// ---- Save and Cancel ----

const shell: CompanionInterface | undefined = window.__COMPANION__;

/**
 * Stores the layout, with the canvas it was arranged on, and hands it to the display. With `store` false nothing
 * is stored, and the display is sent null: no layout, so it places each game size's own default as it did before
 * the editor opened, instead of this canvas's default pinned to every size.
 */
function handOver(layout: OverlayLayout, arrangedOn: Root | null, store = true): void {
  if (store) saveLayout(layout, arrangedOn);
  else clearStoredLayout();
  if (!shell || typeof shell.emit !== 'function' || typeof shell.invoke !== 'function') {
    console.info(`[layout-editor] ${CLOSE_COMMAND} skipped: no bridge to the companion (page opened outside the app)`);
    return;
  }
  shell.emit(LAYOUT_EVENT, store ? layoutToJson(layout) : null).catch((cause: unknown) => {
    console.error('[layout-editor] emitting overlay://layout failed', cause);
  });
  shell.invoke(CLOSE_COMMAND, {}).catch((cause: unknown) => {
    console.error(`[layout-editor] ${CLOSE_COMMAND} failed`, cause);
  });
}

saveButton.addEventListener('click', () => {
  const result = save(state);
  update(result.state);
  handOver(result.layout, result.arrangedOn);
});
cancelButton.addEventListener('click', () => {
  const result = cancel(state);
  update(result.state);
  handOver(result.layout, result.arrangedOn, result.wasStored);
});

// ---- Start ----

fit();
if (shell && typeof shell.listen === 'function') {
  shell
    .listen(GAME_STATE_EVENT, (e) => update(applyGameState(state, e?.payload)))
    .catch((cause: unknown) => console.error(`[layout-editor] listening for ${GAME_STATE_EVENT} failed`, cause));
}
