// What the window hands its workers, each made once: the compiled module,
// which every worker instantiates for itself, and a URL of the workers'
// code (worker.js, which the build bundles into one script) as a Blob, so
// that no worker fetches anything. This module is the served site's: both
// come from beside the page. The one-file page (web/one_file_assets.js, put
// in this module's place by web/bundle.mjs) holds them inside itself. The
// site's build keeps them beside this module, in the build's own folder.

export async function compiledModule() {
  const response = await fetch(new URL('loopcut_web.wasm', import.meta.url));
  if (!response.ok) throw new Error(`cannot load loopcut_web.wasm: ${response.status}`);
  if (WebAssembly.compileStreaming && response.headers.get('content-type') === 'application/wasm') {
    return WebAssembly.compileStreaming(response);
  }
  return WebAssembly.compile(await response.arrayBuffer());
}

export async function workerUrl() {
  const response = await fetch(new URL('worker.js', import.meta.url));
  if (!response.ok) throw new Error(`cannot load worker.js: ${response.status}`);
  return URL.createObjectURL(new Blob([await response.text()], { type: 'text/javascript' }));
}

// The service worker that keeps the site for offline use (sw.js).
export function keepOffline() {
  if ('serviceWorker' in navigator && location.protocol !== 'file:') {
    navigator.serviceWorker.register('sw.js').catch(() => {});
  }
}
