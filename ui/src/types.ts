// Library records exactly as the back end's JSON replies carry them: every key is
// present and an absent value is null.

export interface Album {
  id: number;
  title: string;
  artist_id: number | null;
  artist_name: string | null;
  year: number | null;
  /** Picture URL of the album's cover, or null when it has none. */
  cover_art: string | null;
  track_count: number;
  duration_secs: number;
}

export interface Track {
  id: number;
  title: string;
  album_id: number | null;
  album_title: string | null;
  artist_id: number | null;
  artist_name: string | null;
  track_number: number | null;
  duration_secs: number;
  file_path: string;
  /** The file's extension in upper case. */
  format: string | null;
  sample_rate: number | null;
  bit_depth: number | null;
  /** Picture URL of the album's cover, or null. */
  cover_art: string | null;
}

export interface Artist {
  id: number;
  name: string;
  /** Albums whose album artist it is. */
  album_count: number;
  /** Tracks whose track artist it is. */
  track_count: number;
}

export interface ArtistMetadata {
  artist_id: number;
  image_url: string | null;
  bio: string | null;
  summary: string | null;
  url: string | null;
  listeners: number | null;
  playcount: number | null;
  /** Whole seconds since 1970. */
  fetched_at: number | null;
}

/** Reply of `get_artist_images`: one entry per artist that has a cached picture. */
export type ArtistImages = Record<string, string>;

export type ViewName =
  | "albums"
  | "artists"
  | "tracks"
  | "queue"
  | "settings"
  | "album-detail"
  | "artist-detail";

export type RepeatMode = "off" | "all" | "one";
