// A worker of the page: an instance of the module of its own, which makes
// one file, measures files' loudness, or reads a track for the preview, at a
// time (protocol.js). The archive is read in place (File.slice,
// FileReaderSync) through a window of several megabytes that serves the
// renderer's one-second reads.
import * as engine from './engine.js';
import { serve, REQUESTS, CoreError, BLOCK_FRAMES } from './protocol.js';
import { fileParts } from './file_parts.js';
import { crc32Update } from './zip.js';

const WINDOW_BYTES = 8 << 20;

// Int16Array reads the platform's byte order: the archive's is little-endian, as every browser's.

// The errno values that the core's messages know.
const EIO = 29;
const ENDED_EARLY = -1;

let core = null;
let archive = null;
let reader = null;
let coverSerial = 0;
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

// The session given `options`, as the window checked them: a refusal here
// means they are not what the window checked.
function apply(options) {
  if ((options.cover || 0) !== coverSerial) throw new CoreError('the cover changed under the run');
  const refused = engine.applyOptions(core, options);
  if (refused.length > 0) throw new CoreError(refused[0].text);
}

function failIf(line) {
  if (line) throw new CoreError(line);
}

// A host that reads the archive, and tells the progress at most every 100 ms.
function readHost(reply) {
  let pending = 0;
  let last = 0;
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
      pending += bytes;
      const now = performance.now();
      if (now - last > 100) {
        reply.progress(pending);
        pending = 0;
        last = now;
      }
    },
    flush() {
      if (pending > 0) reply.progress(pending);
      pending = 0;
    },
  };
}

// The host's write: the module's bytes at `pointer` into the file's parts.
function writesInto(parts) {
  return (offset, pointer, n) => {
    parts.write(offset, core.module.HEAPU8.subarray(pointer, pointer + n));
    return 0;
  };
}

function render({ options, file, copies, crc }, reply) {
  apply(options);
  const parts = fileParts(archive, reader);
  const host = readHost(reply);
  host.write = writesInto(parts);
  host.copy = (offset, archiveAt, n) => parts.copy(offset, archiveAt, n);
  engine.setHost(core, host);
  failIf(engine.render(core, file, copies));
  host.flush();
  const { blob, crc: sum } = parts.finish(crc);
  return { result: { blob, crc: sum, size: parts.length } };
}

// FLAC in pieces: piece k of file `file`, its audio's MD5, and the file
// joined from them in order, as render makes it.
function piece({ options, file, k }, reply) {
  apply(options);
  const host = readHost(reply);
  engine.setHost(core, host);
  const made = engine.renderPiece(core, file, k);
  failIf(made.failure);
  host.flush();
  return { result: made, transfer: [made.bytes.buffer, made.frames.buffer] };
}

function md5({ options, file }, reply) {
  apply(options);
  engine.setHost(core, readHost(reply));
  const made = engine.renderMd5(core, file);
  failIf(made.failure);
  return { result: made };
}

function join({ options, file, pieces, md5: digest, crc }) {
  apply(options);
  const parts = fileParts(archive, reader);
  engine.setHost(core, { write: writesInto(parts) });
  failIf(engine.joinPieces(core, file, pieces, digest));
  const { blob, crc: sum } = parts.finish(crc);
  return { result: { blob, crc: sum, size: parts.length } };
}

// Measures every listed file in this one instance, since the album's
// loudness needs every file's measurement together; then the writes that
// put each file's tags into it.
function measure({ options, files }, reply) {
  apply(options);
  const host = readHost(reply);
  engine.setHost(core, host);
  for (const file of files) failIf(engine.measure(core, file));
  host.flush();
  engine.measureAlbum(core, files);
  const writes = {};
  for (const file of files) {
    const list = [];
    host.write = (offset, pointer, n) => {
      list.push({ offset, bytes: core.module.HEAPU8.slice(pointer, pointer + n) });
      return 0;
    };
    failIf(engine.loudnessWrites(core, file));
    writes[file] = list;
  }
  return { result: { writes } };
}

// The lowest and highest sample (sample / 32768) of each block of 16-bit
// stereo frames, both channels together.
function blockPeaks(bytes) {
  const samples = new Int16Array(bytes.buffer, bytes.byteOffset, bytes.byteLength >> 1);
  const frames = samples.length >> 1;
  const blocks = new Float32Array(Math.ceil(frames / BLOCK_FRAMES) * 2);
  for (let b = 0; b < blocks.length / 2; b++) {
    let low = 0;
    let high = 0;
    for (let i = 2 * b * BLOCK_FRAMES; i < Math.min(samples.length, 2 * (b + 1) * BLOCK_FRAMES); i++) {
      low = Math.min(low, samples[i]);
      high = Math.max(high, samples[i]);
    }
    blocks[2 * b] = low / 32768;
    blocks[2 * b + 1] = high / 32768;
  }
  return blocks;
}

// The archive's frames [start, end) for the preview, as chunks of a window
// of their bytes each, handed on as they are read (the window makes them
// floats, into its AudioBuffer); then the blocks of them all.
function pcm({ start, end }, reply) {
  const blocks = new Float32Array(Math.ceil((end - start) / 4 / BLOCK_FRAMES) * 2);
  for (let at = start; at < end; at += WINDOW_BYTES) {
    const bytes = readArchive(at, Math.min(WINDOW_BYTES, end - at)).slice();
    blocks.set(blockPeaks(bytes), ((at - start) / 4 / BLOCK_FRAMES) * 2);
    reply.chunk({ at: (at - start) / 4, bytes }, [bytes.buffer]);
  }
  return { result: { frames: (end - start) / 4, blocks }, transfer: [blocks.buffer] };
}

// The audio of WAV file `file` from frame `from` on, as the core renders it:
// what the preview plays after the passes, the fade. The frames before it
// are the archive's (copies, not kept).
function fade({ options, file, from }) {
  apply(options);
  const plan = engine.planTracks(core, file >> 1, (file >> 1) + 1).files.find((f) => f.file === file);
  const audioAt = plan.size - plan.frames * 4;
  const first = audioAt + from * 4;
  const kept = new Uint8Array(plan.size - first);
  engine.setHost(core, {
    read: readHost({ progress() {} }).read,
    progress() {},
    write(offset, pointer, n) {
      const skip = Math.max(0, first - offset);
      if (skip < n) kept.set(core.module.HEAPU8.subarray(pointer + skip, pointer + n), offset + skip - first);
      return 0;
    },
    copy: (offset, archiveAt, n) => n,
  });
  failIf(engine.render(core, file, true));
  const blocks = blockPeaks(kept);
  return { result: { bytes: kept, blocks }, transfer: [kept.buffer, blocks.buffer] };
}

// The CRC-32 of a finished file, for its ZIP entry, read in large blocks.
function crc({ blob }) {
  let sum = 0;
  for (let at = 0; at < blob.size; at += WINDOW_BYTES) {
    sum = crc32Update(sum, new Uint8Array(reader.readAsArrayBuffer(blob.slice(at, at + WINDOW_BYTES))));
  }
  return { result: { crc: sum } };
}

// Whether the archive is digital silence wherever the tracks lie: the
// core's rule, as the command line tells it.
function silent() {
  engine.setHost(core, readHost({ progress() {} }));
  return { result: { silent: engine.archiveSilent(core) } };
}

serve({
  [REQUESTS.start]: async ({ compiled }) => {
    core = await engine.startEngine(compiled);
    reader = new FileReaderSync();
  },
  [REQUESTS.archive]: ({ file }) => {
    archive = file;
    cache.bytes = new Uint8Array(0);
  },
  [REQUESTS.cover]: ({ cover }) => {
    coverSerial = cover ? cover.serial : 0;
    engine.setCover(core, cover);
  },
  [REQUESTS.plan]: ({ options, first, end }) => {
    apply(options);
    return { result: engine.planTracks(core, first, end) };
  },
  [REQUESTS.render]: render,
  [REQUESTS.piece]: piece,
  [REQUESTS.md5]: md5,
  [REQUESTS.join]: join,
  [REQUESTS.measure]: measure,
  [REQUESTS.pcm]: pcm,
  [REQUESTS.fade]: fade,
  [REQUESTS.crc]: crc,
  [REQUESTS.silent]: silent,
});
