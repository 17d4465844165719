import { memo, useCallback, useEffect, useMemo, useRef, useState } from "react";
import { Check, ChevronDown, ChevronUp, Plus } from "lucide-react";
import type { Track } from "../types";
import { playerStore, usePlayerStore } from "../stores/player";
import { formatQuality, numberCellDigits, sortedTracks as sortedOrder, type SortKey } from "./TrackTableRules";
import { useRowWindow, type RowHeight } from "./TrackTableWindow";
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
  RowButton,
} from "./TrackTableParts";

export { formatTrackTime, formatQuality } from "./TrackTableRules";

export interface TrackTableProps {
  tracks: Track[];
  showAlbum?: boolean;
  showArtist?: boolean;
  onArtistClick?: (artistId: number) => void;
  onAlbumClick?: (albumId: number) => void;
  scrollToTrackId?: number | null;
}

// Row heights, first as drawn here (one line beside the add button's 28 px, or a title
// with the artist under it), then as the last table of the kind measured them.
const plainRowHeight: RowHeight = { current: 49 };
const rowWithArtistLineHeight: RowHeight = { current: 57 };
const JUST_ADDED_MS = 1500;

export const TrackTable = memo(function TrackTable({
  tracks,
  showAlbum = true,
  showArtist = true,
  onArtistClick,
  onAlbumClick,
  scrollToTrackId,
}: TrackTableProps) {
  const [sortKey, setSortKey] = useState<SortKey>("track_number");
  const [sortAscending, setSortAscending] = useState(true);
  const [justAddedId, setJustAddedId] = useState<number | null>(null);

  // Narrow reads: playback progress changes neither value, so it never redraws the table.
  const currentTrackId = usePlayerStore((s) => s.currentTrack?.id ?? null);
  const isPlaying = usePlayerStore((s) => s.isPlaying);

  // Worked out once per list and order (the library's list ahead of any click), so a
  // sort click or a new visit only reads it; rows are taken from it as they are drawn.
  const sortedTracks = useMemo(() => sortedOrder(tracks, sortKey, sortAscending), [tracks, sortKey, sortAscending]);
  const numberDigits = useMemo(() => numberCellDigits(tracks), [tracks]);
  const sortedRef = useRef(sortedTracks);
  sortedRef.current = sortedTracks;

  const rowWindow = useRowWindow(sortedTracks.length, showArtist ? plainRowHeight : rowWithArtistLineHeight);
  const { first, last, centreRow } = rowWindow;

  const sortBy = useCallback(
    (key: SortKey) => {
      if (key === sortKey) setSortAscending((ascending) => !ascending);
      else {
        setSortKey(key);
        setSortAscending(true);
      }
    },
    [sortKey],
  );

  const playFrom = useCallback((index: number) => {
    playerStore.getState().setQueue(sortedRef.current.list(), index);
  }, []);

  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());
  useEffect(() => {
    const pending = timers.current;
    return () => pending.forEach(clearTimeout);
  }, []);
  const addTrack = useCallback((track: Track) => {
    playerStore.getState().addToQueue(track);
    setJustAddedId(track.id);
    // Each add clears the mark 1.5 s later, whichever row holds it by then.
    const timer = setTimeout(() => {
      timers.current.delete(timer);
      setJustAddedId(null);
    }, JUST_ADDED_MS);
    timers.current.add(timer);
  }, []);

  // Bring the asked-for row to the middle of the visible area.
  useEffect(() => {
    if (scrollToTrackId == null) return;
    const index = sortedRef.current.positionOf(scrollToTrackId);
    if (index >= 0) centreRow(index);
  }, [scrollToTrackId, tracks, centreRow]);

  if (tracks.length === 0) {
    return (
      <div className="flex h-full items-center justify-center">
        <p className="text-lg text-zinc-500">No tracks found</p>
      </div>
    );
  }

  const rows: React.ReactNode[] = [];
  for (let index = first; index < last; index++) {
    const track = sortedTracks.at(index);
    const isCurrent = track.id === currentTrackId;
    rows.push(
      <TrackRow
        key={track.id}
        track={track}
        index={index}
        isCurrent={isCurrent}
        showPlayingMark={isCurrent && isPlaying}
        justAdded={justAddedId === track.id}
        showArtist={showArtist}
        showAlbum={showAlbum}
        onArtistClick={onArtistClick}
        onAlbumClick={onAlbumClick}
        onPlay={playFrom}
        onAdd={addTrack}
      />,
    );
  }

  const sortHeader = (col: SortKey, label: string, className = "") => (
    <SortHeader col={col} label={label} className={className} sortKey={sortKey} ascending={sortAscending} onSort={sortBy} />
  );

  return (
    <WindowedTable
      rowWindow={rowWindow}
      columns={
        <>
          <NumberColumn digits={numberDigits} />
          <col />
          {showArtist && <col />}
          {showAlbum && <col />}
          <col className="hidden w-44 lg:table-column" />
          <col className="w-20" />
          <col className="w-10" />
        </>
      }
      header={
        <>
          <HeaderCell align="center">#</HeaderCell>
          {sortHeader("title", "Title")}
          {showArtist && sortHeader("artist_name", "Artist")}
          {showAlbum && sortHeader("album_title", "Album")}
          {sortHeader("format", "Quality", "hidden lg:table-cell")}
          {sortHeader("duration_secs", "Time")}
          <HeaderCell className="w-10" />
        </>
      }
      rows={rows}
    />
  );
});

interface SortHeaderProps {
  col: SortKey;
  label: string;
  className?: string;
  sortKey: SortKey;
  ascending: boolean;
  onSort: (col: SortKey) => void;
}

export function SortHeader({ col, label, className = "", sortKey, ascending, onSort }: SortHeaderProps) {
  return (
    <HeaderCell
      className={`group/sort cursor-pointer select-none hover:text-zinc-300 ${className}`}
      onClick={() => onSort(col)}
      aria-sort={col === sortKey ? (ascending ? "ascending" : "descending") : undefined}
    >
      <span className="inline-flex items-center gap-1">
        {label}
        <SortIndicator col={col} sortKey={sortKey} ascending={ascending} />
      </span>
    </HeaderCell>
  );
}

export function SortIndicator({ col, sortKey, ascending }: { col: SortKey; sortKey: SortKey; ascending: boolean }) {
  if (col !== sortKey) {
    return <ChevronUp size={12} className="opacity-0 group-hover/sort:opacity-30" data-sort="none" />;
  }
  return ascending ? (
    <ChevronUp size={12} className="text-orange-400" data-sort="ascending" />
  ) : (
    <ChevronDown size={12} className="text-orange-400" data-sort="descending" />
  );
}

interface TrackRowProps {
  track: Track;
  index: number;
  isCurrent: boolean;
  showPlayingMark: boolean;
  justAdded: boolean;
  showArtist: boolean;
  showAlbum: boolean;
  onArtistClick?: (artistId: number) => void;
  onAlbumClick?: (albumId: number) => void;
  onPlay: (index: number) => void;
  onAdd: (track: Track) => void;
}

const TrackRow = memo(function TrackRow({
  track,
  index,
  isCurrent,
  showPlayingMark,
  justAdded,
  showArtist,
  showAlbum,
  onArtistClick,
  onAlbumClick,
  onPlay,
  onAdd,
}: TrackRowProps) {
  const number = showPlayingMark ? "▶" : String(track.track_number ?? index + 1);
  return (
    <PlayableRow trackId={track.id} index={index} isCurrent={isCurrent} onPlay={onPlay}>
      <NumberCell
        text={number}
        textClass={isCurrent ? "text-orange-400" : "text-zinc-600"}
        index={index}
        onPlay={onPlay}
      />
      <TitleCell
        title={track.title}
        isCurrent={isCurrent}
        under={
          !showArtist && <div className="truncate text-xs text-zinc-500">{track.artist_name ?? "Unknown Artist"}</div>
        }
      />
      {showArtist && (
        <td className={bodyCell}>
          <LinkCell text={track.artist_name ?? "Unknown Artist"} id={track.artist_id} onClick={onArtistClick} />
        </td>
      )}
      {showAlbum && (
        <td className={bodyCell}>
          <LinkCell text={track.album_title ?? "Unknown Album"} id={track.album_id} onClick={onAlbumClick} />
        </td>
      )}
      <td className={`${bodyCell} hidden whitespace-nowrap text-xs text-zinc-600 lg:table-cell`}>
        <span className="block truncate">{formatQuality(track)}</span>
      </td>
      <TimeCell seconds={track.duration_secs} />
      <RowButtonCell
        title="Add to queue"
        className="flex min-h-7 min-w-7 items-center justify-center rounded text-zinc-500 hover:bg-zinc-700 hover:text-zinc-200"
        onPress={(event) => {
          event.preventDefault();
          onAdd(track);
        }}
      >
        {justAdded ? <Check size={14} className="text-green-500" data-testid="added-mark" /> : <Plus size={14} />}
      </RowButtonCell>
    </PlayableRow>
  );
});

function LinkCell({ text, id, onClick }: { text: string; id: number | null; onClick?: (id: number) => void }) {
  if (id != null && onClick) {
    return (
      <RowButton
        className="block max-w-[min(160px,100%)] truncate text-left text-sm text-zinc-400 hover:text-orange-400"
        onPress={() => onClick(id)}
      >
        {text}
      </RowButton>
    );
  }
  return <span className="block max-w-[min(160px,100%)] truncate text-sm text-zinc-400">{text}</span>;
}
