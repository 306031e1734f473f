// The map's point-of-interest taxonomy, with the filter defaults and the colour and icon of each point group.

export interface PoiCategory {
  category: string;
  labelKey: string;
  defaultOn?: boolean;
}
export interface PoiSpecies {
  category: string;
  species: string;
}
export interface PoiSubgroup {
  key: string;
  labelKey: string;
  species: PoiSpecies[];
}
export interface PoiGroup {
  key: string;
  labelKey: string;
  defaultOn: boolean;
  /** Can hold hundreds of markers: a load warning above 100, and no name labels. */
  heavy?: boolean;
  /** Points are named after their kind: a name repeated in the group is not shown as a label. */
  nameIsCategory?: boolean;
  categories?: PoiCategory[];
  subgroups?: PoiSubgroup[];
}

function species(prefix: string, names: string[]): PoiSpecies[] {
  return names.map((name) => ({ category: `${prefix}${name.toLowerCase()}`, species: name }));
}

export const POI_TAXONOMY: readonly PoiGroup[] = [
  {
    key: 'zones',
    labelKey: 'map.poi.zones',
    defaultOn: false,
    categories: [
      { category: 'sanctuaries', labelKey: 'map.poi.sanctuaries', defaultOn: true },
      { category: 'migrations', labelKey: 'map.poi.migrations', defaultOn: true },
      { category: 'patrol_zones', labelKey: 'map.poi.patrolZones', defaultOn: true },
    ],
  },
  {
    key: 'landmarks',
    labelKey: 'map.poi.landmarks',
    defaultOn: true,
    categories: [
      { category: 'landmarks_surface', labelKey: 'map.poi.landmarks' },
      { category: 'mountains', labelKey: 'map.poi.mountains' },
    ],
  },
  {
    key: 'caves',
    labelKey: 'map.poi.caves',
    defaultOn: true,
    categories: [
      { category: 'caves_surface', labelKey: 'map.poi.cavesSurface' },
      { category: 'caves_underwater', labelKey: 'map.poi.cavesUnderwater' },
      { category: 'cave_exits_up', labelKey: 'map.poi.caveExitsUp' },
      { category: 'cave_exits_down', labelKey: 'map.poi.caveExitsDown' },
    ],
  },
  {
    key: 'water',
    labelKey: 'map.poi.water',
    defaultOn: true,
    categories: [
      { category: 'drinking_water_river_pond', labelKey: 'map.poi.waterRiverPond' },
      { category: 'drinking_water_waterfall', labelKey: 'map.poi.waterWaterfall' },
    ],
  },
  {
    key: 'salt_licks',
    labelKey: 'map.poi.saltLicks',
    defaultOn: false,
    nameIsCategory: true,
    categories: [{ category: 'salt_licks', labelKey: 'map.poi.saltLicks' }],
  },
  {
    key: 'air',
    labelKey: 'map.poi.air',
    defaultOn: false,
    nameIsCategory: true,
    categories: [
      { category: 'air_currents', labelKey: 'map.poi.air' },
      { category: 'updrafts', labelKey: 'map.poi.updrafts' },
    ],
  },
  {
    key: 'wallows',
    labelKey: 'map.poi.wallows',
    defaultOn: false,
    categories: [{ category: 'wallows', labelKey: 'map.poi.wallows' }],
  },
  {
    key: 'ambience_zones',
    labelKey: 'map.poi.ambienceZones',
    defaultOn: false,
    categories: [{ category: 'ambience_zones', labelKey: 'map.poi.ambienceZones' }],
  },
  {
    key: 'food',
    labelKey: 'map.poi.foodAnimals',
    defaultOn: false,
    heavy: true,
    subgroups: [
      {
        key: 'animals',
        labelKey: 'map.poi.animals',
        species: species('food_', [
          'Boar', 'Chicken', 'Deer', 'Goat', 'Rabbit', 'Taco', 'Galli', 'Fish', 'Crab', 'Frog', 'Turtle',
        ]),
      },
      {
        key: 'fruits',
        labelKey: 'map.poi.foodFruits',
        species: species('food_', [
          'Ash', 'Banana', 'Coconut', 'Jackfruit', 'Mango', 'Melon', 'Orange', 'Papaya', 'Pumpkin', 'RedCurrant',
        ]),
      },
      { key: 'nuts', labelKey: 'map.poi.foodNuts', species: species('food_', ['Brazilnuts', 'Cashew']) },
      { key: 'vegetables', labelKey: 'map.poi.foodVegetables', species: species('food_', ['Potato', 'Radish']) },
      {
        key: 'flowers',
        labelKey: 'map.poi.foodFlowers',
        species: species('food_', ['Fireweed', 'Marigold', 'PotatoVine', 'Sumac', 'Sunchoke', 'Trillium']),
      },
      {
        key: 'plants',
        labelKey: 'map.poi.foodPlants',
        species: species('food_', ['Agave', 'AzureApol', 'CrimApol', 'Fiddlehead', 'VioletApol']),
      },
      { key: 'mushrooms', labelKey: 'map.poi.foodMushrooms', species: species('food_', ['Chanterelle', 'Russula']) },
    ],
  },
  {
    key: 'items',
    labelKey: 'map.poi.items',
    defaultOn: false,
    categories: [{ category: 'food_gastro', labelKey: 'map.poi.foodEarthworks' }],
  },
];

/** Groups kept in the table but left out of every filter, count and marker. */
export const HIDDEN_POI_GROUPS: ReadonlySet<string> = new Set(['ambience_zones']);

export const VISIBLE_POI_GROUPS: readonly PoiGroup[] = POI_TAXONOMY.filter((g) => !HIDDEN_POI_GROUPS.has(g.key));

export function subgroupCategories(subgroup: PoiSubgroup): string[] {
  return subgroup.species.map((s) => s.category);
}

export function groupCategories(group: PoiGroup): string[] {
  if (group.subgroups) return group.subgroups.flatMap(subgroupCategories);
  return (group.categories ?? []).map((c) => c.category);
}

export const ALL_POI_CATEGORIES: readonly string[] = VISIBLE_POI_GROUPS.flatMap(groupCategories);

export const DEFAULT_ON_POI_CATEGORIES: readonly string[] = VISIBLE_POI_GROUPS.flatMap((group) => {
  if (group.subgroups) return group.defaultOn ? groupCategories(group) : [];
  return (group.categories ?? []).filter((c) => c.defaultOn ?? group.defaultOn).map((c) => c.category);
});

export type IconKind =
  | 'shield'
  | 'gem'
  | 'footprints'
  | 'route'
  | 'landmark'
  | 'droplet'
  | 'cave-arch'
  | 'wind'
  | 'map-fold'
  | 'mud-ripple'
  | 'apple'
  | 'circle'
  | 'area-outline';

export interface PoiGroupStyle {
  color: string;
  icon: IconKind;
}

/** Colour and icon of each point group (the `group` field of a point of interest). */
export const POI_GROUP_STYLE: Readonly<Record<string, PoiGroupStyle>> = {
  sanctuaries: { color: '#4dd0e1', icon: 'shield' },
  salt_licks: { color: '#d98c3a', icon: 'gem' },
  migrations: { color: '#ff6f68', icon: 'footprints' },
  patrol_zones: { color: '#8f5fe0', icon: 'route' },
  landmarks: { color: '#f0c419', icon: 'landmark' },
  water: { color: '#3a7fc4', icon: 'droplet' },
  caves: { color: '#a1887f', icon: 'cave-arch' },
  air: { color: '#b0bec5', icon: 'wind' },
  areas: { color: '#66bb6a', icon: 'map-fold' },
  wallows: { color: '#7a5240', icon: 'mud-ripple' },
  food: { color: '#c5e1a5', icon: 'apple' },
  infrastructure: { color: '#90a4ae', icon: 'circle' },
  other: { color: '#8d9988', icon: 'circle' },
  zones: { color: '#4dd0e1', icon: 'shield' },
  items: { color: '#c9a876', icon: 'circle' },
  ambience_zones: { color: '#9aa5ce', icon: 'area-outline' },
};

export const POI_HALO_COLOR = '#0c100d';
