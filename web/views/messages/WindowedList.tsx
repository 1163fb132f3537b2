// A list that keeps only the rows near the viewport in the page: its padding
// above and below stands for the rest. Row heights vary, so every row in the page is measured
// (and watched while it stays); rows never seen count with an estimate. The
// scroll position is kept by an anchor row, so rows put in front or rows above
// that change height never move what the user is looking at.
import type { Ref, RefObject, VNode } from "preact";
import { memo } from "preact/compat";
import { useEffect, useImperativeHandle, useLayoutEffect, useMemo, useReducer, useRef } from "preact/hooks";

export interface WindowedListHandle {
  /** Brings a row to the middle of the viewport; false when the key is not in the list. */
  scrollToKey(key: string): boolean;
}

export interface WindowedListProps<T> {
  items: readonly T[];
  keyOf(item: T): string;
  /** Height of a row not measured yet, in pixels. */
  estimate(item: T, index: number): number;
  /** One element per item (the list measures and observes it). */
  renderItem(item: T, index: number): VNode;
  /** The element that scrolls; it may hold other content above the list. */
  scroller: RefObject<HTMLElement>;
  /** The list follows its end (the owner scrolls there); anchoring stays out of the way. */
  atEnd(): boolean;
  /** Extra pixels of rows kept in the page above and below the viewport. */
  overscan?: number;
  class?: string;
  handle?: Ref<WindowedListHandle>;
}

const DEFAULT_OVERSCAN = 800;

interface Anchor {
  key: string;
  /** The row's top relative to the top of the viewport. */
  offset: number;
}

/** Offsets of every row from the list's top, n + 1 entries. */
function offsets<T>(items: readonly T[], keyOf: (item: T) => string, heights: ReadonlyMap<string, number>, estimate: (item: T, i: number) => number): Float64Array {
  const tops = new Float64Array(items.length + 1);
  for (let i = 0; i < items.length; i++) tops[i + 1] = tops[i] + (heights.get(keyOf(items[i])) ?? estimate(items[i], i));
  return tops;
}

/** The first row whose bottom is below `y`. */
function rowAt(tops: Float64Array, y: number): number {
  let lo = 0;
  let hi = tops.length - 2;
  if (hi < 0) return 0;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (tops[mid + 1] <= y) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

function outerHeight(el: HTMLElement): number {
  const style = getComputedStyle(el);
  // Fractions count: rounded heights would add up to a drift over many rows.
  return el.getBoundingClientRect().height + (parseFloat(style.marginTop) || 0) + (parseFloat(style.marginBottom) || 0);
}

function WindowedListView<T>(props: WindowedListProps<T>) {
  const { items, keyOf, scroller } = props;
  const overscan = props.overscan ?? DEFAULT_OVERSCAN;
  const [version, bump] = useReducer((n: number) => n + 1, 0);
  const heights = useRef(new Map<string, number>());
  const heightsVersion = useRef(0);
  const list = useRef<HTMLDivElement>(null);
  const anchor = useRef<Anchor | null>(null);
  const target = useRef<string | null>(null);
  const rendered = useRef({ start: 0, end: 0 });
  /** The list's top inside the scroller when last laid out. */
  const lastBase = useRef(0);
  const latest = useRef(props);
  latest.current = props;

  const indexOf = useMemo(() => {
    const map = new Map<string, number>();
    items.forEach((item, i) => map.set(keyOf(item), i));
    return map;
  }, [items]);
  const tops = useMemo(() => offsets(items, keyOf, heights.current, props.estimate), [items, heightsVersion.current]);
  const geometry = useRef({ tops, indexOf });
  geometry.current = { tops, indexOf };

  /** Where the list starts inside the scroller's content. */
  const listTop = (): number => {
    const el = list.current;
    const sc = scroller.current;
    if (!el || !sc) return 0;
    return el.getBoundingClientRect().top - sc.getBoundingClientRect().top + sc.scrollTop;
  };

  // ---- which rows are in the page ----
  const sc = scroller.current;
  const viewport = sc?.clientHeight || 800;
  const total = tops[items.length];
  let from: number;
  const wanted = target.current !== null ? indexOf.get(target.current) : undefined;
  const kept = anchor.current ? indexOf.get(anchor.current.key) : undefined;
  if (wanted !== undefined) from = tops[wanted] + (tops[wanted + 1] - tops[wanted]) / 2 - viewport / 2;
  else if (props.atEnd() || !sc) from = total - viewport;
  else if (kept !== undefined && anchor.current) from = tops[kept] - anchor.current.offset;
  else from = sc.scrollTop - lastBase.current;
  const start = items.length === 0 ? 0 : rowAt(tops, from - overscan);
  const end = items.length === 0 ? 0 : Math.min(items.length, rowAt(tops, from + viewport + overscan) + 1);
  rendered.current = { start, end };

  // ---- measuring, then keeping the anchor in place ----
  const observer = useRef<ResizeObserver | null>(null);
  const observed = useRef(new Set<Element>());
  const remeasure = useRef((_resized: boolean, _moved?: boolean) => {});

  /** Measures the rows in the page; true when a height changed. */
  const measure = (): boolean => {
    const el = list.current;
    if (!el) return false;
    const { start: s } = rendered.current;
    const { items: all, keyOf: key } = latest.current;
    let changed = false;
    const rows = el.children;
    for (let i = 0; i < rows.length; i++) {
      const item = all[s + i];
      if (item === undefined) break;
      const h = outerHeight(rows[i] as HTMLElement);
      const k = key(item);
      if (h > 0 && heights.current.get(k) !== h) {
        heights.current.set(k, h);
        changed = true;
      }
    }
    return changed;
  };

  /**
   * After a render, a change of row sizes (`resized`) or of the scroller's
   * own size (`moved`). A hidden scroller keeps the anchor it had.
   */
  const place = (resized: boolean, moved = false) => {
    const el = list.current;
    const scrollEl = scroller.current;
    if (!el || !scrollEl || scrollEl.clientHeight === 0) return;
    const p = latest.current;
    let { tops: t } = geometry.current;
    const { indexOf: at } = geometry.current;
    const changed = measure();
    // A size report for rows already measured changes nothing.
    if (resized && !changed && !moved) return;
    if (changed) {
      heightsVersion.current += 1;
      t = offsets(p.items, p.keyOf, heights.current, p.estimate);
      geometry.current = { tops: t, indexOf: at };
    }
    // The padding at once, so the page is right before it is painted.
    const { start: s, end: e } = rendered.current;
    el.style.paddingTop = `${t[s]}px`;
    el.style.paddingBottom = `${t[p.items.length] - t[e]}px`;

    const base = listTop();
    lastBase.current = base;
    const goal = target.current !== null ? at.get(target.current) : undefined;
    if (goal !== undefined) {
      const middle = base + t[goal] + (t[goal + 1] - t[goal]) / 2;
      scrollEl.scrollTop = Math.max(0, middle - scrollEl.clientHeight / 2);
      target.current = null;
    } else if (p.atEnd()) {
      // The owner scrolls to new rows at the end; rows that turned out taller or
      // shorter than thought move the end, and the list follows it (smoothly, so
      // a scroll under way to the end is not cut short).
      if (changed && scrollEl.scrollHeight - scrollEl.scrollTop - scrollEl.clientHeight > 1) {
        scrollEl.scrollTo({ top: scrollEl.scrollHeight, behavior: "smooth" });
      }
    } else if (anchor.current) {
      const i = at.get(anchor.current.key);
      if (i !== undefined) {
        const want = base + t[i] - anchor.current.offset;
        if (Math.abs(scrollEl.scrollTop - want) >= 1) scrollEl.scrollTop = want;
      }
    }
    takeAnchor(base);
    // Rows the viewport now needs that are not in the page: render again. A list
    // that follows its end is rendered from the end, as during a smooth scroll to
    // it the scroll position lags behind; asking from that position would render
    // again and again without end.
    const followsEnd = goal === undefined && p.atEnd();
    const y = followsEnd ? t[p.items.length] - scrollEl.clientHeight : scrollEl.scrollTop - base;
    const needFrom = rowAt(t, y - overscan / 2);
    const needTo = Math.min(p.items.length, rowAt(t, y + scrollEl.clientHeight + overscan / 2) + 1);
    if (p.items.length > 0 && (needFrom < s || needTo > e)) bump(undefined);
  };

  /** Remembers the first row in view and where it is. */
  const takeAnchor = (base = listTop()) => {
    const scrollEl = scroller.current;
    const p = latest.current;
    if (!scrollEl || p.items.length === 0) {
      anchor.current = null;
      return;
    }
    const { tops: t } = geometry.current;
    const i = rowAt(t, scrollEl.scrollTop - base);
    // The row's top relative to the top of the viewport.
    anchor.current = { key: p.keyOf(p.items[i]), offset: base + t[i] - scrollEl.scrollTop };
  };

  remeasure.current = place;
  useLayoutEffect(() => {
    place(false);
    const el = list.current;
    const ro = observer.current;
    if (!el || !ro) return;
    // Rows new in the page are watched; rows that left it are let go.
    const now = new Set(el.children);
    for (const row of observed.current) {
      if (!now.has(row)) {
        ro.unobserve(row);
        observed.current.delete(row);
      }
    }
    for (const row of now) {
      if (!observed.current.has(row)) {
        ro.observe(row);
        observed.current.add(row);
      }
    }
  });

  useEffect(() => {
    if (typeof ResizeObserver === "undefined") return;
    let pending = false;
    let moved = false;
    const scrollEl = scroller.current;
    const ro = new ResizeObserver((entries) => {
      if (entries.some((e) => e.target === scrollEl)) moved = true;
      if (pending) return;
      pending = true;
      // Once for all the sizes reported together.
      queueMicrotask(() => {
        pending = false;
        const wasMoved = moved;
        moved = false;
        remeasure.current(true, wasMoved);
      });
    });
    observer.current = ro;
    const el = list.current;
    if (el) {
      for (const row of el.children) {
        ro.observe(row);
        observed.current.add(row);
      }
    }
    if (scrollEl) ro.observe(scrollEl);
    return () => {
      ro.disconnect();
      observer.current = null;
      observed.current.clear();
    };
  }, []);

  useEffect(() => {
    const scrollEl = scroller.current;
    if (!scrollEl) return;
    const onScroll = () => {
      if (scrollEl.clientHeight === 0) return;
      takeAnchor();
      const base = listTop();
      const { tops: t } = geometry.current;
      const { start: s, end: e } = rendered.current;
      const n = latest.current.items.length;
      const y = scrollEl.scrollTop - base;
      const needFrom = rowAt(t, y - overscan / 2);
      const needTo = Math.min(n, rowAt(t, y + scrollEl.clientHeight + overscan / 2) + 1);
      if (n > 0 && (needFrom < s || needTo > e)) bump(undefined);
    };
    scrollEl.addEventListener("scroll", onScroll, { passive: true });
    return () => scrollEl.removeEventListener("scroll", onScroll);
  }, [scroller.current, overscan]);

  useImperativeHandle(
    props.handle ?? null,
    () => ({
      scrollToKey(key: string) {
        if (!geometry.current.indexOf.has(key)) return false;
        target.current = key;
        bump(undefined);
        return true;
      },
    }),
    [],
  );

  void version;
  return (
    // A block formatting context of its own: the first row's margin stays inside.
    <div
      ref={list}
      class={props.class}
      data-rows={items.length}
      style={{ display: "flow-root", paddingTop: `${tops[start]}px`, paddingBottom: `${total - tops[end]}px` }}
    >
      {items.slice(start, end).map((item, i) => props.renderItem(item, start + i))}
    </div>
  );
}

/** Renders again only when its own inputs change (the owner re-renders often). */
export const WindowedList = memo(WindowedListView) as <T>(props: WindowedListProps<T>) => VNode | null;
