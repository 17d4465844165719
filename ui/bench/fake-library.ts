// A generated library behind a fake back end that lives inside the page, so that
// 50,000 tracks cost no trip through the test driver. `installFakeLibrary` runs as an
// init script (it is serialised): it must not use anything from outside its body.

export interface FakeLibraryOptions {
  tracks: number;
  albums: number;
  artists: number;
  /** Answer of prepare_audio for every track (a file the harness serves). */
  wavPath?: string;
  folders?: string[];
  /** Every track's title its own (a title holds its track's number), as in most real libraries. */
  distinctTitles?: boolean;
}

export function installFakeLibrary(options: FakeLibraryOptions): void {
  const generateStart = performance.now();
  const words = ["Blue", "Night", "River", "Gold", "Echo", "Silver", "Road", "Fire", "Dream", "Stone", "Glass", "Light"];
  const name = (i: number, salt: number) =>
    `${words[(i * 7 + salt) % words.length]} ${words[(i * 5 + salt * 3) % words.length]} ${i % 97}`;
  const formats = [
    ["FLAC", 44100, 16],
    ["MP3", 48000, null],
    ["FLAC", 96000, 24],
    ["OGG", 44100, null],
  ] as const;

  const artists = Array.from({ length: options.artists }, (_, i) => ({
    id: i + 1,
    name: `Artist ${name(i, 1)}`,
    album_count: 0,
    track_count: 0,
  }));
  const albums = Array.from({ length: options.albums }, (_, i) => {
    const artist = artists[i % artists.length];
    artist.album_count++;
    return {
      id: i + 1,
      title: `${name(i, 2)} Album`,
      artist_id: artist.id,
      artist_name: artist.name,
      year: 1960 + (i % 60),
      cover_art: null,
      track_count: 0,
      duration_secs: 0,
    };
  });
  const tracksByAlbum = new Map<number, unknown[]>();
  const tracks = Array.from({ length: options.tracks }, (_, i) => {
    const album = albums[i % albums.length];
    const artist = artists[(i * 3) % artists.length];
    const [format, sample_rate, bit_depth] = formats[i % formats.length];
    const duration_secs = 90 + ((i * 37) % 400) + 0.5;
    album.track_count++;
    album.duration_secs += duration_secs;
    artist.track_count++;
    const track = {
      id: i + 1,
      title: options.distinctTitles ? `${name(i, 3)} ${i + 1} Song` : `${name(i, 3)} Song`,
      album_id: album.id,
      album_title: album.title,
      artist_id: artist.id,
      artist_name: artist.name,
      track_number: Math.floor(i / albums.length) + 1,
      duration_secs,
      file_path: `/music/${album.artist_name}/${album.title}/${i + 1}.${format.toLowerCase()}`,
      format,
      sample_rate,
      bit_depth,
      cover_art: null,
    };
    const list = tracksByAlbum.get(album.id) ?? [];
    list.push(track);
    tracksByAlbum.set(album.id, list);
    return track;
  });

  // The back end writes its replies as JSON text on its own thread; keeping the texts
  // here (the big lists made ahead, with the library) keeps that work off the page's clock.
  const texts = new Map<string, string>();
  const textKey = (cmd: string, args: Record<string, unknown>) => `${cmd} ${JSON.stringify(args)}`;
  texts.set(textKey("get_tracks", { albumId: null, artistId: null }), JSON.stringify(tracks));
  texts.set(textKey("get_albums", { artistId: null }), JSON.stringify(albums));
  texts.set(textKey("get_artists", {}), JSON.stringify(artists));

  (window as unknown as { __kmpGenerateMs: number }).__kmpGenerateMs = performance.now() - generateStart;

  let folders = options.folders ?? ["/home/user/Music"];
  const calls: { cmd: string; args: Record<string, unknown> }[] = [];
  (window as unknown as { __kmpCalls: typeof calls }).__kmpCalls = calls;

  // Replies land in a later task, as the shell's do.
  const later = <T,>(value: () => T) =>
    new Promise<T>((resolve, reject) =>
      setTimeout(() => {
        try {
          resolve(value());
        } catch (error) {
          reject(error);
        }
      }, 0),
    );

  (window as unknown as { __KMP_FAKE__: unknown }).__KMP_FAKE__ = {
    invoke(cmd: string, args: Record<string, unknown>) {
      calls.push({ cmd, args });
      return later(() => reply(cmd, args));
    },
    invokeJson(cmd: string, args: Record<string, unknown>) {
      calls.push({ cmd, args });
      return later(() => {
        const key = textKey(cmd, args);
        let text = texts.get(key);
        if (text === undefined) {
          text = JSON.stringify(reply(cmd, args) ?? null);
          // Only the library's lists stay as they are; other replies change with the folders.
          if (cmd.startsWith("get_") && cmd !== "get_watched_folders") texts.set(key, text);
        }
        return text;
      });
    },
  };

  function reply(cmd: string, args: Record<string, unknown>): unknown {
    const id = (key: string) => args[key] as number | null;
    switch (cmd) {
      case "get_watched_folders":
        return folders;
      case "get_artists":
        return artists;
      case "get_albums":
      case "get_albums_for_artist": {
        const artistId = id("artistId");
        return artistId == null ? albums : albums.filter((a) => a.artist_id === artistId);
      }
      case "get_tracks": {
        const albumId = id("albumId");
        const artistId = id("artistId");
        return tracks.filter(
          (t) => (albumId == null || t.album_id === albumId) && (artistId == null || t.artist_id === artistId),
        );
      }
      case "get_album_tracks":
        return tracksByAlbum.get(id("albumId")!) ?? [];
      case "get_album_by_id":
        return albums[id("id")! - 1] ?? null;
      case "get_artist_by_id":
        return artists[id("id")! - 1] ?? null;
      case "search_tracks": {
        const query = String(args.query).toLowerCase();
        return tracks.filter((t) => t.title.toLowerCase().includes(query)).slice(0, 200);
      }
      case "get_artist_images":
        return {};
      case "get_artist_metadata": {
        const artist = artists[id("artistId")! - 1];
        if (!artist) throw "Artist not found";
        return {
          artist_id: artist.id,
          image_url: null,
          bio: `${artist.name} is a generated band.`,
          summary: `${artist.name} is a <b>generated</b> band that plays in tests.`,
          url: "https://en.wikipedia.org/wiki/Generated_band",
          listeners: null,
          playcount: null,
          fetched_at: 1700000000,
        };
      }
      case "prepare_audio":
        return options.wavPath ?? args.path;
      case "add_watched_folder":
        folders = [...folders, String(args.path)];
        return 0;
      case "remove_watched_folder":
        folders = folders.filter((f) => f !== args.path);
        return null;
      case "scan_library":
        return tracks.length;
      case "plugin:dialog|open":
        return null;
      default:
        throw `Unknown command ${cmd}`;
    }
  }
}
