// The map view: the full game map as a flat, pannable and zoomable map with the points of interest, the zone
// outlines, the party's live markers, the user's waypoints with guidance, and the filter panel.

import L from 'leaflet';
import 'leaflet/dist/leaflet.css';
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import {
  ImageOverlay,
  MapContainer,
  Marker,
  Polygon,
  Polyline,
  Popup,
  Tooltip,
  useMap,
  useMapEvents,
} from 'react-leaflet';
import { TriangleAlert } from 'lucide-react';
import { darken, markerIconSvg, POI_GROUP_STYLE } from '../shared/geometry';
import {
  addWaypoint,
  bearingToWaypoint,
  distanceToWaypoint,
  edgeIndicator,
  isOffscreen,
  MAP_BOUNDS,
  MAP_PREVIEW_URL,
  MAX_WAYPOINTS,
  nextWaypointName,
  percentToLatLng,
  readStoredWaypoints,
  removeWaypoint,
  WAYPOINTS_CHANGED_EVENT,
  writeStoredWaypoints,
  type EdgeIndicator,
  type LatLng,
  type MapViewSnapshot,
  type Waypoint,
} from '../shared/map';
import { createTranslator, type Language, type TextKey, type Translator } from '../shared/runtime';
import { FilterPanel } from './FilterPanel';
import { dismissDialogs, pageAlert, pageConfirm, pagePrompt } from './page-dialogs';
import { placeLabels, widthKey, type LabelTier } from './labels';
import { partyMembers, type PartyMember } from './map-state-input';
import {
  labelCandidates,
  markerKindOf,
  POPUP_LABEL_KEY,
  readStoredFilter,
  tierOf,
  VIEW_POIS,
  visibleEntries,
  writeStoredFilter,
  type ViewPoi,
} from './poi-view';
import { zonePolygons } from './zones';

export interface MapViewProps {
  hasBasemap: boolean;
  initialSnapshot: MapViewSnapshot;
  language?: Language;
}

export const MIN_ZOOM = -5;
export const MAX_ZOOM = 2;
const TILE_TEMPLATE = '/maps/gateway/{x}_{row}.webp';
const TILE_ROWS = Math.ceil(7817 / 1024);
const TILE_BOUNDS: [[number, number], [number, number]] = [
  [0.5, 0.5],
  [7817, 7800],
];
/** The outside copy of the base image. It is a reserved, never-resolving name: the pages' policy refuses outside
 * images anyway, so this path only ever leads to the notice. */
export const REMOTE_BASEMAP_SITE = 'https://basemap.invalid/';
export const REMOTE_BASEMAP_URL = 'https://basemap.invalid/gateway/preview.webp';
const GUIDE_COLOR = '#f2c14e';
const HALO = '#0c100d';
const EDGE_MARGIN = 28;

function safeStorage(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

function groupColor(group: string): string {
  return POI_GROUP_STYLE[group]?.color ?? POI_GROUP_STYLE.other.color;
}

function popupContent(name: string, label: string): HTMLElement {
  const root = document.createElement('div');
  const bold = document.createElement('b');
  bold.textContent = name;
  root.append(bold, document.createElement('br'), document.createTextNode(label));
  return root;
}

function labelElement(tier: LabelTier, name: string): HTMLElement {
  const span = document.createElement('span');
  span.className = `map-label map-label-${tier}`;
  span.textContent = name;
  return span;
}

function svgElement(markup: string, className: string): HTMLElement {
  const span = document.createElement('span');
  span.className = className;
  // Our own icon markup: fixed shapes, with colours that the icon drawing accepts only as hexadecimal digits.
  span.innerHTML = markup;
  return span;
}

// ---- base layers ----

function TileLayerAtZoom({ show }: { show: boolean }) {
  const map = useMap();
  useEffect(() => {
    if (!show) return undefined;
    const layer = L.tileLayer(TILE_TEMPLATE, {
      tileSize: 1024,
      minNativeZoom: 0,
      maxNativeZoom: 0,
      minZoom: 0,
      maxZoom: MAX_ZOOM,
      noWrap: true,
      bounds: L.latLngBounds(TILE_BOUNDS),
      zIndex: 1,
      // Rows of the view's grid run from -8 at the top to -1 at the bottom; the files count from 0.
      row: (data: { y: number }) => String(data.y + TILE_ROWS),
    } as L.TileLayerOptions);
    layer.addTo(map);
    return () => {
      layer.remove();
    };
  }, [map, show]);
  return null;
}

// ---- map events: zoom, resize, right-click, the guidance arrow ----

function MapWatcher(props: {
  onZoom: (zoom: number) => void;
  onContextMenu: (latLng: LatLng) => void;
  onView: () => void;
}) {
  const { onZoom, onContextMenu, onView } = props;
  const map = useMapEvents({
    zoomend: () => {
      onZoom(map.getZoom());
      onView();
    },
    moveend: onView,
    move: onView,
    zoom: onView,
    resize: onView,
    contextmenu: (e) => onContextMenu([e.latlng.lat, e.latlng.lng]),
  });
  useEffect(() => {
    onZoom(map.getZoom());
    onView();
    const container = map.getContainer();
    // The window gets its square size around the time the view is made (at the first opening, after it), so
    // the whole map is fitted again at each new size until the user takes the view in hand.
    let userMoved = false;
    const taken = () => {
      userMoved = true;
    };
    const inputs = ['pointerdown', 'wheel', 'keydown', 'touchstart'] as const;
    for (const name of inputs) container.addEventListener(name, taken, { capture: true, passive: true });
    let frame = 0;
    const observer = new ResizeObserver(() => {
      // Only the last request of a frame counts.
      cancelAnimationFrame(frame);
      frame = requestAnimationFrame(() => {
        map.invalidateSize({ animate: false });
        if (!userMoved) map.fitBounds(MAP_BOUNDS, { animate: false });
      });
    });
    observer.observe(container);
    return () => {
      cancelAnimationFrame(frame);
      observer.disconnect();
      for (const name of inputs) container.removeEventListener(name, taken, { capture: true });
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [map]);
  return null;
}

function GuidanceArrow(props: { waypoint: Waypoint | null; tick: number; onArrow: (a: EdgeIndicator | null) => void }) {
  const map = useMap();
  const { waypoint, tick, onArrow } = props;
  useEffect(() => {
    if (!waypoint) {
      onArrow(null);
      return;
    }
    const size = map.getSize();
    const p = map.latLngToContainerPoint([waypoint.lat, waypoint.lng]);
    onArrow(isOffscreen(p.x, p.y, size.x, size.y) ? edgeIndicator(size.x, size.y, p.x, p.y, EDGE_MARGIN) : null);
  }, [map, waypoint, tick, onArrow]);
  return null;
}

// ---- points of interest ----

function PoiLayer(props: { entries: readonly ViewPoi[]; zoom: number; labelled: ReadonlySet<number>; t: Translator }) {
  const map = useMap();
  const { entries, zoom, labelled, t } = props;
  useEffect(() => {
    const layer = L.layerGroup();
    for (const p of entries) {
      const color = groupColor(p.group);
      const popup = () => popupContent(p.name, t(POPUP_LABEL_KEY[p.group] as TextKey));
      const kind = markerKindOf(p.group, zoom);
      if (kind === 'circle') {
        L.circleMarker(p.latLng, { radius: 6, color: HALO, weight: 1.5, fillColor: color, fillOpacity: 0.92 })
          .bindPopup(popup)
          .addTo(layer);
        continue;
      }
      const hasLabel = labelled.has(p.id);
      if (kind === 'label-only') {
        if (!hasLabel) continue;
        const tier = tierOf(p);
        const html = document.createElement('div');
        html.className = `poi-label-only poi-label-${tier}`;
        html.append(labelElement(tier, p.name));
        L.marker(p.latLng, { icon: L.divIcon({ html, className: 'poi-marker', iconSize: [0, 0] }), keyboard: false })
          .bindPopup(popup)
          .addTo(layer);
        continue;
      }
      const html = document.createElement('div');
      html.className = 'poi-icon';
      const style = POI_GROUP_STYLE[p.group] ?? POI_GROUP_STYLE.other;
      html.append(svgElement(markerIconSvg(style.icon, style.color, 15), 'poi-glyph'));
      if (kind === 'icon' && hasLabel) html.append(labelElement('feature', p.name));
      L.marker(p.latLng, {
        icon: L.divIcon({ html, className: 'poi-marker', iconSize: [15, 15], iconAnchor: [7.5, 7.5] }),
        keyboard: false,
        title: '',
      })
        .bindPopup(popup)
        .addTo(layer);
    }
    layer.addTo(map);
    return () => {
      layer.remove();
    };
  }, [map, entries, zoom, labelled, t]);
  return null;
}

/** Lays out every label that can appear, hidden and off screen, and records its width by tier and name. */
function measureLabelWidths(): Map<string, number> {
  const box = document.createElement('div');
  box.className = 'map-label-measure';
  document.body.append(box);
  const widths = new Map<string, number>();
  const items: Array<[string, HTMLElement]> = [];
  const seen = new Set<string>();
  for (const c of labelCandidates(VIEW_POIS)) {
    const key = widthKey(c.tier, c.name);
    if (seen.has(key)) continue;
    seen.add(key);
    const el = labelElement(c.tier, c.name);
    box.append(el);
    items.push([key, el]);
  }
  for (const [key, el] of items) widths.set(key, el.getBoundingClientRect().width);
  box.remove();
  return widths;
}

// ---- party members and waypoints ----

function memberIcon(m: PartyMember): L.DivIcon {
  const root = document.createElement('div');
  root.className = m.status === 'stale' ? 'member-pin member-stale' : 'member-pin';
  const disc = document.createElement('div');
  disc.className = 'member-disc';
  disc.style.backgroundColor = m.status === 'stale' ? '#8c8378' : m.color;
  disc.textContent = m.initials;
  root.append(disc);
  if (m.bearing !== null) {
    const arrow = document.createElement('div');
    arrow.className = 'member-bearing';
    arrow.style.transform = `rotate(${m.bearing}deg)`;
    root.append(arrow);
  }
  const name = document.createElement('div');
  name.className = 'member-name';
  name.textContent = m.name;
  root.append(name);
  return L.divIcon({ html: root, className: 'member-marker', iconSize: [31, 31], iconAnchor: [15.5, 15.5] });
}

const WAYPOINT_ICON_MARKUP =
  '<svg xmlns="http://www.w3.org/2000/svg" width="20" height="20" viewBox="0 0 20 20">' +
  `<path d="M10 18.5C10 18.5 3.5 11.6 3.5 7.5a6.5 6.5 0 0 1 13 0c0 4.1-6.5 11-6.5 11z" fill="${GUIDE_COLOR}" stroke="${HALO}" stroke-width="1.4" stroke-linejoin="round"/>` +
  `<circle cx="10" cy="7.5" r="2.3" fill="${HALO}"/></svg>`;

function waypointIcon(): L.DivIcon {
  return L.divIcon({
    // Fixed markup of our own (the waypoint's name never goes into it).
    html: WAYPOINT_ICON_MARKUP,
    className: 'waypoint-marker',
    iconSize: [20, 20],
    iconAnchor: [10, 18],
    popupAnchor: [0, -16],
  });
}

// ---- the view ----

export function MapView({ hasBasemap, initialSnapshot, language = 'en' }: MapViewProps) {
  const t = useMemo(() => createTranslator(language), [language]);
  const [snapshot, setSnapshot] = useState(initialSnapshot);
  const [seconds, setSeconds] = useState(0);
  const [zoom, setZoom] = useState(MIN_ZOOM);
  const [baseSource, setBaseSource] = useState<'local' | 'remote'>('local');
  const [baseFailed, setBaseFailed] = useState(false);
  const [visible, setVisible] = useState<Set<string>>(() => readStoredFilter(safeStorage()));
  const [search, setSearch] = useState('');
  const [panelOpen, setPanelOpen] = useState(false);
  const [waypoints, setWaypoints] = useState<Waypoint[]>(() => readStoredWaypoints());
  const [guidedId, setGuidedId] = useState<string | null>(null);
  const [widths, setWidths] = useState<Map<string, number> | null>(null);
  const [viewTick, setViewTick] = useState(0);
  const [arrow, setArrow] = useState<EdgeIndicator | null>(null);
  const [renderer] = useState(() => L.canvas({ padding: 0.5 }));
  const waypointsRef = useRef(waypoints);
  waypointsRef.current = waypoints;

  // A new snapshot from the page restarts the seconds counter.
  useEffect(() => {
    setSnapshot(initialSnapshot);
    setSeconds(0);
  }, [initialSnapshot]);
  // Counted from the clock, and ticking only while the page can be seen: a hidden window would otherwise wake every
  // second to draw nothing, and shown again the count is right in its first frame.
  useEffect(() => {
    const since = performance.now();
    let timer: ReturnType<typeof setInterval> | undefined;
    const count = () => setSeconds(Math.floor((performance.now() - since) / 1000));
    const follow = () => {
      clearInterval(timer);
      timer = undefined;
      if (document.hidden) return;
      count();
      timer = setInterval(count, 1000);
    };
    follow();
    document.addEventListener('visibilitychange', follow);
    return () => {
      document.removeEventListener('visibilitychange', follow);
      clearInterval(timer);
    };
  }, [snapshot]);

  useEffect(() => writeStoredFilter(safeStorage(), visible), [visible]);

  useEffect(() => {
    let live = true;
    setWidths(measureLabelWidths());
    document.fonts?.ready.then(() => {
      if (live) setWidths(measureLabelWidths());
    });
    return () => {
      live = false;
    };
  }, []);

  const changeWaypoints = useCallback((next: Waypoint[]) => {
    waypointsRef.current = next;
    setWaypoints(next);
    writeStoredWaypoints(next);
    document.dispatchEvent(new CustomEvent(WAYPOINTS_CHANGED_EVENT, { detail: next }));
  }, []);

  // A question left open when the map closes is dismissed with it.
  useEffect(() => dismissDialogs, []);

  const dialogButtons = useMemo(() => ({ ok: t('map.dialog.ok'), cancel: t('map.dialog.cancel') }), [t]);

  const onContextMenu = useCallback(
    (latLng: LatLng) => {
      void (async () => {
        const answer = await pagePrompt(t('map.waypoint.namePrompt'), nextWaypointName(waypointsRef.current), dialogButtons);
        if (answer === null) return;
        const result = addWaypoint(waypointsRef.current, { lat: latLng[0], lng: latLng[1], name: answer });
        if (!result.ok) {
          await pageAlert(t('map.waypoint.capReached', { max: MAX_WAYPOINTS }), dialogButtons);
          return;
        }
        changeWaypoints(result.waypoints);
      })();
    },
    [t, dialogButtons, changeWaypoints],
  );

  const deleteWaypoint = useCallback(
    (w: Waypoint) => {
      void (async () => {
        if (!(await pageConfirm(t('map.waypoint.deleteConfirm', { name: w.name }), dialogButtons))) return;
        changeWaypoints(removeWaypoint(waypointsRef.current, w.id));
        setGuidedId((g) => (g === w.id ? null : g));
      })();
    },
    [t, dialogButtons, changeWaypoints],
  );

  const onView = useCallback(() => setViewTick((n) => n + 1), []);

  const entries = useMemo(() => visibleEntries(VIEW_POIS, { search, visible, zoom }), [search, visible, zoom]);
  const labelled = useMemo(() => placeLabels(labelCandidates(entries), zoom, widths), [entries, zoom, widths]);
  const zoneEntries = useMemo(() => VIEW_POIS.filter((p) => p.zoneDefinition && visible.has(p.category)), [visible]);
  const members = useMemo(() => partyMembers(snapshot.party), [snapshot]);
  const memberIcons = useMemo(() => new Map(members.map((m) => [m.id, memberIcon(m)])), [members]);
  const pinIcon = useMemo(() => waypointIcon(), []);
  const self = snapshot.self;
  const selfLatLng = self ? percentToLatLng(self.x, self.y) : null;
  const guided = waypoints.find((w) => w.id === guidedId) ?? null;

  return (
    <div className="map-view">
      <div className="map-view-heading">
        <span className="map-eyebrow">{t('player.mapEyebrow')}</span>
        <span className="map-name">{t('player.mapName')}</span>
        <span className="map-sync">{t('player.sync', { sequence: snapshot.meta.sequence, seconds })}</span>
      </div>
      <div className="map-view-stage">
        <MapContainer
          className="map-canvas"
          crs={L.CRS.Simple}
          bounds={MAP_BOUNDS}
          maxBounds={MAP_BOUNDS}
          maxBoundsViscosity={0.8}
          minZoom={MIN_ZOOM}
          maxZoom={MAX_ZOOM}
          zoomSnap={0}
          zoomDelta={0.25}
          zoomControl
          attributionControl={false}
          renderer={renderer}
          preferCanvas
        >
          {hasBasemap && (
            <ImageOverlay
              key={baseSource}
              url={baseSource === 'local' ? MAP_PREVIEW_URL : REMOTE_BASEMAP_URL}
              bounds={MAP_BOUNDS}
              pane="tilePane"
              zIndex={0}
              eventHandlers={{
                load: () => setBaseFailed(false),
                error: () => {
                  if (baseSource === 'local') setBaseSource('remote');
                  else setBaseFailed(true);
                },
              }}
            />
          )}
          <TileLayerAtZoom show={hasBasemap && baseSource === 'local' && zoom >= 0} />
          {zoneEntries.map((p) =>
            zonePolygons(p).map((ring, i) => (
              <Polygon
                key={`${p.id}-${i}`}
                positions={ring}
                pathOptions={{
                  color: darken(groupColor(p.group), 0.35),
                  weight: 2,
                  opacity: 0.9,
                  dashArray: '6,4',
                  fillColor: groupColor(p.group),
                  fillOpacity: 0.24,
                }}
              >
                <Popup>
                  <b>{p.name}</b>
                  <br />
                  {t(POPUP_LABEL_KEY[p.group] as TextKey)}
                </Popup>
              </Polygon>
            )),
          )}
          <PoiLayer entries={entries} zoom={zoom} labelled={labelled} t={t} />
          {members.map((m) => (
            <Marker key={m.id} position={percentToLatLng(m.x, m.y)} icon={memberIcons.get(m.id)} keyboard={false}>
              <Tooltip>
                {(m.name.trim() || t('map.unknownPlayer')) + (m.locationLabel ? ` · ${m.locationLabel}` : '')}
              </Tooltip>
            </Marker>
          ))}
          {waypoints.map((w) => (
            <Marker
              key={w.id}
              position={[w.lat, w.lng]}
              icon={pinIcon}
              keyboard={false}
              eventHandlers={{
                contextmenu: (e) => {
                  L.DomEvent.stopPropagation(e);
                  deleteWaypoint(w);
                },
              }}
            >
              <Popup>
                <div className="waypoint-popup">
                  <b>{w.name}</b>
                  {self && (
                    <div className="waypoint-distance">
                      {t('map.waypoint.distanceBearing', {
                        distance: Math.round(distanceToWaypoint(self.x, self.y, w)),
                        bearing: Math.round(bearingToWaypoint(self.x, self.y, w)),
                      })}
                    </div>
                  )}
                  <button
                    type="button"
                    className="waypoint-guide"
                    onClick={() => setGuidedId((g) => (g === w.id ? null : w.id))}
                  >
                    {guidedId === w.id ? t('map.waypoint.stopGuiding') : t('map.waypoint.takeMeThere')}
                  </button>
                </div>
              </Popup>
            </Marker>
          ))}
          {guided && selfLatLng && (
            <Polyline
              positions={[selfLatLng, [guided.lat, guided.lng]]}
              pathOptions={{ color: GUIDE_COLOR, weight: 2, opacity: 0.85, dashArray: '6,6' }}
            />
          )}
          <MapWatcher onZoom={setZoom} onContextMenu={onContextMenu} onView={onView} />
          <GuidanceArrow waypoint={guided} tick={viewTick} onArrow={setArrow} />
        </MapContainer>
        {arrow && (
          <svg
            className="guidance-arrow"
            width="22"
            height="22"
            viewBox="0 0 24 24"
            style={{ left: arrow.x - 11, top: arrow.y - 11, transform: `rotate(${arrow.angleDegrees}deg)` }}
          >
            <polygon points="12,2 20,21 12,16 4,21" fill={GUIDE_COLOR} stroke={HALO} strokeWidth={1.4} strokeLinejoin="round" />
          </svg>
        )}
        <div className="map-zone-box">
          {snapshot.map.zone}
          {' · '}
          {t('player.grid', { grid: snapshot.map.grid })}
        </div>
        <div className="map-delay-note">{t('player.mapDelay', { seconds: snapshot.map.snapshotIntervalSeconds })}</div>
        {members.length === 0 && <div className="map-no-live">{t('map.noLiveData')}</div>}
        <FilterPanel
          t={t}
          open={panelOpen}
          onOpen={setPanelOpen}
          search={search}
          onSearch={setSearch}
          visible={visible}
          onVisible={setVisible}
        />
        {baseFailed && (
          <div className="basemap-notice" role="alert">
            <TriangleAlert size={18} aria-hidden="true" />
            <div>
              <strong>{t('map.basemapMissingTitle')}</strong>
              <p>{t('map.basemapMissingBody')}</p>
              <a href={REMOTE_BASEMAP_SITE} target="_blank" rel="noreferrer">
                {REMOTE_BASEMAP_SITE}
              </a>
            </div>
          </div>
        )}
      </div>
    </div>
  );
}

