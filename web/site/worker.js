// A worker of the page: an instance of the module of its own, which renders
// one track's file, or measures tracks' loudness, at a time. The archive is
// read in place (File.slice, FileReaderSync) through a window of several
// megabytes that serves the renderer's one-second reads; a file's bytes are
// gathered as parts, the unfaded audio of a WAV file as slices of the
// archive that never pass through the module, and sent back as one Blob.
import * as engine from './engine.js';
import { crc32Update } from './zip.js';
import { wavChannels } from './preview.js';

const WINDOW_BYTES = 8 << 20;
const PART_BYTES = 4 << 20;
const CRC_READ_BYTES = 32 << 20;

let core = null;
let archive = null;
let reader = null;
const cache = { at: 0, bytes: new Uint8Array(0) };

function readArchive(offset, length) {
  if (offset >= cache.at && offset + length <= cache.at + cache.bytes.length) {
    return cache.bytes.subarray(offset - cache.at, offset - cache.at + length);
  }
  const end = Math.min(archive.size, offset + Math.max(length, WINDOW_BYTES));
  cache.bytes = new Uint8Array(reader.readAsArrayBuffer(archive.slice(offset, end)));
  cache.at = offset;
  return cache.bytes.subarray(0, Math.min(length, cache.bytes.length));
}

// The errno values that the core's messages know.
const EIO = 29;
const ENDED_EARLY = -1;

// A file made of parts: bytes written by the module, and archive ranges.
function fileParts() {
  const parts = [];  // {at, length, bytes} or {at, length, archiveAt}
  let current = new Uint8Array(PART_BYTES);
  let currentAt = 0;
  let currentLength = 0;
  let length = 0;

  const closeCurrent = () => {
    if (currentLength > 0) parts.push({ at: currentAt, length: currentLength, bytes: current.slice(0, currentLength) });
    currentLength = 0;
    currentAt = length;
  };
  const append = (bytes) => {
    let done = 0;
    while (done < bytes.length) {
      if (currentLength === current.length) closeCurrent();
      const n = Math.min(bytes.length - done, current.length - currentLength);
      current.set(bytes.subarray(done, done + n), currentLength);
      currentLength += n;
      done += n;
      length += n;
    }
  };
  // Bytes that go back over what is written (a format finishing its header):
  // written over the parts they fall in, an archive range split around them.
  const patch = (offset, bytes) => {
    const end = offset + bytes.length;
    for (let i = 0; i < parts.length; i++) {
      const part = parts[i];
      const from = Math.max(offset, part.at);
      const to = Math.min(end, part.at + part.length);
      if (from >= to) continue;
      if (part.bytes) {
        part.bytes.set(bytes.subarray(from - offset, to - offset), from - part.at);
      } else {
        const pieces = [];
        if (from > part.at) pieces.push({ at: part.at, length: from - part.at, archiveAt: part.archiveAt });
        pieces.push({ at: from, length: to - from, bytes: bytes.slice(from - offset, to - offset) });
        if (to < part.at + part.length) {
          pieces.push({ at: to, length: part.at + part.length - to, archiveAt: part.archiveAt + (to - part.at) });
        }
        parts.splice(i, 1, ...pieces);
        i += pieces.length - 1;
      }
    }
    const from = Math.max(offset, currentAt);
    const to = Math.min(end, currentAt + currentLength);
    if (from < to) current.set(bytes.subarray(from - offset, to - offset), from - currentAt);
  };
  return {
    get length() { return length; },
    write(offset, bytes) {
      if (offset > length) append(new Uint8Array(offset - length));
      const inside = Math.min(bytes.length, length - offset);
      if (inside > 0) patch(offset, bytes.subarray(0, inside));
      if (inside < bytes.length) append(bytes.subarray(Math.max(inside, 0)));
    },
    copy(offset, archiveAt, n) {
      if (offset !== length) return 0;
      closeCurrent();
      const last = parts[parts.length - 1];
      if (last && !last.bytes && last.archiveAt + last.length === archiveAt && last.at + last.length === offset) {
        last.length += n;
      } else {
        parts.push({ at: offset, length: n, archiveAt });
      }
      length += n;
      currentAt = length;
      return n;
    },
    // The parts as Blob parts; with `crc`, the file's CRC-32 too, for a ZIP.
    finish(crc) {
      closeCurrent();
      let sum = crc ? 0 : null;
      const blobParts = parts.map((part) => {
        if (part.bytes) {
          if (crc) sum = crc32Update(sum, part.bytes);
          return part.bytes;
        }
        if (crc) {
          // Read past the window, in larger blocks: fewer reads through the browser.
          for (let at = 0; at < part.length; at += CRC_READ_BYTES) {
            const from = part.archiveAt + at;
            const to = from + Math.min(CRC_READ_BYTES, part.length - at);
            sum = crc32Update(sum, new Uint8Array(reader.readAsArrayBuffer(archive.slice(from, to))));
          }
        }
        return archive.slice(part.archiveAt, part.archiveAt + part.length);
      });
      return { blob: new Blob(blobParts), crc: sum };
    },
  };
}

function readHost(reportProgress) {
  let pendingProgress = 0;
  let lastReport = 0;
  return {
    read(offset, pointer, n) {
      try {
        const bytes = readArchive(offset, n);
        core.module.HEAPU8.set(bytes, pointer);
        return bytes.length < n ? ENDED_EARLY : 0;
      } catch {
        return EIO;
      }
    },
    progress(bytes) {
      pendingProgress += bytes;
      const now = performance.now();
      if (now - lastReport > 100) {
        reportProgress(pendingProgress);
        pendingProgress = 0;
        lastReport = now;
      }
    },
    flush() {
      if (pendingProgress > 0) reportProgress(pendingProgress);
      pendingProgress = 0;
    },
  };
}

function renderFile(message) {
  const { id, options, index, copies, crc } = message;
  const check = engine.applyOptions(core, options);
  if (check.message) return { type: 'done', id, error: check.message };
  const file = fileParts();
  const host = readHost((bytes) => postMessage({ type: 'progress', id, bytes }));
  host.write = (offset, pointer, n) => {
    file.write(offset, core.module.HEAPU8.subarray(pointer, pointer + n));
    return 0;
  };
  host.copy = (offset, archiveAt, n) => file.copy(offset, archiveAt, n);
  engine.setHost(core, host);
  const error = engine.render(core, index, copies);
  host.flush();
  if (error) return { type: 'done', id, error };
  const { blob, crc: sum } = file.finish(crc);
  return { type: 'done', id, blob, crc: sum, size: file.length };
}

// Measures every listed track in this one instance, since the album's
// loudness needs every track's measurement together; then the writes that
// put each track's tags into its file.
function measureTracks(message) {
  const { id, options, indices } = message;
  const check = engine.applyOptions(core, options);
  if (check.message) return { type: 'measured', id, error: check.message };
  const host = readHost((bytes) => postMessage({ type: 'progress', id, bytes }));
  engine.setHost(core, host);
  for (const index of indices) {
    const error = engine.measure(core, index);
    if (error) return { type: 'measured', id, error };
  }
  host.flush();
  engine.measureAlbum(core, indices);
  const writes = {};
  const tags = {};
  for (const index of indices) {
    const list = [];
    host.write = (offset, pointer, n) => {
      list.push({ offset, bytes: core.module.HEAPU8.slice(pointer, pointer + n) });
      return 0;
    };
    const error = engine.loudnessWrites(core, index);
    if (error) return { type: 'measured', id, error };
    writes[index] = list;
    tags[index] = engine.loudnessText(core, index);
  }
  return { type: 'measured', id, writes, tags };
}

// The track's frames as two channels of floats (sample / 32768), and the
// peaks of `columns` columns, for the preview: no module needed.
function pcm(message) {
  const { id, start, end, columns } = message;
  const frames = (end - start) / 4;
  const left = new Float32Array(frames);
  const right = new Float32Array(frames);
  let frame = 0;
  for (let at = start; at < end; at += WINDOW_BYTES) {
    const bytes = readArchive(at, Math.min(WINDOW_BYTES, end - at));
    const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    for (let b = 0; b + 3 < bytes.length; b += 4, frame++) {
      left[frame] = view.getInt16(b, true) / 32768;
      right[frame] = view.getInt16(b + 2, true) / 32768;
    }
  }
  return { type: 'pcm', id, left, right, peaks: peaksOf(left, right, columns) };
}

export function peaksOf(left, right, columns) {
  const peaks = new Float32Array(columns * 2);
  const per = left.length / columns;
  for (let c = 0; c < columns; c++) {
    let low = 0;
    let high = 0;
    const to = Math.min(left.length, Math.floor((c + 1) * per));
    for (let i = Math.floor(c * per); i < to; i++) {
      const l = left[i];
      const r = right[i];
      if (l < low) low = l;
      if (l > high) high = l;
      if (r < low) low = r;
      if (r > high) high = r;
    }
    peaks[2 * c] = low;
    peaks[2 * c + 1] = high;
  }
  return peaks;
}

// The CRC-32 of a finished file, for its ZIP entry, read in large blocks.
function crcOf(message) {
  const { id, blob } = message;
  let sum = 0;
  for (let at = 0; at < blob.size; at += WINDOW_BYTES) {
    sum = crc32Update(sum, new Uint8Array(reader.readAsArrayBuffer(blob.slice(at, at + WINDOW_BYTES))));
  }
  return { type: 'crc', id, crc: sum };
}

// The track's WAV file as the options make it, as two channels of floats
// and their peaks, for hearing it as its file would sound.
function previewFile(message) {
  const answer = renderFile({ ...message, copies: true, crc: false });
  if (answer.error) return answer;
  const bytes = new Uint8Array(reader.readAsArrayBuffer(answer.blob));
  const { left, right } = wavChannels(bytes);
  return { type: 'preview', id: message.id, left, right, peaks: peaksOf(left, right, message.columns) };
}

// Whether the archive is digital silence wherever the tracks lie: the
// core's rule, as the command line tells it.
function silent(message) {
  engine.setHost(core, readHost(() => {}));
  const { module, session } = core;
  return { type: 'silent', id: message.id, silent: module._lc_archive_silent(session, 0, module._lc_track_count()) === 1 };
}

onmessage = async (event) => {
  const message = event.data;
  try {
    if (message.type === 'init') {
      archive = message.file;
      reader = new FileReaderSync();
      cache.bytes = new Uint8Array(0);
      if (!core && message.compiled) core = await engine.startEngine(message.compiled);
      postMessage({ type: 'ready', id: message.id });
    } else if (message.type === 'render') {
      postMessage(renderFile(message));
    } else if (message.type === 'measure') {
      postMessage(measureTracks(message));
    } else if (message.type === 'pcm') {
      const result = pcm(message);
      postMessage(result, [result.left.buffer, result.right.buffer, result.peaks.buffer]);
    } else if (message.type === 'crc') {
      postMessage(crcOf(message));
    } else if (message.type === 'preview') {
      const result = previewFile(message);
      postMessage(result, result.left ? [result.left.buffer, result.right.buffer, result.peaks.buffer] : []);
    } else if (message.type === 'silent') {
      postMessage(silent(message));
    }
  } catch (error) {
    const text = error instanceof RangeError || /memory|OOM/i.test(String(error)) ? 'out of memory\n' : `${error}\n`;
    postMessage({ type: 'failed', id: message.id, error: text, fatal: true });
  }
};
