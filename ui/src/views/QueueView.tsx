import { memo, useCallback } from "react";
import { Play, Trash2 } from "lucide-react";
import type { Track } from "../types";
import { playerStore, usePlayerStore } from "../stores/player";
import { SpacerRow, bodyCell, headerCell, stickyHeader } from "../components/TrackTable";
import { formatTrackTime } from "../components/TrackTableRules";
import { useRowWindow } from "../components/TrackTableWindow";
import { EmptyState, ListHeader } from "./ListHeader";

// A queue row has the title and, when current, "Now playing" under it; the window
// measures the real height from a drawn row.
const ESTIMATED_ROW_HEIGHT = 41;

export function QueueView() {
  const queue = usePlayerStore((s) => s.queue);
  const currentTrackId = usePlayerStore((s) => s.currentTrack?.id ?? null);
  const isPlaying = usePlayerStore((s) => s.isPlaying);
  const { scrollerRef, headerRef, bodyRef, onScroll, first, last, topSpace, bottomSpace } = useRowWindow(
    queue.length,
    ESTIMATED_ROW_HEIGHT,
  );

  // The same list plays again from that entry.
  const playFrom = useCallback((index: number) => {
    const { queue, setQueue } = playerStore.getState();
    setQueue([...queue], index);
  }, []);
  const remove = useCallback((index: number) => playerStore.getState().removeFromQueue(index), []);

  if (queue.length === 0) {
    return <EmptyState title="Queue is empty" hint="Add tracks using the + button on any track" />;
  }

  const rows: React.ReactNode[] = [];
  for (let index = first; index < last; index++) {
    const track = queue[index];
    const isCurrent = track.id === currentTrackId;
    rows.push(
      <QueueRow
        key={`${track.id}-${index}`}
        track={track}
        index={index}
        isCurrent={isCurrent}
        showPlayingMark={isCurrent && isPlaying}
        onPlay={playFrom}
        onRemove={remove}
      />,
    );
  }

  return (
    <div className="flex h-full flex-col">
      <ListHeader title="Queue" subtitle={`${queue.length} track${queue.length === 1 ? "" : "s"}`} />
      <div ref={scrollerRef} className="min-h-0 flex-1 overflow-auto" onScroll={onScroll}>
        <table className="w-full table-fixed border-separate border-spacing-0">
          <colgroup>
            <col className="w-10" />
            <col />
            <col />
            <col className="w-20" />
            <col className="w-10" />
          </colgroup>
          <thead ref={headerRef}>
            <tr>
              <th className={`${headerCell} ${stickyHeader} text-center`}>#</th>
              <th className={`${headerCell} ${stickyHeader}`}>Title</th>
              <th className={`${headerCell} ${stickyHeader}`}>Artist</th>
              <th className={`${headerCell} ${stickyHeader} text-right`}>Time</th>
              <th className={`${headerCell} ${stickyHeader}`} />
            </tr>
          </thead>
          <tbody ref={bodyRef}>
            {topSpace > 0 && <SpacerRow height={topSpace} columns={5} />}
            {rows}
            {bottomSpace > 0 && <SpacerRow height={bottomSpace} columns={5} />}
          </tbody>
        </table>
      </div>
    </div>
  );
}

interface QueueRowProps {
  track: Track;
  index: number;
  isCurrent: boolean;
  showPlayingMark: boolean;
  onPlay: (index: number) => void;
  onRemove: (index: number) => void;
}

const QueueRow = memo(function QueueRow({ track, index, isCurrent, showPlayingMark, onPlay, onRemove }: QueueRowProps) {
  return (
    <tr
      data-row
      data-track-id={track.id}
      className={`group cursor-default hover:bg-zinc-800/50 ${isCurrent ? "bg-orange-600/10" : ""}`}
      onDoubleClick={() => onPlay(index)}
    >
      <td className={`${bodyCell} relative text-center`}>
        {showPlayingMark ? (
          <span className="text-xs text-orange-400">▶</span>
        ) : (
          <>
            <span className="text-xs tabular-nums text-zinc-600 transition-opacity duration-75 group-hover:opacity-0">
              {index + 1}
            </span>
            <button
              type="button"
              aria-label="Play"
              className="absolute inset-0 flex items-center justify-center text-zinc-300 opacity-0 group-hover:opacity-100"
              onClick={(event) => {
                event.stopPropagation();
                onPlay(index);
              }}
              onDoubleClick={(event) => event.stopPropagation()}
            >
              <Play size={14} fill="currentColor" />
            </button>
          </>
        )}
      </td>
      <td className={bodyCell}>
        <div className={`max-w-[320px] truncate text-sm ${isCurrent ? "font-medium text-orange-400" : "text-zinc-200"}`}>
          {track.title}
        </div>
        {isCurrent && <div className="text-xs text-orange-400/70">Now playing</div>}
      </td>
      <td className={bodyCell}>
        <span className="block max-w-[160px] truncate text-sm text-zinc-400">{track.artist_name ?? "Unknown Artist"}</span>
      </td>
      <td className={`${bodyCell} text-right text-xs text-zinc-500`}>{formatTrackTime(track.duration_secs)}</td>
      <td className="border-b border-zinc-800/50 px-2 py-2.5">
        <button
          type="button"
          title="Remove from queue"
          className="rounded p-1.5 text-zinc-500 hover:bg-zinc-800 hover:text-red-400"
          onClick={(event) => {
            event.stopPropagation();
            onRemove(index);
          }}
          onDoubleClick={(event) => event.stopPropagation()}
        >
          <Trash2 size={14} />
        </button>
      </td>
    </tr>
  );
});
