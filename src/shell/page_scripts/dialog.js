// Native message boxes in place of the page's alert and confirm.
(() => {
  const call = async (cmd, args) => {
    const reply = JSON.parse(await window.webkit.messageHandlers.ipc.postMessage(JSON.stringify({ cmd, args })));
    if ("err" in reply) throw reply.err;
    return reply.ok;
  };
  window.alert = (message) => {
    call("plugin:dialog|message", { message: String(message) }).catch(() => {});
  };
  window.confirm = async (message) => call("plugin:dialog|confirm", { message: String(message) });
})();
