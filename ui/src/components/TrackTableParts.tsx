import { Play } from "lucide-react";
import type { RowWindow } from "./TrackTableWindow";
import { formatTrackTime } from "./TrackTableRules";

// Pieces shared by the track table and the queue's table, which are drawn alike.

const headerCell =
  "sticky top-0 z-10 border-b border-zinc-800 bg-zinc-900/80 px-3 py-2 text-[11px] font-semibold uppercase tracking-widest text-zinc-500 backdrop-blur-sm";

// One alignment class a cell: the stylesheet, not the class list, orders competing
// utilities, so adding "text-center" to a "text-left" cell would not centre it.
const alignClass = { left: "text-left", center: "text-center", right: "text-right" } as const;
export const bodyCell = "py-2.5 px-3 border-b border-zinc-800/50";

/**
 * The scroll area with its table: the column widths, the header row that stays on top,
 * and the drawn rows between spaces standing in for the rows out of view.
 */
export function WindowedTable({
  rowWindow,
  columns,
  header,
  rows,
  className = "h-full w-full",
}: {
  rowWindow: RowWindow;
  columns: React.ReactNode;
  header: React.ReactNode;
  rows: React.ReactNode;
  className?: string;
}) {
  const { scrollerRef, headerRef, bodyRef, onScroll, topSpace, bottomSpace } = rowWindow;
  return (
    <div ref={scrollerRef} className={`overflow-auto ${className}`} onScroll={onScroll}>
      <table className="w-full table-fixed border-separate border-spacing-0">
        <colgroup>{columns}</colgroup>
        <thead ref={headerRef}>
          <tr>{header}</tr>
        </thead>
        <tbody ref={bodyRef}>
          {topSpace > 0 && <SpacerRow height={topSpace} />}
          {rows}
          {bottomSpace > 0 && <SpacerRow height={bottomSpace} />}
        </tbody>
      </table>
    </div>
  );
}

/**
 * The number column: 40 px, wider when its longest number and the 12 px sides need more,
 * so a long number never runs into the title. Its `ch` is a figure of the cells' 12 px text.
 */
export function NumberColumn({ digits }: { digits: number }) {
  return <col className="text-xs" style={{ width: `max(40px, calc(${digits}ch + 24px))` }} />;
}

/** A cell of the header row, which stays at the top while the body scrolls. */
export function HeaderCell({
  align = "left",
  className = "",
  ...rest
}: React.ThHTMLAttributes<HTMLTableCellElement> & { align?: keyof typeof alignClass }) {
  return <th className={`${headerCell} ${alignClass[align]} ${className}`} {...rest} />;
}

// One cell, spanning nothing: a span over every column would count a column hidden at
// this width (Quality below 1024 px), and the fixed layout keeps an empty column for it.
function SpacerRow({ height }: { height: number }) {
  return (
    <tr aria-hidden="true" style={{ height }}>
      <td className="p-0" />
    </tr>
  );
}

/** A body row; a double-click anywhere on it that its buttons do not keep plays from it. */
export function PlayableRow({
  trackId,
  index,
  isCurrent,
  onPlay,
  children,
}: {
  trackId: number;
  index: number;
  isCurrent: boolean;
  onPlay: (index: number) => void;
  children: React.ReactNode;
}) {
  return (
    <tr
      data-row
      data-track-id={trackId}
      className={`group cursor-default hover:bg-zinc-800/50 ${isCurrent ? "bg-orange-600/10" : ""}`}
      onDoubleClick={() => onPlay(index)}
    >
      {children}
    </tr>
  );
}

/**
 * The number cell. With `onPlay` its text fades under the pointer and a play button
 * takes its place; without, the text stays and there is no button.
 */
export function NumberCell({
  text,
  textClass,
  index,
  onPlay,
}: {
  text: string;
  textClass: string;
  index: number;
  onPlay?: (index: number) => void;
}) {
  if (!onPlay) {
    return (
      <td className={`${bodyCell} relative text-center`}>
        <span className={`text-xs ${textClass}`}>{text}</span>
      </td>
    );
  }
  return (
    <td className={`${bodyCell} relative text-center`}>
      <span className={`text-xs tabular-nums transition-opacity duration-75 group-hover:opacity-0 ${textClass}`}>
        {text}
      </span>
      <RowButton
        aria-label="Play"
        className="absolute inset-0 flex items-center justify-center text-zinc-300 opacity-0 transition-opacity duration-75 group-hover:opacity-100"
        onPress={() => onPlay(index)}
      >
        <Play size={14} fill="currentColor" />
      </RowButton>
    </td>
  );
}

/**
 * A button inside a row. Its clicks stay with it: a click on it is not a click on the
 * row, and a double-click on it must not replace the queue.
 */
export function RowButton({
  onPress,
  ...rest
}: Omit<React.ButtonHTMLAttributes<HTMLButtonElement>, "onClick" | "onDoubleClick" | "type"> & {
  onPress: (event: React.MouseEvent) => void;
}) {
  return (
    <button
      type="button"
      onClick={(event) => {
        event.stopPropagation();
        onPress(event);
      }}
      onDoubleClick={(event) => event.stopPropagation()}
      {...rest}
    />
  );
}

/** The last cell of a row, holding its one small button. */
export function RowButtonCell(props: React.ComponentProps<typeof RowButton>) {
  return (
    <td className="border-b border-zinc-800/50 px-2 py-2.5">
      <RowButton {...props} />
    </td>
  );
}

/** The Time cell. */
export function TimeCell({ seconds }: { seconds: number }) {
  return <td className={`${bodyCell} text-right text-xs text-zinc-500`}>{formatTrackTime(seconds)}</td>;
}

/** The title, in orange for the current track, and a line under it when given. */
export function TitleCell({ title, isCurrent, under }: { title: string; isCurrent: boolean; under?: React.ReactNode }) {
  return (
    <td className={bodyCell}>
      <div className={`max-w-[320px] truncate text-sm ${isCurrent ? "font-medium text-orange-400" : "text-zinc-200"}`}>
        {title}
      </div>
      {under}
    </td>
  );
}
