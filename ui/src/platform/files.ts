const UNRESERVED = /[A-Za-z0-9\-._~]/;

/** Percent-encodes every UTF-8 byte of `segment` except A-Z, a-z, 0-9 and "-._~". */
export function encodePathSegment(segment: string): string {
  let out = "";
  for (const ch of segment) {
    if (UNRESERVED.test(ch)) {
      out += ch;
      continue;
    }
    for (const byte of new TextEncoder().encode(ch)) {
      out += "%" + byte.toString(16).toUpperCase().padStart(2, "0");
    }
  }
  return out;
}

/**
 * Turns a local file path into a URL the audio element can load. The web view's
 * media engine reads file:// URLs directly (and seeks with byte ranges).
 */
export function toAssetUrl(path: string): string {
  return "file://" + path.split("/").map(encodePathSegment).join("/");
}
