// Sends a link click to the system's default handler instead of the window:
// main button, no Meta or Alt, the nearest link on the click's path, and the
// link opening elsewhere (target "_blank", or Ctrl or Shift held).
(() => {
  const schemes = ["http:", "https:", "mailto:", "tel:"];
  window.addEventListener("click", (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const link = event.composedPath().find((node) => node instanceof Element && node.tagName === "A");
    if (!link || !link.href) return;
    if (!(link.target === "_blank" || event.ctrlKey || event.shiftKey)) return;
    let url;
    try {
      url = new URL(link.href);
    } catch {
      return;
    }
    if (!schemes.includes(url.protocol)) return;
    event.preventDefault();
    const message = JSON.stringify({ cmd: "plugin:opener|open_url", args: { url: url.href } });
    Promise.resolve(window.webkit.messageHandlers.ipc.postMessage(message)).catch(() => {});
  });
})();
