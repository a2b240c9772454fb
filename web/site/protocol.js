// How the window and its workers talk, both sides: every request is
// {type, id, ...fields}, and every answer names the request's id:
//   {type: 'done', id, ...result}                  the request's result
//   {type: 'failed', id, error, fatal}            its failure, the core's line; fatal: the worker is spent
//   {type: 'progress', id, bytes}                  audio bytes done since the last one
//   {type: 'chunk', id, ...piece}                  a piece of a long result, before its 'done'
// A worker handles its requests one after another, in the order they came:
// 'start' (the compiled module) first, then 'archive' and 'cover', then any
// work, so that nothing runs before the engine is there.
import { isOutOfMemory } from './page.js';

export const REQUESTS = {
  start: 'start',      // {compiled}: the worker's instance of the module
  archive: 'archive',  // {file}: the archive, read in place
  cover: 'cover',      // {cover}: the cover chosen ({serial, name, size, bytes}), or null
  plan: 'plan',        // {options, first, end} -> engine.js's planTracks of tracks [first, end)
  render: 'render',    // {options, file, copies, crc} -> {blob, crc, size}
  piece: 'piece',      // {options, file, k} -> {bytes, frames}: FLAC's piece k of the file
  md5: 'md5',          // {options, file} -> {md5}: the MD5 of the file's audio
  join: 'join',        // {options, file, pieces, md5, crc} -> {blob, crc, size}: the file from its pieces
  measure: 'measure',  // {options, files} -> {writes: {file: [{offset, bytes}]}}
  pcm: 'pcm',          // {start, end} -> chunks {at, bytes}, then {frames, blocks}
  fade: 'fade',        // {options, file, from} -> {bytes, blocks}: the file's audio from frame `from`
  crc: 'crc',          // {blob} -> {crc}
  silent: 'silent',    // {} -> {silent}: the archive holds only silence where the tracks lie
};

// The waveform's resolution: the lowest and highest sample of each block
// of this many frames, both channels together.
export const BLOCK_FRAMES = 256;

// The window's side of one worker: call() sends a request and resolves
// with its result; a fatal failure or the worker's own error also ends
// every call under way, and tells `onFatal`.
export function connect(worker, onFatal = () => {}) {
  const calls = new Map();
  let nextId = 1;
  const endAll = (error) => {
    for (const call of calls.values()) call.reject(error);
    calls.clear();
  };
  worker.onmessage = (event) => {
    const message = event.data;
    const call = calls.get(message.id);
    if (!call) return;
    if (message.type === 'progress') {
      call.onProgress?.(message.bytes);
    } else if (message.type === 'chunk') {
      call.onChunk?.(message);
    } else {
      calls.delete(message.id);
      if (message.type === 'failed') call.reject(new Error(message.error.trim()));
      else call.resolve(message);
      if (message.fatal) onFatal(new Error(message.error.trim()));
    }
  };
  worker.onerror = (event) => {
    event.preventDefault();
    const error = new Error(event.message || 'a worker stopped');
    endAll(error);
    onFatal(error);
  };
  return {
    call(type, fields = {}, { transfer = [], onProgress = null, onChunk = null } = {}) {
      return new Promise((resolve, reject) => {
        const id = nextId++;
        calls.set(id, { resolve, reject, onProgress, onChunk });
        worker.postMessage({ ...fields, type, id }, transfer);
      });
    },
    // Every call under way ends with `error`; the worker is ended too.
    end(error) {
      worker.terminate();
      endAll(error);
    },
    get busy() { return calls.size; },
  };
}

// The worker's side: each request handed to handlers[type](message, reply),
// one after another; what a handler returns ({result, transfer}) is the
// answer, what it throws the failure. reply.progress(bytes) and
// reply.chunk(piece, transfer) answer before the end.
export function serve(handlers) {
  let queue = Promise.resolve();
  self.onmessage = (event) => {
    const message = event.data;
    const { id } = message;
    const reply = {
      progress: (bytes) => self.postMessage({ type: 'progress', id, bytes }),
      chunk: (piece, transfer = []) => self.postMessage({ ...piece, type: 'chunk', id }, transfer),
    };
    queue = queue.then(async () => {
      try {
        const { result = {}, transfer = [] } = (await handlers[message.type](message, reply)) || {};
        self.postMessage({ ...result, type: 'done', id }, transfer);
      } catch (error) {
        // The core's own line, or JavaScript's failure, which spends the worker.
        const fatal = !(error instanceof CoreError);
        const text = isOutOfMemory(error) ? 'out of memory' : String(error.message || error);
        self.postMessage({ type: 'failed', id, error: text, fatal });
      }
    });
  };
}

// A failure that the core tells in its own words: the worker goes on.
export class CoreError extends Error {}
