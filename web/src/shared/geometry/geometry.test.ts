import { describe, expect, it } from 'vitest';
import {
  ALL_POI_CATEGORIES,
  darken,
  DEFAULT_ON_POI_CATEGORIES,
  groupCategories,
  mapWindowSquare,
  markerIconSvg,
  POI_GROUP_STYLE,
  POI_TAXONOMY,
  VISIBLE_POI_GROUPS,
} from './index';

describe('map window square', () => {
  it.each([
    { monitor: { x: 0, y: 0, width: 1920, height: 1080 }, want: { x: 447, y: 27, width: 1026, height: 1026 } },
    { monitor: { x: 0, y: 0, width: 3840, height: 2160 }, want: { x: 1280, y: 440, width: 1280, height: 1280 } },
    { monitor: { x: 1920, y: -200, width: 1920, height: 1080 }, want: { x: 2367, y: -173, width: 1026, height: 1026 } },
    { monitor: { x: 0, y: 0, width: 0, height: 0 }, want: { x: -640, y: -640, width: 1280, height: 1280 } },
    { monitor: { x: 0, y: 0, width: 1000, height: NaN }, want: { x: -140, y: NaN, width: 1280, height: 1280 } },
    { monitor: { x: 0, y: 0, width: 1081, height: 1081 }, want: { x: 27, y: 27, width: 1026, height: 1026 } },
  ])('$monitor', ({ monitor, want }) => {
    expect(mapWindowSquare(monitor)).toEqual(want);
  });
});

describe('darken', () => {
  it.each([
    ['#4dd0e1', 0.35, '#328792'],
    ['#4DD0E1', 0, '#4dd0e1'],
    ['4dd0e1', 1, '#000000'],
    ['#808080', -1, '#ffffff'],
    ['red', 0.35, 'red'],
    ['#fff', 0.35, '#fff'],
    ['#4dd0e1ff', 0.35, '#4dd0e1ff'],
  ])('%s by %d is %s', (color, amount, want) => {
    expect(darken(color as string, amount as number)).toBe(want);
  });
});

describe('point-of-interest categories', () => {
  it('turns the "zones" group off while its three categories are on by default', () => {
    expect(DEFAULT_ON_POI_CATEGORIES).toEqual([
      'sanctuaries',
      'migrations',
      'patrol_zones',
      'landmarks_surface',
      'mountains',
      'caves_surface',
      'caves_underwater',
      'cave_exits_up',
      'cave_exits_down',
      'drinking_water_river_pond',
      'drinking_water_waterfall',
    ]);
  });

  it('leaves the hidden ambience group out of every derived list', () => {
    expect(POI_TAXONOMY.map((g) => g.key)).toContain('ambience_zones');
    expect(VISIBLE_POI_GROUPS.map((g) => g.key)).toEqual([
      'zones', 'landmarks', 'caves', 'water', 'salt_licks', 'air', 'wallows', 'food', 'items',
    ]);
    expect(ALL_POI_CATEGORIES).not.toContain('ambience_zones');
    expect(ALL_POI_CATEGORIES).toHaveLength(54);
    expect(new Set(ALL_POI_CATEGORIES).size).toBe(54);
  });

  it('lists the food species subgroup by subgroup with their exact category names', () => {
    const food = POI_TAXONOMY.find((g) => g.key === 'food')!;
    expect(food.heavy).toBe(true);
    expect(groupCategories(food)).toEqual([
      'food_boar', 'food_chicken', 'food_deer', 'food_goat', 'food_rabbit', 'food_taco', 'food_galli', 'food_fish',
      'food_crab', 'food_frog', 'food_turtle',
      'food_ash', 'food_banana', 'food_coconut', 'food_jackfruit', 'food_mango', 'food_melon', 'food_orange',
      'food_papaya', 'food_pumpkin', 'food_redcurrant',
      'food_brazilnuts', 'food_cashew',
      'food_potato', 'food_radish',
      'food_fireweed', 'food_marigold', 'food_potatovine', 'food_sumac', 'food_sunchoke', 'food_trillium',
      'food_agave', 'food_azureapol', 'food_crimapol', 'food_fiddlehead', 'food_violetapol',
      'food_chanterelle', 'food_russula',
    ]);
    expect(food.subgroups!.find((s) => s.key === 'fruits')!.species.at(-1)).toEqual({
      category: 'food_redcurrant',
      species: 'RedCurrant',
    });
  });

  it('gives every group a colour of six hex digits', () => {
    expect(Object.keys(POI_GROUP_STYLE)).toHaveLength(16);
    for (const style of Object.values(POI_GROUP_STYLE)) expect(style.color).toMatch(/^#[0-9a-f]{6}$/);
    expect(POI_GROUP_STYLE.wallows).toEqual({ color: '#7a5240', icon: 'mud-ripple' });
  });
});

describe('marker icons', () => {
  const kinds = ['shield', 'gem', 'footprints', 'route', 'landmark', 'droplet', 'cave-arch', 'wind', 'map-fold',
    'mud-ripple', 'apple', 'circle', 'area-outline'];

  it.each(kinds)('%s is a square SVG of the given size that paints the halo before the colour', (kind) => {
    const svg = markerIconSvg(kind, '#4dd0e1', 15);
    expect(svg).toMatch(/^<svg xmlns="http:\/\/www.w3.org\/2000\/svg" width="15" height="15" viewBox="0 0 (24 24|16 16)">/);
    expect(svg).toContain('#4dd0e1');
    expect(svg).toContain('#0c100d');
    // The circle has no halo pass, and the mud ellipse is a filled base under the halo of its ripples.
    if (kind !== 'circle' && kind !== 'mud-ripple') expect(svg.indexOf('#0c100d')).toBeLessThan(svg.indexOf('#4dd0e1'));
  });

  it('draws an unknown kind as the circle', () => {
    expect(markerIconSvg('hexagon', '#123456', 20)).toBe(markerIconSvg('circle', '#123456', 20));
    expect(markerIconSvg('circle', '#123456', 20)).toBe(
      '<svg xmlns="http://www.w3.org/2000/svg" width="20" height="20" viewBox="0 0 16 16">' +
        '<circle cx="8" cy="8" r="6" fill="#123456" stroke="#0c100d" stroke-width="1.5"/></svg>',
    );
  });

  it.each([
    ['shield', 'stroke-width="3.5"', 'stroke-width="1"'],
    ['gem', 'stroke-width="3.2"', 'stroke-width="2"'],
    ['route', '<circle cx="18" cy="19" r="3"', 'stroke-linecap="round"'],
    ['mud-ripple', '<ellipse cx="12" cy="19" rx="9" ry="2.4"', 'stroke-width="1.8"'],
    ['area-outline', 'stroke-dasharray="4 3"', 'rx="1"'],
    ['cave-arch', 'a8 8 0 0 1 16 0', 'fill="none"'],
  ])('%s draws its own shape', (kind, a, b) => {
    const svg = markerIconSvg(kind, '#abcdef', 24);
    expect(svg).toContain(a);
    expect(svg).toContain(b);
  });

  it('never puts a colour that is not six hex digits into the markup', () => {
    expect(markerIconSvg('shield', '"/><script>x</script>', 15)).not.toContain('script');
  });
});
