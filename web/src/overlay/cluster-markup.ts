// The heads-up display's markup: the voice chip, the vitals, the Prime readout and the mini-map. Fixed text only;
// everything that comes from outside is written later as text by the controller.

export const VITAL_NAMES = ['health', 'hunger', 'stamina', 'thirst', 'growth'] as const;
export type VitalName = (typeof VITAL_NAMES)[number];

const ICON_ATTRS =
  'width="24" height="24" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" ' +
  'stroke-linecap="round" stroke-linejoin="round" aria-hidden="true" focusable="false"';

const SPEAKER =
  `<svg id="chip-icon-speaker" class="icon icon-speaker" ${ICON_ATTRS}>` +
  '<path d="M4 9.5h3.5L12 5.5v13l-4.5-4H4z"/>' +
  '<path d="M15.5 9a4 4 0 0 1 0 6"/>' +
  '<path d="M18.5 6.5a7.5 7.5 0 0 1 0 11"/>' +
  '</svg>';

const MIC_ON =
  `<svg id="chip-icon-mic-on" class="icon icon-mic-on" ${ICON_ATTRS}>` +
  '<rect x="9" y="3" width="6" height="11" rx="3"/>' +
  '<path d="M5.5 11a6.5 6.5 0 0 0 13 0"/>' +
  '<path d="M12 17.5V21"/>' +
  '</svg>';

const MIC_OFF =
  `<svg id="chip-icon-mic-off" class="icon icon-mic-off" ${ICON_ATTRS}>` +
  '<rect x="9" y="3" width="6" height="11" rx="3"/>' +
  '<path d="M5.5 11a6.5 6.5 0 0 0 13 0"/>' +
  '<path d="M12 17.5V21"/>' +
  '<path d="M4 4l16 16"/>' +
  '</svg>';

/** Glyphs drawn in the middle of each meter, on the meter's 100 x 100 area. */
const GLYPHS: Record<VitalName, string> = {
  // a heart
  health: '<path class="vital-glyph" d="M50 64 37 51a7.5 7.5 0 0 1 13-8 7.5 7.5 0 0 1 13 8z"/>',
  // a stomach silhouette
  hunger:
    '<path class="vital-glyph" d="M44 34v8c0 4-6 5-6 13 0 7 6 11 13 11 8 0 13-5 13-11 0-5-3-8-7-8-3 0-5 2-7 2-2 0-3-2-3-5v-10z"/>',
  // a lightning bolt
  stamina: '<path class="vital-glyph" d="M53 33 40 53h9l-3 15 14-21h-9z"/>',
  // a water drop
  thirst: '<path class="vital-glyph" d="M50 33c-6 9-11 15-11 21a11 11 0 0 0 22 0c0-6-5-12-11-21z"/>',
  // a two-tier pine with a filled trunk
  growth:
    '<path class="vital-glyph" d="M50 32 40 45h6l-9 12h26l-9-12h6z"/><rect class="vital-glyph" x="47" y="57" width="6" height="9"/>',
};

const LABELS: Record<VitalName, string> = {
  health: 'Health meter',
  hunger: 'Hunger meter',
  stamina: 'Stamina meter',
  thirst: 'Thirst meter',
  growth: 'Growth meter',
};

function meter(name: VitalName): string {
  return (
    `<div class="vital-meter" data-vital="${name}" aria-label="${LABELS[name]}">` +
    '<svg class="vital-dial" viewBox="0 0 100 100" aria-hidden="true" focusable="false">' +
    '<g transform="rotate(-90 50 50)">' +
    '<circle class="vital-track" cx="50" cy="50" r="42" pathLength="100"/>' +
    `<circle id="vital-${name}-arc" class="vital-arc" cx="50" cy="50" r="42" pathLength="100"/>` +
    '</g>' +
    GLYPHS[name] +
    '</svg>' +
    `<span id="vital-${name}" class="vital-value">—</span>` +
    '</div>'
  );
}

/** The component markup that the controller writes into its root. */
export const CLUSTER_MARKUP =
  '<div class="cluster">' +
  '<div id="chip" class="chip panel" role="status" aria-live="polite" aria-atomic="true">' +
  '<span id="chip-sliver" class="sliver"></span>' +
  `<span id="chip-icons" class="icons">${SPEAKER}${MIC_ON}${MIC_OFF}</span>` +
  '<span id="chip-txt" class="txt"></span>' +
  '</div>' +
  '<div id="overlay-main">' +
  '<div id="overlay-left">' +
  '<div id="vitals" class="vitals" role="status" aria-live="polite" data-state="offline">' +
  '<div class="vitals-head"><span class="vitals-label">VITALS</span><span id="vitals-state" class="vitals-state">OFFLINE</span></div>' +
  `<div id="vitals-meters" class="vitals-meters" hidden>${VITAL_NAMES.map(meter).join('')}</div>` +
  '<div id="vitals-message" class="vitals-message">NO SELF STATUS</div>' +
  '</div>' +
  '<div id="prime" class="prime panel" role="status" aria-live="polite" data-stale="0">' +
  '<span id="prime-sliver" class="sliver"></span>' +
  '<div class="prime-body">' +
  '<div class="prime-row1">' +
  '<span class="prime-eyebrow">PRIME</span>' +
  '<span id="prime-tally" class="prime-tally"></span>' +
  '<span id="prime-count" class="prime-count"></span>' +
  '<span id="prime-word" class="prime-word"></span>' +
  '</div>' +
  '<div id="prime-row2" class="prime-row2"></div>' +
  '</div>' +
  '</div>' +
  '</div>' +
  '</div>' +
  '<div id="minimap" class="minimap panel" role="img" aria-label="Mini-map">' +
  '<div id="minimap-label-row" class="minimap-label-row"><span class="sliver"></span><span id="minimap-label" class="minimap-label">NO POSITION</span></div>' +
  '<canvas id="minimap-canvas" class="minimap-canvas" width="120" height="120"></canvas>' +
  '</div>' +
  '</div>';

/** Every id the controller looks up, in markup order. */
export const CLUSTER_IDS = [
  'chip',
  'chip-sliver',
  'chip-icons',
  'chip-icon-speaker',
  'chip-icon-mic-on',
  'chip-icon-mic-off',
  'chip-txt',
  'overlay-main',
  'overlay-left',
  'vitals',
  'vitals-state',
  'vitals-meters',
  ...VITAL_NAMES.flatMap((n) => [`vital-${n}-arc`, `vital-${n}`]),
  'vitals-message',
  'prime',
  'prime-sliver',
  'prime-tally',
  'prime-count',
  'prime-word',
  'prime-row2',
  'minimap',
  'minimap-label-row',
  'minimap-label',
  'minimap-canvas',
] as const;
export type ClusterId = (typeof CLUSTER_IDS)[number];
