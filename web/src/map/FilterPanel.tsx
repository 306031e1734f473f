// The "POI LAYERS" panel: search by name and the tri-state taxonomy of visible categories.

import { useEffect, useRef, useState } from 'react';
import { ChevronDown, ChevronRight, Layers, X } from 'lucide-react';
import {
  groupCategories,
  markerIconSvg,
  POI_GROUP_STYLE,
  subgroupCategories,
  VISIBLE_POI_GROUPS,
  type PoiGroup,
} from '../shared/geometry';
import type { TextKey, Translator } from '../shared/runtime';
import { checkStateOf, countOf, setCategories, toggleCategories, CATEGORY_COUNTS, type CheckState } from './poi-view';

export const HEAVY_WARNING_ABOVE = 100;

interface Props {
  t: Translator;
  open: boolean;
  onOpen: (open: boolean) => void;
  search: string;
  onSearch: (text: string) => void;
  visible: ReadonlySet<string>;
  onVisible: (next: Set<string>) => void;
}

function TriStateBox(props: { state: CheckState; label: string; onToggle: () => void }) {
  const ref = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (ref.current) ref.current.indeterminate = props.state === 'mixed';
  }, [props.state]);
  return (
    <input
      ref={ref}
      type="checkbox"
      aria-label={props.label}
      aria-checked={props.state === 'mixed' ? 'mixed' : props.state === 'on'}
      data-state={props.state}
      checked={props.state === 'on'}
      onChange={props.onToggle}
    />
  );
}

function GroupSwatch({ group }: { group: string }) {
  const ref = useRef<HTMLSpanElement>(null);
  useEffect(() => {
    const style = POI_GROUP_STYLE[group] ?? POI_GROUP_STYLE.other;
    // Our own icon markup, with a colour from the fixed table.
    if (ref.current) ref.current.innerHTML = markerIconSvg(style.icon, style.color, 12);
  }, [group]);
  return <span ref={ref} className="filter-swatch" aria-hidden="true" />;
}

function AllNone(props: { t: Translator; categories: readonly string[]; visible: ReadonlySet<string>; onVisible: Props['onVisible'] }) {
  const { t, categories, visible, onVisible } = props;
  return (
    <span className="filter-all-none">
      <button type="button" onClick={() => onVisible(setCategories(visible, categories, true))}>
        {t('map.filterSelectAll')}
      </button>
      <button type="button" onClick={() => onVisible(setCategories(visible, categories, false))}>
        {t('map.filterSelectNone')}
      </button>
    </span>
  );
}

function GroupRows(props: { group: PoiGroup; t: Translator; visible: ReadonlySet<string>; onVisible: Props['onVisible'] }) {
  const { group, t, visible, onVisible } = props;
  const [expanded, setExpanded] = useState(false);
  const [openSubgroups, setOpenSubgroups] = useState<ReadonlySet<string>>(new Set());
  const categories = groupCategories(group);
  const count = countOf(categories);
  const label = t(group.labelKey as TextKey);
  const expandable = (group.categories?.length ?? 0) > 1 || (group.subgroups?.length ?? 0) > 0;
  const Chevron = (open: boolean) => (open ? <ChevronDown size={14} /> : <ChevronRight size={14} />);
  return (
    <li className="filter-group" data-group={group.key}>
      <div className="filter-row">
        {expandable ? (
          <button type="button" className="filter-expand" aria-expanded={expanded} aria-label={label} onClick={() => setExpanded(!expanded)}>
            {Chevron(expanded)}
          </button>
        ) : (
          <span className="filter-expand-space" />
        )}
        <TriStateBox state={checkStateOf(categories, visible)} label={label} onToggle={() => onVisible(toggleCategories(visible, categories))} />
        <GroupSwatch group={group.key} />
        <span className="filter-label">{label}</span>
        <span className="filter-count">{count}</span>
        {group.heavy && count > HEAVY_WARNING_ABOVE && (
          <span className="filter-heavy" title={t('map.filterHighLoad', { count })}>
            !
          </span>
        )}
        <AllNone t={t} categories={categories} visible={visible} onVisible={onVisible} />
      </div>
      {expanded && group.categories && group.categories.length > 1 && (
        <ul className="filter-children">
          {group.categories.map((c) => {
            const text = t(c.labelKey as TextKey);
            return (
              <li key={c.category} className="filter-row filter-category" data-category={c.category}>
                <TriStateBox
                  state={checkStateOf([c.category], visible)}
                  label={text}
                  onToggle={() => onVisible(toggleCategories(visible, [c.category]))}
                />
                <span className="filter-label">{text}</span>
                <span className="filter-count">{CATEGORY_COUNTS[c.category] ?? 0}</span>
              </li>
            );
          })}
        </ul>
      )}
      {expanded && group.subgroups && (
        <ul className="filter-children">
          {group.subgroups.map((sub) => {
            const subCategories = subgroupCategories(sub);
            const open = openSubgroups.has(sub.key);
            const text = t(sub.labelKey as TextKey);
            const flip = () => {
              const next = new Set(openSubgroups);
              if (open) next.delete(sub.key);
              else next.add(sub.key);
              setOpenSubgroups(next);
            };
            return (
              <li key={sub.key} className="filter-subgroup" data-subgroup={sub.key}>
                <div className="filter-row">
                  <button type="button" className="filter-expand" aria-expanded={open} aria-label={text} onClick={flip}>
                    {Chevron(open)}
                  </button>
                  <TriStateBox
                    state={checkStateOf(subCategories, visible)}
                    label={text}
                    onToggle={() => onVisible(toggleCategories(visible, subCategories))}
                  />
                  <span className="filter-label">{text}</span>
                  <span className="filter-count">{countOf(subCategories)}</span>
                  <AllNone t={t} categories={subCategories} visible={visible} onVisible={onVisible} />
                </div>
                {open && (
                  <ul className="filter-children">
                    {sub.species.map((s) => (
                      <li key={s.category} className="filter-row filter-category" data-category={s.category}>
                        <TriStateBox
                          state={checkStateOf([s.category], visible)}
                          label={s.species}
                          onToggle={() => onVisible(toggleCategories(visible, [s.category]))}
                        />
                        <span className="filter-label">{s.species}</span>
                        <span className="filter-count">{CATEGORY_COUNTS[s.category] ?? 0}</span>
                      </li>
                    ))}
                  </ul>
                )}
              </li>
            );
          })}
        </ul>
      )}
    </li>
  );
}

export function FilterPanel({ t, open, onOpen, search, onSearch, visible, onVisible }: Props) {
  // The button that opens the panel goes away with it, and so would the keyboard's place: a panel opened or closed
  // from its own button gives the focus to what stands in its place (the panel's first control, the opening
  // button), so that Tab goes on from there.
  const openButton = useRef<HTMLButtonElement>(null);
  const closeButton = useRef<HTMLButtonElement>(null);
  const focusAfterToggle = useRef(false);
  useEffect(() => {
    if (!focusAfterToggle.current) return;
    focusAfterToggle.current = false;
    (open ? closeButton : openButton).current?.focus();
  }, [open]);
  const toggle = (next: boolean) => {
    focusAfterToggle.current = true;
    onOpen(next);
  };
  if (!open) {
    return (
      <button ref={openButton} type="button" className="filter-open" onClick={() => toggle(true)}>
        <Layers size={14} aria-hidden="true" />
        <span>{t('map.poiPanelHeading')}</span>
      </button>
    );
  }
  return (
    <section className="filter-panel" aria-label={t('map.poiPanelHeading')}>
      <header className="filter-header">
        <Layers size={14} aria-hidden="true" />
        <span>{t('map.poiPanelHeading')}</span>
        <button
          ref={closeButton}
          type="button"
          className="filter-close"
          aria-label={t('map.filterClose')}
          title={t('map.filterClose')}
          onClick={() => toggle(false)}
        >
          <X size={14} aria-hidden="true" />
        </button>
      </header>
      <input
        type="search"
        className="filter-search"
        placeholder={t('map.filterSearchPlaceholder')}
        value={search}
        onChange={(e) => onSearch(e.target.value)}
      />
      <ul className="filter-groups">
        {VISIBLE_POI_GROUPS.map((g) => (
          <GroupRows key={g.key} group={g} t={t} visible={visible} onVisible={onVisible} />
        ))}
      </ul>
    </section>
  );
}
