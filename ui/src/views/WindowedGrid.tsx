import { EmptyState } from "./ListHeader";
import { useGridWindow, type GridLayout } from "./gridWindow";

export interface WindowedGridProps<T extends { id: number }> {
  items: T[];
  layout: GridLayout;
  /** The grid's column and gap classes; they must match `layout`. */
  gridClassName: string;
  /** The first line shown when there is no item. */
  emptyTitle: string;
  renderItem: (item: T) => React.ReactNode;
}

/**
 * A card grid in its own scroll area that draws only the card rows in view; with no
 * item, the empty-library text instead.
 */
export function WindowedGrid<T extends { id: number }>({
  items,
  layout,
  gridClassName,
  emptyTitle,
  renderItem,
}: WindowedGridProps<T>) {
  const { scrollerRef, onScroll, first, last, topSpace, bottomSpace } = useGridWindow(items.length, layout);
  if (items.length === 0) {
    return <EmptyState title={emptyTitle} hint="Add a music folder to get started" />;
  }
  return (
    <div ref={scrollerRef} className="h-full overflow-y-auto" onScroll={onScroll}>
      <div
        className={`grid p-6 ${gridClassName}`}
        style={{ paddingTop: layout.padding + topSpace, paddingBottom: layout.padding + bottomSpace }}
      >
        {items.slice(first, last).map(renderItem)}
      </div>
    </div>
  );
}
