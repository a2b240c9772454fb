// A ZIP archive of stored (uncompressed) entries, made as Blob parts: each
// entry's local header, its data (the Blob a worker made, whose archive
// slices stay where they are) and, at the end, the central directory. ZIP64
// records wherever a size or an offset passes 32 bits; names in UTF-8.
// Every number little-endian, through DataView.

const TABLE = (() => {
  const table = new Uint32Array(256 * 4);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xEDB88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c >>> 0;
  }
  for (let n = 0; n < 256; n++) {
    for (let t = 1; t < 4; t++) table[t * 256 + n] = (table[(t - 1) * 256 + n] >>> 8) ^ table[table[(t - 1) * 256 + n] & 0xFF];
  }
  return table;
})();

// CRC-32 (ISO 3309, as ZIP takes it) of `bytes`, continuing from `crc`.
export function crc32Update(crc, bytes) {
  let c = ~crc >>> 0;
  let i = 0;
  const n = bytes.length;
  for (; i + 4 <= n; i += 4) {
    c ^= bytes[i] | (bytes[i + 1] << 8) | (bytes[i + 2] << 16) | (bytes[i + 3] << 24);
    c = TABLE[768 + (c & 0xFF)] ^ TABLE[512 + ((c >>> 8) & 0xFF)] ^ TABLE[256 + ((c >>> 16) & 0xFF)] ^ TABLE[c >>> 24];
  }
  for (; i < n; i++) c = TABLE[(c ^ bytes[i]) & 0xFF] ^ (c >>> 8);
  return ~c >>> 0;
}

const LIMIT = 0xFFFFFFFF;

function dosTime(date) {
  const time = (date.getHours() << 11) | (date.getMinutes() << 5) | (date.getSeconds() >> 1);
  const day = ((date.getFullYear() - 1980) << 9) | ((date.getMonth() + 1) << 5) | date.getDate();
  return { time, day };
}

function setU64(view, at, value) {
  view.setUint32(at, value % 0x100000000, true);
  view.setUint32(at + 4, Math.floor(value / 0x100000000), true);
}

// A ZIP being put together: add(name, blob, crc) entry by entry, then
// finish() for the Blob of the whole archive.
export function zipWriter(date = new Date()) {
  const parts = [];
  const entries = [];
  let offset = 0;
  const { time, day } = dosTime(date);
  const encoder = new TextEncoder();
  return {
    add(name, blob, crc) {
      const nameBytes = encoder.encode(name);
      const size = blob.size;
      const big = size >= LIMIT || offset >= LIMIT;
      const extra = big ? 20 : 0;
      const header = new Uint8Array(30 + nameBytes.length + extra);
      const view = new DataView(header.buffer);
      view.setUint32(0, 0x04034B50, true);
      view.setUint16(4, big ? 45 : 20, true);
      view.setUint16(6, 0x0800, true);  // UTF-8 names
      view.setUint16(8, 0, true);       // stored
      view.setUint16(10, time, true);
      view.setUint16(12, day, true);
      view.setUint32(14, crc, true);
      view.setUint32(18, big ? LIMIT : size, true);
      view.setUint32(22, big ? LIMIT : size, true);
      view.setUint16(26, nameBytes.length, true);
      view.setUint16(28, extra, true);
      header.set(nameBytes, 30);
      if (big) {
        const at = 30 + nameBytes.length;
        view.setUint16(at, 1, true);
        view.setUint16(at + 2, 16, true);
        setU64(view, at + 4, size);
        setU64(view, at + 12, size);
      }
      entries.push({ nameBytes, size, crc, offset });
      parts.push(header, blob);
      offset += header.length + size;
    },
    finish() {
      const directoryAt = offset;
      for (const entry of entries) {
        const big = entry.size >= LIMIT || entry.offset >= LIMIT;
        const extra = big ? 28 : 0;
        const record = new Uint8Array(46 + entry.nameBytes.length + extra);
        const view = new DataView(record.buffer);
        view.setUint32(0, 0x02014B50, true);
        view.setUint16(4, (3 << 8) | 45, true);  // made on Unix, ZIP 4.5
        view.setUint16(6, big ? 45 : 20, true);
        view.setUint16(8, 0x0800, true);
        view.setUint16(10, 0, true);
        view.setUint16(12, time, true);
        view.setUint16(14, day, true);
        view.setUint32(16, entry.crc, true);
        view.setUint32(20, big ? LIMIT : entry.size, true);
        view.setUint32(24, big ? LIMIT : entry.size, true);
        view.setUint16(28, entry.nameBytes.length, true);
        view.setUint16(30, extra, true);
        view.setUint32(38, (0o100644 << 16) >>> 0, true);  // a regular file, rw-r--r--
        view.setUint32(42, big ? LIMIT : entry.offset, true);
        record.set(entry.nameBytes, 46);
        if (big) {
          const at = 46 + entry.nameBytes.length;
          view.setUint16(at, 1, true);
          view.setUint16(at + 2, 24, true);
          setU64(view, at + 4, entry.size);
          setU64(view, at + 12, entry.size);
          setU64(view, at + 20, entry.offset);
        }
        parts.push(record);
        offset += record.length;
      }
      const directoryBytes = offset - directoryAt;
      const big = directoryAt >= LIMIT || entries.length >= 0xFFFF;
      if (big) {
        const record = new Uint8Array(56 + 20);
        const view = new DataView(record.buffer);
        view.setUint32(0, 0x06064B50, true);
        setU64(view, 4, 44);
        view.setUint16(12, 45, true);
        view.setUint16(14, 45, true);
        setU64(view, 24, entries.length);
        setU64(view, 32, entries.length);
        setU64(view, 40, directoryBytes);
        setU64(view, 48, directoryAt);
        view.setUint32(56, 0x07064B50, true);
        setU64(view, 64, offset);
        view.setUint32(72, 1, true);
        parts.push(record);
      }
      const end = new Uint8Array(22);
      const view = new DataView(end.buffer);
      view.setUint32(0, 0x06054B50, true);
      view.setUint16(8, Math.min(entries.length, 0xFFFF), true);
      view.setUint16(10, Math.min(entries.length, 0xFFFF), true);
      view.setUint32(12, Math.min(directoryBytes, LIMIT), true);
      view.setUint32(16, big ? LIMIT : directoryAt, true);
      parts.push(end);
      return new Blob(parts, { type: 'application/zip' });
    },
  };
}
