import { useCallback, useLayoutEffect, useRef, useState } from "react";

// Only the rows in view (plus a margin) are in the document, so 50,000 tracks cost what
// a screenful does. Rows of one table share one height, measured from the drawn rows.
const OVERSCAN_ROWS = 6;
// Before the scroll area has a size (first paint, or no layout at all) draw as much as
// the last list showed: tables and card grids fill the same main area, so the first
// paint of a new one draws what it needs, not a guess that is drawn again once
// measured. The first table of all guesses the window's height, which no table exceeds.
let lastListArea: { width: number; height: number } | null = null;

/** Notes the size of a list's scroll area as measured, for the next list's first paint. */
export function rememberListArea(width: number, height: number): void {
  if (width > 0 && height > 0) lastListArea = { width, height };
}

/** The size of the last list's scroll area that was measured, if any. */
export function rememberedListArea(): { width: number; height: number } | null {
  return lastListArea;
}

const firstTableHeight = typeof window !== "undefined" && window.innerHeight > 0 ? window.innerHeight : 1200;

/** The part of a long list that is drawn, inside its own scroll area. */
export interface ListWindow {
  scrollerRef: React.RefObject<HTMLDivElement | null>;
  onScroll: (event: React.UIEvent<HTMLDivElement>) => void;
  /** First drawn item and one past the last. */
  first: number;
  last: number;
  /** Heights standing in for what lies above and below the drawn items. */
  topSpace: number;
  bottomSpace: number;
}

export interface RowWindow extends ListWindow {
  headerRef: React.RefObject<HTMLTableSectionElement | null>;
  bodyRef: React.RefObject<HTMLTableSectionElement | null>;
  /** Scrolls smoothly so that row `index` stands in the middle of the scroll area. */
  centreRow: (index: number) => void;
}

/**
 * The row height of one kind of table: a first guess, replaced by what its rows measured
 * last. A table that opens at its real row height is laid out once, not drawn again
 * with another number of rows as soon as it is measured.
 */
export interface RowHeight {
  current: number;
}

/** Windowing for a table of `rowCount` rows of one height inside its own scroll area. */
export function useRowWindow(rowCount: number, kindRowHeight: RowHeight): RowWindow {
  const scrollerRef = useRef<HTMLDivElement>(null);
  const headerRef = useRef<HTMLTableSectionElement>(null);
  const bodyRef = useRef<HTMLTableSectionElement>(null);
  const [scrollTop, setScrollTop] = useState(0);
  // The last list's height to begin with: measuring the same height then changes nothing.
  const [viewportHeight, setViewportHeight] = useState(() => lastListArea?.height ?? 0);
  const [rowHeight, setRowHeight] = useState(kindRowHeight.current);
  const rowHeightRef = useRef(rowHeight);
  rowHeightRef.current = rowHeight;

  const hasRows = rowCount > 0;
  useLayoutEffect(() => {
    const scroller = scrollerRef.current;
    if (!scroller) return;
    const measure = () => {
      setViewportHeight(scroller.clientHeight);
      rememberListArea(scroller.clientWidth, scroller.clientHeight);
    };
    measure();
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(measure);
    observer.observe(scroller);
    return () => observer.disconnect();
  }, [hasRows]);

  // The plain row height: a queue's current rows carry an extra line, so take the least.
  useLayoutEffect(() => {
    let height = Infinity;
    for (const row of bodyRef.current?.querySelectorAll<HTMLElement>("tr[data-row]") ?? []) {
      height = Math.min(height, row.getBoundingClientRect().height);
    }
    if (height > 0 && height < Infinity && Math.abs(height - rowHeightRef.current) > 0.5) {
      // Effects of this same commit (a scroll to a row) already need the measured height.
      rowHeightRef.current = height;
      kindRowHeight.current = height;
      setRowHeight(height);
    }
  });

  const onScroll = useCallback((event: React.UIEvent<HTMLDivElement>) => {
    setScrollTop(event.currentTarget.scrollTop);
  }, []);

  const centreRow = useCallback((index: number) => {
    const scroller = scrollerRef.current;
    if (!scroller) return;
    const headerHeight = headerRef.current?.getBoundingClientRect().height ?? 0;
    const height = rowHeightRef.current;
    const top = Math.max(0, headerHeight + index * height + height / 2 - scroller.clientHeight / 2);
    if (typeof scroller.scrollTo === "function") scroller.scrollTo({ top, behavior: "smooth" });
    else scroller.scrollTop = top;
  }, []);

  const viewport = viewportHeight > 0 ? viewportHeight : (lastListArea?.height ?? firstTableHeight);
  const first = Math.max(0, Math.min(rowCount, Math.floor(scrollTop / rowHeight) - OVERSCAN_ROWS));
  const last = Math.min(rowCount, Math.ceil((scrollTop + viewport) / rowHeight) + OVERSCAN_ROWS);
  return {
    scrollerRef,
    headerRef,
    bodyRef,
    onScroll,
    first,
    last: Math.max(first, last),
    topSpace: first * rowHeight,
    bottomSpace: Math.max(0, rowCount - Math.max(first, last)) * rowHeight,
    centreRow,
  };
}
