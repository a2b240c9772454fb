// Where a run's files go, each whole or not at all: downloads; a folder the
// user picked (the File System Access API: each file through a writable that
// takes its name only when it is closed); or entries of one ZIP. A run puts
// each file in place as its ledger says (place), or takes it back after a
// failure (discard); `entry` is the run's record of the file, {} at first.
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

// Files kept in order, and given at the end, where nothing was taken back:
// as downloads, or (for a ZIP) as its entries.
function keptInOrder(finish) {
  const kept = new Map();
  let next = 0;
  return {
    place: async (entry, name, blob, crc) => kept.set(Object.assign(entry, { name, blob, crc, order: next++ }), true),
    discard: async (entry) => { kept.delete(entry); },
    finish: () => finish([...kept.keys()].sort((a, b) => a.order - b.order)),
  };
}

// A file saved as a download, once it is whole.
export function downloadTarget() {
  return keptInOrder((entries) => {
    for (const { blob, name } of entries) saveBlob(blob, name);
  });
}

// `crcOf(blob)` gives a file's CRC-32 where its worker did not; finish()
// gives the ZIP.
export function zipTarget(crcOf) {
  const target = keptInOrder((entries) => {
    const zip = zipWriter();
    for (const { name, blob, crc } of entries) zip.add(name, blob, crc);
    return zip.finish();
  });
  const keep = target.place;
  target.place = async (entry, name, blob, crc) => keep(entry, name, blob, crc ?? await crcOf(blob));
  target.wantsCrc = true;
  return target;
}

// In pieces, so that a discard waits for one piece at most: a writable
// cannot be aborted while it writes.
const WRITE_PIECE_BYTES = 8 << 20;

// Files in `folder`, each written into the swap file of its writable and
// named when that is closed; taken back by aborting the writable and, where
// the run made the file (taking a handle makes an empty file of the name),
// removing it, whole or not.
export function folderTarget(folder) {
  const removeIfNew = (entry) => (entry.existed === false ? folder.removeEntry(entry.name).catch(() => {}) : null);
  const write = async (entry, name, blob) => {
    entry.name = name;
    // Anything of the name (a folder too) is the user's, and stays.
    entry.existed = await folder.getFileHandle(name).then(() => true, (error) => error.name !== 'NotFoundError');
    try {
      if (entry.discarded) return;
      const handle = await folder.getFileHandle(name, { create: true });
      entry.writable = await handle.createWritable();
      for (let at = 0; (at < blob.size || at === 0) && !entry.discarded; at += WRITE_PIECE_BYTES) {
        await entry.writable.write(blob.slice(at, at + WRITE_PIECE_BYTES));
      }
      if (entry.discarded) throw new Error('taken back');
      await entry.writable.close();
    } catch (error) {
      if (entry.writable) await entry.writable.abort().catch(() => {});
      await removeIfNew(entry);
      if (!entry.discarded) throw new Error(`cannot write ${name}: ${error.message || error}`);
    }
  };
  return {
    place: (entry, name, blob) => {
      entry.writing = write(entry, name, blob);
      return entry.writing;
    },
    async discard(entry) {
      entry.discarded = true;
      await entry.writing?.catch(() => {});
      await removeIfNew(entry);
    },
    finish: () => {},
  };
}
