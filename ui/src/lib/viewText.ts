// Text rules of the album, artist and sidebar views, kept free of React so they can be
// checked by tables.

/** "1h 2m" or "45m": whole hours and minutes, seconds dropped. */
export function formatDurationShort(seconds: number): string {
  const { hours, minutes } = splitDuration(seconds);
  return hours > 0 ? `${hours}h ${minutes}m` : `${minutes}m`;
}

/** "1 hr 2 min" or "45 min". */
export function formatDurationLong(seconds: number): string {
  const { hours, minutes } = splitDuration(seconds);
  return hours > 0 ? `${hours} hr ${minutes} min` : `${minutes} min`;
}

function splitDuration(seconds: number) {
  return { hours: Math.floor(seconds / 3600), minutes: Math.floor((seconds % 3600) / 60) };
}

function hasYear(year: number | null): year is number {
  return year != null && year !== 0;
}

/** Detail line of an album card: "12 tracks · 2003 · 1h 2m". */
export function albumCardLine(album: { track_count: number; year: number | null; duration_secs: number }): string {
  let line = `${album.track_count} tracks`;
  if (hasYear(album.year)) line += ` · ${album.year}`;
  if (album.duration_secs > 0) line += ` · ${formatDurationShort(album.duration_secs)}`;
  return line;
}

/** Detail line of an album card on an artist page: "12 tracks · 2003". */
export function artistAlbumCardLine(album: { track_count: number; year: number | null }): string {
  return hasYear(album.year) ? `${album.track_count} tracks · ${album.year}` : `${album.track_count} tracks`;
}

/** Detail line of an album page: "Artist · 2003 · 12 tracks · 1 hr 2 min". */
export function albumPageLine(album: {
  artist_name: string | null;
  year: number | null;
  track_count: number;
  duration_secs: number;
}): string {
  let line = album.artist_name ?? "Unknown Artist";
  if (hasYear(album.year)) line += ` · ${album.year}`;
  line += ` · ${album.track_count} tracks`;
  if (album.duration_secs > 0) line += ` · ${formatDurationLong(album.duration_secs)}`;
  return line;
}

/** Count line of an artist card: "1 album · 1 track", "0 albums · 2 tracks". */
export function artistCardLine(artist: { album_count: number; track_count: number }): string {
  const albums = `${artist.album_count} album${artist.album_count === 1 ? "" : "s"}`;
  const tracks = `${artist.track_count} track${artist.track_count === 1 ? "" : "s"}`;
  return `${albums} · ${tracks}`;
}

/** The last part of a folder path; "/" and "\" both separate. */
export function folderName(path: string): string {
  const cut = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  return path.slice(cut + 1);
}

/** The About text: summary, else bio, with mark-up tags removed; entities stay as they are. */
export function aboutText(summary: string | null, bio: string | null): string {
  const text = summary ? summary : bio ?? "";
  return text.replace(/<[^>]+>/g, "").trim();
}

/**
 * The address itself when it is an http or https URL, else null. Other schemes
 * (javascript:, file:, data:) must never become a link or a picture source.
 */
export function webUrl(address: string | null | undefined): string | null {
  if (!address) return null;
  try {
    const { protocol } = new URL(address);
    return protocol === "http:" || protocol === "https:" ? address : null;
  } catch {
    return null;
  }
}

/** Link text of the encyclopedia link; the test is case sensitive. */
export function linkText(url: string): string {
  return url.includes("wikipedia") ? "View on Wikipedia" : "Learn more";
}

// Digit grouping of the user's locale, created once, when first needed (not at start-up).
let grouping: Intl.NumberFormat | null = null;

/** "1,234 listeners · 5,678 plays"; null when neither figure is present. */
export function statsLine(
  listeners: number | null,
  playcount: number | null,
  digits: Intl.NumberFormat = (grouping ??= new Intl.NumberFormat()),
): string | null {
  const parts: string[] = [];
  if (listeners != null) parts.push(`${digits.format(listeners)} listeners`);
  if (playcount != null) parts.push(`${digits.format(playcount)} plays`);
  return parts.length > 0 ? parts.join(" · ") : null;
}
