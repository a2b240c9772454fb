// A file as a worker gathers it: the bytes the module writes, and ranges of
// the archive that go into it as they are (a WAV file's unfaded audio),
// then one Blob of them all, whose archive ranges are slices of the dropped
// File, never read.
import { crc32Update } from './zip.js';

const PART_BYTES = 4 << 20;
const CRC_READ_BYTES = 32 << 20;

// `archive` the File, `reader` a FileReaderSync for the CRC's reads.
export function fileParts(archive, reader) {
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
