// The core compiled to WebAssembly, as the window and every worker use it:
// an instance of the module per caller, one session in it that holds the
// options, and the calls of the C API (web/loopcut_web.cpp) in JavaScript's
// terms. Nothing here is global: each caller keeps what it makes.
import createLoopcut from './loopcut_web.js';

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
  return { module, session: module._lc_session_new() };
}

// Calls `f` with each of `texts` as a C string, freed afterwards.
function withStrings(module, texts, f) {
  const pointers = texts.map((text) => {
    const size = module.lengthBytesUTF8(text) + 1;
    const pointer = module._malloc(size);
    module.stringToUTF8(text, pointer, size);
    return pointer;
  });
  try {
    return f(...pointers);
  } finally {
    for (const pointer of pointers) module._free(pointer);
  }
}

function withInts(module, numbers, f) {
  const pointer = module._malloc(Math.max(4, numbers.length * 4));
  const view = new DataView(module.HEAPU8.buffer);
  numbers.forEach((n, i) => view.setInt32(pointer + 4 * i, n, true));
  try {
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
    tracks.push({
      number: i + 1,
      index: i,
      start: module._lc_track_start(i),
      loopStart: module._lc_track_loop_start(i),
      loopEnd: module._lc_track_loop_end(i),
      title: text(module, module._lc_track_title(session, i)),
    });
  }
  return { tracks, archiveBytes: module._lc_archive_bytes() };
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
        help: text(module, module._lc_setting_help(f, s)),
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
      settings,
    });
  }
  return list;
}

// Gives the session `options` (see app.js's readOptions) and returns the
// command line's refusal of them, "" when they pass: {message, source}
// where source says which part gave it ('tag', 'cover', or 'check').
export function applyOptions(engine, options) {
  const { module, session } = engine;
  withStrings(module, [options.archiveName || 'music.dat'], (name) => module._lc_set_archive_name(session, name));
  module._lc_set_run(session, options.repeat, options.fade, options.pattern);
  let message = withStrings(module, [options.format], (name) => text(module, module._lc_set_format(session, name)));
  if (message) return { message, source: 'format' };
  module._lc_clear_output(session);
  for (const { option, value } of options.settings) {
    withStrings(module, [option, value], (o, v) => module._lc_add_setting(session, o, v));
  }
  module._lc_set_flags(session, options.loopPoints ? 1 : 0, options.numbered ? 1 : 0, options.replaygain ? 1 : 0,
    options.playlist ? 1 : 0);
  for (const t of options.tags) {
    message = withStrings(module, [t.name, t.value], (n, v) => text(module, module._lc_add_tag(session, n, v, t.tagOption ? 1 : 0)));
    if (message) return { message, source: 'tag', tag: t };
  }
  let coverMessage = '';
  if (options.cover) {
    const bytes = options.cover.bytes;
    const pointer = module._malloc(Math.max(1, bytes.length));
    module.HEAPU8.set(bytes, pointer);
    coverMessage = withStrings(module, [options.cover.name], (n) =>
      text(module, module._lc_set_cover(session, pointer, bytes.length, n)));
    module._free(pointer);
  }
  message = text(module, module._lc_validate(session));
  if (message) return { message, source: 'check' };
  if (coverMessage) return { message: coverMessage, source: 'cover' };
  return { message: '', source: '' };
}

// Each listed track's file: its name, its size (exact, or the most it can
// take), what it typically takes where the format estimates it (else its
// size), and its playing time in frames, for options that passed.
export function plans(engine, indices) {
  const { module, session } = engine;
  const exact = module._lc_plan_exact(session) === 1;
  return indices.map((index) => ({
    index,
    name: text(module, module._lc_plan_name(session, index)),
    size: module._lc_plan_size(session, index),
    estimate: module._lc_plan_estimate(session, index),
    exact,
    frames: module._lc_plan_data_bytes(session, index) / 4,
  }));
}

export function playlist(engine, indices) {
  const { module, session } = engine;
  const body = withInts(module, indices, (p, n) => text(module, module._lc_playlist_text(session, p, n)));
  return { name: text(module, module._lc_playlist_name(session)), text: body };
}

// The host that renders and measurements read from and write to: set before
// each call, since a module has one.
export function setHost(engine, host) {
  engine.module.loopcutHost = host;
}

// Track `index`'s whole file through the host; "" or the failure's line.
export function render(engine, index, copies) {
  const { module, session } = engine;
  return text(module, module._lc_render(session, index, copies ? 1 : 0));
}

export function measure(engine, index) {
  const { module, session } = engine;
  return text(module, module._lc_measure(session, index));
}

export function measureAlbum(engine, indices) {
  const { module, session } = engine;
  withInts(module, indices, (p, n) => module._lc_measure_album(session, p, n));
}

// The writes that put track `index`'s measured loudness into its file.
export function loudnessWrites(engine, index) {
  const { module, session } = engine;
  return text(module, module._lc_loudness_writes(session, index));
}

export function loudnessText(engine, index) {
  const { module, session } = engine;
  return text(module, module._lc_loudness_text(session, index));
}
