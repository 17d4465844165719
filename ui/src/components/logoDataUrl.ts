// The logo drawing, carried inside the script so it shows without a request. The
// same drawing is the page's icon, public/kelvane-logo.svg.
const BARS: [x: number, height: number][] = [
  [136, 60],
  [200, 176],
  [264, 232],
  [328, 128],
];

export const logoSvg =
  '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 512 512">' +
  "<defs>" +
  '<linearGradient id="bg" x1="0" y1="0" x2="1" y2="1">' +
  '<stop offset="0" stop-color="#FF6B1A"/><stop offset="1" stop-color="#FF9A3C"/>' +
  "</linearGradient>" +
  '<linearGradient id="bar" x1="0" y1="0" x2="0" y2="1">' +
  '<stop offset="0" stop-color="#fff" stop-opacity="0.95"/><stop offset="1" stop-color="#fff" stop-opacity="0.6"/>' +
  "</linearGradient>" +
  "</defs>" +
  '<rect width="512" height="512" rx="112" fill="url(#bg)"/>' +
  '<rect width="512" height="200" rx="112" fill="#fff" fill-opacity="0.06"/>' +
  BARS.map(([x, h]) => `<rect x="${x}" y="${256 - h / 2}" width="44" height="${h}" rx="22" fill="url(#bar)"/>`).join("") +
  '<rect x="252" y="72" width="8" height="20" fill="#fff" fill-opacity="0.35"/>' +
  '<circle cx="256" cy="96" r="10" fill="#fff" fill-opacity="0.5"/>' +
  "</svg>";

export const logoDataUrl = "data:image/svg+xml," + encodeURIComponent(logoSvg);
