// The one-file page's counterpart of site/assets.js (see there), which
// web/bundle.mjs puts in its place: the wasm and the workers' bundled code
// are inside the page, as the bundler's binary and text imports.
import wasm from 'loopcut:wasm';
import workerCode from 'loopcut:worker';

export function compiledModule() {
  return WebAssembly.compile(wasm);
}

export async function workerUrl() {
  return URL.createObjectURL(new Blob([workerCode], { type: 'text/javascript' }));
}

// A file keeps itself: no service worker.
export function keepOffline() {}
