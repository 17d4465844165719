import { memo, useCallback } from "react";
import { Trash2 } from "lucide-react";
import type { Track } from "../types";
import { playerStore, usePlayerStore } from "../stores/player";
import {
  RowButtonCell,
  TimeCell,
  NumberCell,
  NumberColumn,
  PlayableRow,
  TitleCell,
  WindowedTable,
  bodyCell,
  HeaderCell,
} from "../components/TrackTableParts";
import { useRowWindow, type RowHeight } from "../components/TrackTableWindow";
import { EmptyState, ListHeader } from "./ListHeader";

// A queue row has the title and, when current, "Now playing" under it; the window
// measures the plain height from the drawn rows and keeps it for the next queue.
const queueRowHeight: RowHeight = { current: 48 };

export function QueueView() {
  const queue = usePlayerStore((s) => s.queue);
  const currentTrackId = usePlayerStore((s) => s.currentTrack?.id ?? null);
  const isPlaying = usePlayerStore((s) => s.isPlaying);
  const rowWindow = useRowWindow(queue.length, queueRowHeight);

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
  for (let index = rowWindow.first; index < rowWindow.last; index++) {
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
      <WindowedTable
        rowWindow={rowWindow}
        className="min-h-0 flex-1"
        columns={
          <>
            <NumberColumn digits={String(queue.length).length} />
            <col />
            <col />
            <col className="w-20" />
            <col className="w-10" />
          </>
        }
        header={
          <>
            <HeaderCell align="center">#</HeaderCell>
            <HeaderCell>Title</HeaderCell>
            <HeaderCell>Artist</HeaderCell>
            <HeaderCell align="right">Time</HeaderCell>
            <HeaderCell />
          </>
        }
        rows={rows}
      />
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
    <PlayableRow trackId={track.id} index={index} isCurrent={isCurrent} onPlay={onPlay}>
      {/* The play sign of the playing entry comes without a play button. */}
      {showPlayingMark ? (
        <NumberCell text="▶" textClass="text-orange-400" index={index} />
      ) : (
        <NumberCell text={String(index + 1)} textClass="text-zinc-600" index={index} onPlay={onPlay} />
      )}
      <TitleCell
        title={track.title}
        isCurrent={isCurrent}
        under={isCurrent && <div className="text-xs text-orange-400/70">Now playing</div>}
      />
      <td className={bodyCell}>
        <span className="block max-w-[min(160px,100%)] truncate text-sm text-zinc-400">{track.artist_name ?? "Unknown Artist"}</span>
      </td>
      <TimeCell seconds={track.duration_secs} />
      <RowButtonCell
        title="Remove from queue"
        className="rounded p-1.5 text-zinc-500 hover:bg-zinc-800 hover:text-red-400"
        onPress={() => onRemove(index)}
      >
        <Trash2 size={14} />
      </RowButtonCell>
    </PlayableRow>
  );
});
