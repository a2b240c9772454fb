// What the page's modules share: the state of the page, its one status
// line, and the query helper. Every module reads and writes `page` only for
// what it owns (see each field's comment).
export const page = {
  compiled: null,       // the WebAssembly module, compiled once (assets.js)
  workerUrl: null,      // the workers' code, one Blob URL for them all
  core: null,           // the window's own instance of the module (engine.js)
  catalogue: null,      // the tracks, from the core
  formats: [],          // the formats of this build and their settings
  archive: null,        // {file, serial}: the archive chosen, and its count of changes (archive.js)
  cover: null,          // {serial, name, size, bytes}: the cover chosen (options.js)
  options: null,        // the options as they last passed the checks, frozen, or null (options.js)
  plans: null,          // the plans of every file for `options` (options.js)
  planning: null,       // a promise, until `options` and `plans` are those of the form (options.js)
  selected: new Set(),  // the 0-based indices of the tracks selected (table.js)
  pool: null,           // the workers that make the files (pool.js)
  run: null,            // the run of files under way (runs.js)
};

export const $ = (selector) => document.querySelector(selector);

// The status line: the last thing the page has to say, of a kind (info,
// warning, refused, error) that styles it.
export function status(text, kind = 'info') {
  const line = $('#status');
  line.textContent = text.trim();
  line.dataset.kind = kind;
}

// No memory for what the module or JavaScript was to make.
export class OutOfMemory extends Error {
  constructor() { super('out of memory'); }
}
export const isOutOfMemory = (error) => error instanceof OutOfMemory || error instanceof RangeError;

export function fail(error) {
  status(isOutOfMemory(error) ? 'out of memory' : String(error && error.message ? error.message : error), 'error');
}

// Whether `error` is a run's own end (a cancel, a stop after a failure):
// nothing to tell.
export const STOPPED = 'stopped';
export const isStop = (error) => error && error.message === STOPPED;
