import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { rememberListArea, rememberedListArea, type ListWindow } from "../components/TrackTableWindow";

// Card grids draw only the card rows in view (plus a margin, once the grid has shown):
// 5,000 album cards, each with a cover picture, would otherwise take seconds to lay out
// and load.

export interface GridLayout {
  /** Smallest card width; columns share the free width equally. */
  minCardWidth: number;
  /** Space between cards, both ways. */
  gap: number;
  /** Inner space of the scroll area. */
  padding: number;
  /** Card height when its width is `width`, used until a drawn card is measured. */
  estimateHeight: (width: number) => number;
}

const OVERSCAN_ROWS = 2;
// How long after a grid first shows its spare rows come, unless a scroll wants them sooner.
export const SPARE_ROWS_AFTER_MS = 500;
// Before the scroll area has a size (first paint, or no layout at all), and no list has
// been measured yet; after that, the size of the last list's area.
// The window's height is more than any grid's area, so the first guess never draws short.
const FALLBACK_SIZE = {
  width: 1056,
  height: typeof window !== "undefined" && window.innerHeight > 0 ? window.innerHeight : 1200,
};

export function useGridWindow(count: number, layout: GridLayout): ListWindow {
  const scrollerRef = useRef<HTMLDivElement>(null);
  const [size, setSize] = useState({ width: 0, height: 0 });
  const [scrollTop, setScrollTop] = useState(0);
  const [cardHeight, setCardHeight] = useState(0);

  const hasCards = count > 0;
  // The rows beyond the view come only for scrolling: at the first scroll, or a while
  // after the grid has shown. Drawn with its first frame, they made that frame about a
  // fifth longer; drawn in the frame after it, they fell among the start-up's busiest work
  // (the grid's first paint, the other lists arriving), and a click then waited for them.
  const [overscan, setOverscan] = useState(0);
  useEffect(() => {
    if (!hasCards) return;
    const timer = setTimeout(() => setOverscan(OVERSCAN_ROWS), SPARE_ROWS_AFTER_MS);
    return () => clearTimeout(timer);
  }, [hasCards]);
  useLayoutEffect(() => {
    const scroller = scrollerRef.current;
    if (!scroller) return;
    const measure = () => {
      const width = scroller.clientWidth;
      const height = scroller.clientHeight;
      // The same size again (the observer's first report) draws nothing anew.
      setSize((old) => (old.width === width && old.height === height ? old : { width, height }));
      rememberListArea(width, height);
    };
    measure();
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(measure);
    observer.observe(scroller);
    return () => observer.disconnect();
  }, [hasCards]);

  // Cards of one grid share one height (a square cover over a fixed caption).
  useLayoutEffect(() => {
    const card = scrollerRef.current?.querySelector<HTMLElement>("[data-card]");
    // offsetHeight: the layout size, not the one a hover transform makes.
    const height = card?.offsetHeight ?? 0;
    if (height > 0 && Math.abs(height - cardHeight) > 0.5) setCardHeight(height);
  });

  const onScroll = useCallback((event: React.UIEvent<HTMLDivElement>) => {
    setScrollTop(event.currentTarget.scrollTop);
    setOverscan(OVERSCAN_ROWS);
  }, []);

  const guess = rememberedListArea() ?? FALLBACK_SIZE;
  const width = size.width > 0 ? size.width : guess.width;
  const height = size.height > 0 ? size.height : guess.height;
  const inner = Math.max(0, width - 2 * layout.padding);
  const columns = Math.max(1, Math.floor((inner + layout.gap) / (layout.minCardWidth + layout.gap)));
  const columnWidth = (inner - (columns - 1) * layout.gap) / columns;
  const rowStep = (cardHeight > 0 ? cardHeight : layout.estimateHeight(columnWidth)) + layout.gap;
  const rows = Math.ceil(count / columns);

  const offset = Math.max(0, scrollTop - layout.padding);
  const firstRow = Math.max(0, Math.min(rows, Math.floor(offset / rowStep) - overscan));
  const lastRow = Math.max(firstRow, Math.min(rows, Math.ceil((offset + height) / rowStep) + overscan));
  return {
    scrollerRef,
    onScroll,
    first: firstRow * columns,
    last: Math.min(count, lastRow * columns),
    topSpace: firstRow * rowStep,
    bottomSpace: (rows - lastRow) * rowStep,
  };
}
