// Where a run's files go, each whole or not at all: a download; a folder
// the user picked (the File System Access API: each file through a writable
// that takes its name only when it is closed); or entries of one ZIP. A run
// begins a file as its bytes are made, puts it in place (settles it) in
// track order, or discards it after a failure.
import { zipWriter } from './zip.js';

export function saveBlob(blob, name) {
  const url = URL.createObjectURL(blob);
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 60000);
}

// A Blob with `writes` ({offset, bytes}) laid over it, by slicing.
export function patched(blob, writes) {
  let result = blob;
  for (const { offset, bytes } of writes) {
    result = new Blob([result.slice(0, offset), bytes, result.slice(offset + bytes.length)]);
  }
  return result;
}

// Each file downloaded as it is settled.
export function downloadTarget() {
  return {
    begin: async (name, blob) => ({ name, blob }),
    settle: async (entry) => saveBlob(entry.blob, entry.name),
    discard: async () => {},
  };
}

// In pieces, so that a discard waits for one piece at most: a writable
// cannot be aborted while it writes.
const WRITE_PIECE_BYTES = 8 << 20;

// Files in `folder`: begun by writing the swap file that a writable writes;
// settled by closing it, which gives the file its name; discarded by
// aborting it and, where the run made the file (taking a handle makes an
// empty file of the name), removing it.
export function folderTarget(folder) {
  const failure = (name, error) => new Error(`cannot write ${name}: ${error.message || error}`);
  return {
    async begin(name, blob) {
      const entry = { name, existed: await folder.getFileHandle(name).then(() => true, () => false), writable: null,
        discarded: false };
      try {
        const handle = await folder.getFileHandle(name, { create: true });
        entry.writable = await handle.createWritable();
        for (let at = 0; at < blob.size || at === 0; at += WRITE_PIECE_BYTES) {
          if (entry.discarded) break;
          await entry.writable.write(blob.slice(at, at + WRITE_PIECE_BYTES));
        }
      } catch (error) {
        await this.discard(entry);
        throw failure(name, error);
      }
      return entry;
    },
    async settle(entry) {
      try {
        await entry.writable.close();
      } catch (error) {
        await this.discard(entry);
        throw failure(entry.name, error);
      }
    },
    async discard(entry) {
      entry.discarded = true;
      if (entry.writable) await entry.writable.abort().catch(() => {});
      if (!entry.existed) await folder.removeEntry(entry.name).catch(() => {});
    },
  };
}

// Entries of one ZIP, added in the order they are settled; finish() gives it.
// `crcOf(blob)` gives a file's CRC-32 where its worker did not.
export function zipTarget(crcOf) {
  const zip = zipWriter();
  return {
    begin: async (name, blob, crc) => ({ name, blob, crc: crc ?? await crcOf(blob) }),
    settle: async (entry) => zip.add(entry.name, entry.blob, entry.crc),
    discard: async () => {},
    finish: () => zip.finish(),
  };
}
