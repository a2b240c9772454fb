// The core compiled to WebAssembly, as the window and every worker use it:
// an instance of the module per caller, one session in it that holds the
// options, and the calls of the C API (web/loopcut_web.cpp) in JavaScript's
// terms. Nothing here is global: each caller keeps what it makes. Every
// allocation in the module's memory is checked: none is an out of memory.
import createLoopcut from './loopcut_web.js';
import { OutOfMemory } from './page.js';

// An instance of the compiled module (see assets.js), and a session in it.
export async function startEngine(compiled) {
  const module = await createLoopcut({
    // Nothing to locate: the module comes compiled (and a worker's own URL is a blob:).
    locateFile: (name) => name,
    instantiateWasm(imports, receive) {
      WebAssembly.instantiate(compiled, imports).then((instance) => receive(instance, compiled));
      return {};
    },
  });
  const session = module._lc_session_new();
  if (!session) throw new OutOfMemory();
  return { module, session };
}

function allocate(module, size) {
  const pointer = module._malloc(Math.max(1, size));
  if (!pointer) throw new OutOfMemory();
  return pointer;
}

// `text` as UTF-8 bytes, but a lone surrogate as the three bytes it would
// take were it a character: no UTF-8, which the core refuses, rather than
// a character put in its place.
function utf8(text) {
  const bytes = [];
  for (let i = 0; i < text.length; i++) {
    let code = text.charCodeAt(i);
    const next = text.charCodeAt(i + 1);
    if (code >= 0xD800 && code < 0xDC00 && next >= 0xDC00 && next < 0xE000) {
      code = 0x10000 + ((code - 0xD800) << 10) + (next - 0xDC00);
      i++;
    }
    if (code < 0x80) bytes.push(code);
    else if (code < 0x800) bytes.push(0xC0 | (code >> 6), 0x80 | (code & 63));
    else if (code < 0x10000) bytes.push(0xE0 | (code >> 12), 0x80 | ((code >> 6) & 63), 0x80 | (code & 63));
    else bytes.push(0xF0 | (code >> 18), 0x80 | ((code >> 12) & 63), 0x80 | ((code >> 6) & 63), 0x80 | (code & 63));
  }
  return Uint8Array.from(bytes);
}

// Calls `f` with each of `texts` as a C string, freed afterwards.
function withStrings(module, texts, f) {
  const pointers = [];
  try {
    for (const text of texts) {
      const bytes = utf8(text);
      const pointer = allocate(module, bytes.length + 1);
      pointers.push(pointer);
      module.HEAPU8.set(bytes, pointer);
      module.HEAPU8[pointer + bytes.length] = 0;
    }
    return f(...pointers);
  } finally {
    for (const pointer of pointers) module._free(pointer);
  }
}

function withBytes(module, bytes, f) {
  const pointer = allocate(module, bytes.length);
  try {
    module.HEAPU8.set(bytes, pointer);
    return f(pointer, bytes.length);
  } finally {
    module._free(pointer);
  }
}

function withInts(module, numbers, f) {
  const pointer = allocate(module, numbers.length * 4);
  try {
    module.HEAP32.set(numbers, pointer >> 2);
    return f(pointer, numbers.length);
  } finally {
    module._free(pointer);
  }
}

const text = (module, pointer) => module.UTF8ToString(pointer);

// The catalogue: each track's byte offsets and title.
export function catalogue(engine) {
  const { module, session } = engine;
  const tracks = [];
  for (let i = 0; i < module._lc_track_count(); i++) {
    const start = module._lc_track_start(i);
    const loopStart = module._lc_track_loop_start(i);
    const loopEnd = module._lc_track_loop_end(i);
    tracks.push({
      number: i + 1, index: i, start, loopStart, loopEnd,
      introFrames: (loopStart - start) / 4, loopFrames: (loopEnd - loopStart) / 4,
      title: text(module, module._lc_track_title(session, i)),
    });
  }
  return { tracks, archiveBytes: module._lc_archive_bytes(), coverBytes: module._lc_cover_most_bytes() };
}

// The formats of this build and their settings, as the format table has them.
export function formats(engine) {
  const { module } = engine;
  const list = [];
  for (let f = 0; f < module._lc_format_count(); f++) {
    const traits = module._lc_format_traits(f);
    const settings = [];
    for (let s = 0; s < module._lc_setting_count(f); s++) {
      const values = [];
      const count = module._lc_setting_number(f, s, 3);
      for (let k = 0; k < count; k++) values.push(module._lc_setting_number(f, s, 4 + k));
      settings.push({
        option: text(module, module._lc_setting_option(f, s)),
        min: module._lc_setting_number(f, s, 0),
        max: module._lc_setting_number(f, s, 1),
        fallback: module._lc_setting_number(f, s, 2),
        values,
      });
    }
    list.push({
      name: text(module, module._lc_format_name(f)),
      summary: text(module, module._lc_format_summary(f)),
      holdsCover: (traits & 1) !== 0,
      loudness: (traits & 2) !== 0,
      oneSetting: (traits & 4) !== 0,
      exactSize: (traits & 8) !== 0,
      marksLoop: (traits & 32) !== 0,
      settings,
    });
  }
  return list;
}

// The cover chosen ({name, size, bytes}, bytes empty where it is too large
// to read), or null for none: it enters the session once, for every change
// of the other options; its refusals come with the others' (setOptions).
export function setCover(engine, cover) {
  const { module, session } = engine;
  if (!cover) {
    withStrings(module, [''], (n) => module._lc_set_cover(session, 0, 0, -1, n));
    return;
  }
  withBytes(module, cover.bytes, (pointer, length) =>
    withStrings(module, [cover.name], (n) => module._lc_set_cover(session, pointer, length, cover.size, n)));
}

// Gives the session `options` (see options.js's readOptions) and returns
// every refusal of them that the core gives, none when they pass: its
// records (see web/loopcut_web.cpp), each with the `field` of the tag it
// concerns, where it concerns a tag.
export function applyOptions(engine, options) {
  const { module, session } = engine;
  withStrings(module, [options.archiveName || 'music.dat'], (name) => module._lc_set_archive_name(session, name));
  module._lc_set_run(session, options.repeat, options.fade, options.pattern);
  withStrings(module, [options.format], (name) => module._lc_set_format(session, name));
  module._lc_clear_output(session);
  for (const { option, value } of options.settings) {
    withStrings(module, [option, value], (o, v) => module._lc_add_setting(session, o, v));
  }
  module._lc_set_flags(session, options.loopPoints ? 1 : 0, options.numbered ? 1 : 0, options.replaygain ? 1 : 0,
    options.playlist ? 1 : 0, options.split ? 1 : 0);
  module._lc_set_length(session, options.lengthFrames);
  // The fields of the tags the session holds, in its order, and of those it refused as given.
  const held = [];
  const refusedAsGiven = [];
  for (const t of options.tags) {
    const refused = t.text !== undefined
      ? withStrings(module, [t.text], (line) => module._lc_add_tag_text(session, line))
      : withStrings(module, [t.name, t.value], (n, v) => module._lc_add_tag(session, n, v));
    if (refused === 0) held.push(t.field);
    for (let k = 0; k < refused; k++) refusedAsGiven.push(t.field);
  }
  const refusals = JSON.parse(text(module, module._lc_refusals(session)));
  let given = 0;
  for (const refusal of refusals) {
    if (refusal.setting !== 'tag') continue;
    refusal.field = refusal.place >= 0 ? held[refusal.place] : refusedAsGiven[given++];
  }
  return refusals;
}

// Every file of the tracks [first, end) for the options the session holds,
// planned once: {exact, files}, each file {file, index, name, size (exact,
// or the most it can take), estimate (what it typically takes, else its
// size), frames, passes}, in track order. A file's number is 2 x its
// track's index + its place among the track's files (a split track has two).
export function planTracks(engine, first = 0, end = 31) {
  const { module, session } = engine;
  const count = module._lc_plan_tracks(session, first, end);
  const fields = module._lc_plan_field_count();
  const at = module._lc_plan_numbers(session) >> 3;
  const numbers = module.HEAPF64.slice(at, at + count * fields);
  const names = text(module, module._lc_plan_names(session)).split('\n');
  const files = [];
  for (let i = 0; i < count; i++) {
    const [file, size, estimate, frames, passes] = numbers.subarray(i * fields, (i + 1) * fields);
    files.push({ file, index: Math.floor(file / 2), name: names[i], size, estimate, frames, passes });
  }
  return { exact: module._lc_plan_exact(session) === 1, files };
}

// The playlist of the files numbered `files` (planAll's), and its name.
export function playlist(engine, files) {
  const { module, session } = engine;
  const body = withInts(module, files, (p, n) => text(module, module._lc_playlist_text(session, p, n)));
  return { name: text(module, module._lc_playlist_name(session)), text: body };
}

// The loop table of every file for the options the session holds, as the
// command line's --list=json, or with `csv` --list=csv.
export function loopTable(engine, csv) {
  const { module, session } = engine;
  return text(module, module._lc_loop_table(session, csv ? 1 : 0));
}

// The host that renders and measurements read from and write to: set before
// each call, since a module has one.
export function setHost(engine, host) {
  engine.module.loopcutHost = host;
}

// File `file`'s whole content through the host; "" or the failure's line.
export function render(engine, file, copies) {
  const { module, session } = engine;
  return text(module, module._lc_render(session, file, copies ? 1 : 0));
}

export function measure(engine, file) {
  const { module, session } = engine;
  return text(module, module._lc_measure(session, file));
}

export function measureAlbum(engine, files) {
  const { module, session } = engine;
  withInts(module, files, (p, n) => module._lc_measure_album(session, p, n));
}

// FLAC in pieces (see web/loopcut_web.cpp): how many pieces file `file`
// has (0: it goes whole); piece k encoded, as {bytes, frames} copied out of
// the module, or the failure's line; the audio's MD5.
export function pieceCount(engine, file) {
  const { module, session } = engine;
  return module._lc_piece_count(session, file);
}

export function renderPiece(engine, file, k) {
  const { module, session } = engine;
  const failure = text(module, module._lc_render_piece(session, file, k));
  if (failure) return { failure };
  const at = module._lc_piece_bytes(session);
  return {
    bytes: module.HEAPU8.slice(at, at + module._lc_piece_size(session)),
    frames: new Uint32Array(module.HEAPU8.buffer, module._lc_piece_frames(session),
      module._lc_piece_frame_count(session)).slice(),
  };
}

export function renderMd5(engine, file) {
  const { module, session } = engine;
  const failure = text(module, module._lc_render_md5(session, file));
  if (failure) return { failure };
  const at = module._lc_md5(session);
  return { md5: module.HEAPU8.slice(at, at + 16) };
}

// File `file` joined through the host from its pieces, in order, and its
// MD5: "" or the first failure's line.
export function joinPieces(engine, file, pieces, md5) {
  const { module, session } = engine;
  let failure = text(module, module._lc_join_start(session, file));
  for (let k = 0; k < pieces.length && !failure; k++) {
    const { bytes, frames } = pieces[k];
    failure = withBytes(module, bytes, (b, n) => withBytes(module, new Uint8Array(frames.buffer, frames.byteOffset,
      frames.byteLength), (f) => text(module, module._lc_join_piece(session, k, b, n, f, frames.length))));
  }
  return failure || withBytes(module, md5, (m) => text(module, module._lc_join_finish(session, m)));
}

// Whether the archive, read through the host, holds only silence wherever the tracks lie.
export function archiveSilent(engine) {
  const { module, session } = engine;
  return module._lc_archive_silent(session, 0, module._lc_track_count()) === 1;
}

// The writes that put file `file`'s measured loudness into it, through the host.
export function loudnessWrites(engine, file) {
  const { module, session } = engine;
  return text(module, module._lc_loudness_writes(session, file));
}

// The run's ledger, the core's (see web/loopcut_web.cpp): which file may
// begin, which is settled next, in track order, and what a failure discards.
export const STEP = { none: 0, place: 1, tell: 2, tellAlbum: 3, discard: 4 };

export function ledger(engine, files, album) {
  const { module } = engine;
  const pointer = module._lc_ledger_new(files, 0, album ? 1 : 0);
  if (!pointer) throw new OutOfMemory();
  return {
    mayBegin: () => module._lc_ledger_may_begin(pointer) === 1,
    begin: () => module._lc_ledger_begin(pointer),
    ended: (file, ok) => module._lc_ledger_ended(pointer, file, ok ? 1 : 0),
    stops: (file) => module._lc_ledger_stops(pointer, file) === 1,
    albumWanted: () => module._lc_ledger_album_wanted(pointer) === 1,
    albumKnown: () => module._lc_ledger_album_known(pointer),
    albumFailed: () => module._lc_ledger_album_failed(pointer),
    next: () => {
      const n = module._lc_ledger_next(pointer);
      return { step: n & 7, file: (n >> 3) - 1 };
    },
    placed: (file, ok) => module._lc_ledger_placed(pointer, file, ok ? 1 : 0),
    done: () => module._lc_ledger_done(pointer) === 1,
    free: () => module._lc_ledger_free(pointer),
  };
}
