import { useEffect, useRef, useState } from "react";
import { ExternalLink, MicVocal, RefreshCw } from "lucide-react";
import type { Album, Artist, ArtistMetadata, Track } from "../types";
import { invoke } from "../platform";
import { TrackTable } from "../components/TrackTable";
import { AlbumCard } from "./AlbumCard";
import { PlayPill } from "./ListHeader";
import { playArtistTracks } from "./ArtistGrid";
import { aboutText, linkText, statsLine, webUrl } from "../lib/viewText";

export interface ArtistPageProps {
  artist: Artist;
  albums: Album[];
  onAlbumClick: (album: Album) => void;
  onAlbumIdClick: (albumId: number) => void;
}

function failureText(error: unknown): string {
  return error == null ? "Failed to load artist info" : String(error);
}

const sectionHeading = "text-xs font-semibold uppercase tracking-widest text-zinc-500";

export function ArtistPage({ artist, albums, onAlbumClick, onAlbumIdClick }: ArtistPageProps) {
  const [metadata, setMetadata] = useState<ArtistMetadata | null>(null);
  const [metadataLoading, setMetadataLoading] = useState(false);
  const [metadataError, setMetadataError] = useState<string | null>(null);
  const [looseTracks, setLooseTracks] = useState<Track[]>([]);

  // The artist whose information may land; a reply for any other is dropped.
  const shownArtistId = useRef(artist.id);
  shownArtistId.current = artist.id;

  useEffect(() => {
    let cancelled = false;
    setMetadataLoading(true);
    setMetadataError(null);
    invoke<ArtistMetadata | null>("get_artist_metadata", { artistId: artist.id, forceRefresh: false })
      .then((reply) => {
        if (!cancelled) setMetadata(reply ?? null);
      })
      .catch((error: unknown) => {
        if (cancelled) return;
        setMetadataError(failureText(error));
        setMetadata(null);
      })
      .finally(() => {
        if (!cancelled) setMetadataLoading(false);
      });
    return () => {
      cancelled = true;
    };
  }, [artist.id]);

  const refreshMetadata = () => {
    const artistId = artist.id;
    const stillShown = () => shownArtistId.current === artistId;
    setMetadataLoading(true);
    setMetadataError(null);
    invoke<ArtistMetadata | null>("get_artist_metadata", { artistId, forceRefresh: true })
      .then((reply) => {
        if (stillShown()) setMetadata(reply ?? null);
      })
      .catch((error: unknown) => {
        // The information shown so far stays; the text shows only when there is none.
        if (stillShown()) setMetadataError(failureText(error));
      })
      .finally(() => {
        if (stillShown()) setMetadataLoading(false);
      });
  };

  // An artist with no album of its own shows its tracks instead.
  const needsLooseTracks = albums.length === 0 && artist.track_count > 0;
  useEffect(() => {
    if (!needsLooseTracks) {
      setLooseTracks([]);
      return;
    }
    let cancelled = false;
    invoke<Track[]>("get_tracks", { albumId: null, artistId: artist.id })
      .then((tracks) => {
        if (!cancelled) setLooseTracks(tracks);
      })
      .catch(() => {
        if (!cancelled) setLooseTracks([]);
      });
    return () => {
      cancelled = true;
    };
  }, [artist.id, artist.track_count, albums.length, needsLooseTracks]);

  const picture = webUrl(metadata?.image_url);
  const link = webUrl(metadata?.url);
  const hasAbout = Boolean(metadata?.summary) || Boolean(metadata?.bio);
  const stats = metadata ? statsLine(metadata.listeners, metadata.playcount) : null;

  return (
    <div className="flex h-full flex-col overflow-hidden">
      <div className="shrink-0 border-b border-zinc-800 bg-gradient-to-b from-zinc-800/30 to-transparent px-6 py-5">
        <div className="flex items-center gap-4">
          {picture ? (
            <img src={picture} alt={artist.name} className="h-16 w-16 shrink-0 rounded-full object-cover" />
          ) : (
            <div className="flex h-16 w-16 shrink-0 items-center justify-center rounded-full bg-zinc-700">
              <MicVocal size={28} className="text-zinc-500" />
            </div>
          )}
          <div className="min-w-0 flex-1">
            <h1 className="text-2xl font-bold text-zinc-100">{artist.name}</h1>
            <p className="mt-0.5 text-sm text-zinc-400">
              {`${artist.album_count} albums · ${artist.track_count} tracks`}
            </p>
            <div className="mt-1 flex items-center gap-2">
              {link && (
                <a
                  href={link}
                  target="_blank"
                  rel="noopener noreferrer"
                  className="flex items-center gap-1 text-xs text-orange-400 hover:text-orange-300"
                >
                  {linkText(link)}
                  <ExternalLink size={10} />
                </a>
              )}
              <button
                type="button"
                title="Refresh artist info"
                disabled={metadataLoading}
                onClick={refreshMetadata}
                className="p-0.5 text-zinc-500 hover:text-zinc-300 disabled:opacity-50"
              >
                <RefreshCw size={12} className={metadataLoading ? "animate-spin" : ""} />
              </button>
            </div>
            {stats && <p className="mt-1 text-xs text-zinc-500">{stats}</p>}
          </div>
          <PlayPill
            label="Play All"
            onClick={() => playArtistTracks(artist.id).catch((error) => console.error(error))}
            className="shrink-0 px-4"
          />
        </div>
        {hasAbout && (
          <section className="mt-4 border-t border-zinc-800 pt-4">
            <h2 className={`mb-2 ${sectionHeading}`}>About</h2>
            {/* Encyclopedia text is shown as text: its mark-up never becomes elements. */}
            <p data-testid="about-text" className="line-clamp-4 text-sm leading-relaxed text-zinc-400">
              {aboutText(metadata?.summary ?? null, metadata?.bio ?? null)}
            </p>
          </section>
        )}
        {metadataLoading && <p className="mt-4 text-xs text-zinc-500">Loading artist info...</p>}
        {metadataError != null && metadata == null && <p className="mt-4 text-xs text-zinc-600">{metadataError}</p>}
      </div>
      <div className="min-h-0 flex-1 overflow-y-auto p-6">
        {albums.length > 0 ? (
          <>
            <h2 className={`mb-4 ${sectionHeading}`}>Albums</h2>
            <div className="grid grid-cols-[repeat(auto-fill,minmax(160px,1fr))] gap-4">
              {albums.map((album) => (
                <AlbumCard key={album.id} album={album} onAlbumClick={onAlbumClick} variant="artist" />
              ))}
            </div>
          </>
        ) : looseTracks.length > 0 ? (
          <div className="flex h-full flex-col">
            <h2 className={`mb-4 ${sectionHeading}`}>Tracks</h2>
            <div className="min-h-0 flex-1">
              <TrackTable tracks={looseTracks} showAlbum showArtist={false} onAlbumClick={onAlbumIdClick} />
            </div>
          </div>
        ) : (
          <p className="text-sm text-zinc-500">No albums or tracks found.</p>
        )}
      </div>
    </div>
  );
}
