// The page: the archive, the options and their checks (the core's own, in
// the window's instance of the module), the table of tracks, the preview,
// and the files, made on a pool of workers, each with its own instance.
import * as assets from './assets.js';
import * as engine from './engine.js';
import { zipWriter } from './zip.js';
import { SAMPLE_RATE, makeBuffer, loopSource, frameTime, wavChannels, drawWaveform } from './preview.js';

const $ = (selector) => document.querySelector(selector);

const page = {
  compiled: null,
  workerUrl: null,    // the workers' code, one Blob for them all
  core: null,
  catalogue: null,
  formats: [],
  file: null,
  cover: null,         // {name, bytes}
  selected: new Set(),
  options: null,       // the last options that passed the checks, or null
  pool: null,
  preview: null,
  run: null,           // the run of files under way
};

// ---- Messages

function status(text, kind = 'info') {
  const line = $('#status');
  line.textContent = text.trim();
  line.dataset.kind = kind;
}

function fail(error) {
  const text = String(error && error.message ? error.message : error);
  status(/memory|allocation|OOM/i.test(text) ? 'out of memory' : text, 'error');
}

window.addEventListener('error', (event) => fail(event.error || event.message));
window.addEventListener('unhandledrejection', (event) => fail(event.reason));

// ---- Numbers for people

// m:ss.mmm, or h:mm:ss.mmm from an hour on, rounded to the millisecond, as
// the command line's listing shows a length.
function duration(frames) {
  const ms = Math.floor((frames * 4 * 1000 + 88200) / 176400);
  const minutes = Math.floor(ms / 60000);
  const rest = `${String(Math.floor(ms / 1000) % 60).padStart(2, '0')}.${String(ms % 1000).padStart(3, '0')}`;
  return minutes >= 60 ? `${Math.floor(minutes / 60)}:${String(minutes % 60).padStart(2, '0')}:${rest}` : `${minutes}:${rest}`;
}

// A file's size as the listing gives it: exact; or at most its bound; or,
// where the format estimates it, about the estimate, and at most the bound.
function sizeText(exact, estimate, bound, unit) {
  if (exact) return unit(bound);
  if (estimate !== bound) return `about ${unit(estimate)}, at most ${unit(bound)}`;
  return `at most ${unit(bound)}`;
}

function megabytes(bytes) {
  return `${(bytes / 1e6).toFixed(1)} MB`;
}

// ---- The worker pool: one worker per core, each with its own module

function workerPool(size) {
  const pool = { workers: [], queue: [], nextId: 1, file: null };
  const spawn = () => {
    const entry = { worker: new Worker(page.workerUrl), job: null, ready: null };
    entry.worker.onmessage = (event) => receive(entry, event.data);
    entry.worker.onerror = (event) => {
      event.preventDefault();
      const job = entry.job;
      entry.job = null;
      if (job) job.reject(new Error(event.message || 'a worker stopped'));
      replace(entry);
    };
    entry.ready = new Promise((resolve) => { entry.readyResolve = resolve; });
    entry.worker.postMessage({ type: 'init', compiled: page.compiled, file: pool.file, id: 0 });
    return entry;
  };
  const replace = (entry) => {
    entry.worker.terminate();
    const index = pool.workers.indexOf(entry);
    if (index >= 0) pool.workers[index] = spawn();
    pump();
  };
  const receive = (entry, message) => {
    if (message.type === 'ready') {
      entry.isReady = true;
      entry.readyResolve();
      pump();
      return;
    }
    const job = entry.job;
    if (!job || message.id !== job.id) return;
    if (message.type === 'progress') {
      if (job.onProgress) job.onProgress(message.bytes);
      return;
    }
    entry.job = null;
    if (message.fatal) replace(entry);
    if (message.error) job.reject(new Error(message.error));
    else job.resolve(message);
    pump();
  };
  const pump = () => {
    for (const entry of pool.workers) {
      if (!entry.isReady || entry.job || pool.queue.length === 0) continue;
      const job = pool.queue.shift();
      entry.job = job;
      entry.worker.postMessage(job.message, job.transfer || []);
    }
  };
  for (let i = 0; i < size; i++) pool.workers.push(spawn());
  pool.setFile = (file) => {
    pool.file = file;
    for (const entry of pool.workers) entry.worker.postMessage({ type: 'init', file, id: 0 });
  };
  // Runs `message` on the next free worker; resolves with its answer.
  pool.run = (message, onProgress, transfer) => new Promise((resolve, reject) => {
    const job = { id: pool.nextId++, resolve, reject, onProgress, transfer };
    job.message = { ...message, id: job.id };
    pool.queue.push(job);
    pump();
  });
  // Stops every job at once: queued ones are dropped, running ones end with
  // their worker, which a fresh one replaces.
  pool.cancel = () => {
    const cancelled = new Error('cancelled');
    for (const job of pool.queue.splice(0)) job.reject(cancelled);
    for (const entry of pool.workers) {
      if (!entry.job) continue;
      const job = entry.job;
      entry.job = null;
      job.reject(cancelled);
      replace(entry);
    }
  };
  return pool;
}

// ---- The options

function formatByName(name) {
  return page.formats.find((format) => format.name === name);
}

function buildFormatFields() {
  const select = $('#format');
  for (const format of page.formats) {
    const option = document.createElement('option');
    option.value = format.name;
    option.textContent = `${format.name}: ${format.summary}`;
    select.append(option);
  }
  const box = $('#settings');
  const made = new Set();
  for (const format of page.formats) {
    for (const setting of format.settings) {
      const id = `setting-${format.name}-${setting.option}`;
      if (made.has(id)) continue;
      made.add(id);
      const field = document.createElement('div');
      field.className = 'field';
      field.dataset.format = format.name;
      const label = document.createElement('label');
      label.htmlFor = id;
      label.textContent = `--${setting.option}: ${setting.help}`;
      let input;
      if (setting.values.length > 0) {
        input = document.createElement('select');
        const none = document.createElement('option');
        none.value = '';
        none.textContent = 'not given';
        input.append(none);
        for (const value of setting.values) {
          const option = document.createElement('option');
          option.value = String(value);
          option.textContent = String(value);
          input.append(option);
        }
      } else {
        input = document.createElement('input');
        input.type = 'number';
        input.min = String(setting.min);
        input.max = String(setting.max);
        input.step = '1';
        input.inputMode = 'numeric';
        input.placeholder = setting.fallback > -2147483648 ? `${setting.fallback} (default)` : 'not given';
      }
      input.id = id;
      input.dataset.option = setting.option;
      const refusal = document.createElement('p');
      refusal.className = 'refusal';
      refusal.id = `${id}-refusal`;
      refusal.setAttribute('aria-live', 'polite');
      field.append(label, input, refusal);
      box.append(field);
    }
  }
}

function showFormatFields() {
  const name = $('#format').value;
  for (const field of document.querySelectorAll('#settings .field')) field.hidden = field.dataset.format !== name;
}

function readOptions() {
  const fadeMode = $('#fade-mode').value;
  const seconds = $('#fade-seconds').value.trim();
  const fadeValue = seconds === '' ? 0 : Number(seconds);
  const whole = (text, fallback) => (/^\s*-?\d+\s*$/.test(text) ? Number(text) : text.trim() === '' ? fallback : NaN);
  const format = $('#format').value;
  const settings = [];
  for (const input of document.querySelectorAll(`#settings .field[data-format="${format}"] [data-option]`)) {
    if (input.value.trim() !== '') settings.push({ option: input.dataset.option, value: input.value.trim() });
  }
  const tags = [];
  for (const input of document.querySelectorAll('input[data-tag]')) {
    if (input.value !== '') tags.push({ name: input.dataset.tag, value: input.value, field: input.id });
  }
  for (const line of $('#more-tags').value.split('\n')) {
    if (line.trim() === '') continue;
    const equals = line.indexOf('=');
    tags.push({ name: equals < 0 ? line : line.slice(0, equals), value: equals < 0 ? '' : line.slice(equals + 1),
      tagOption: true, field: 'more-tags', bad: equals < 0 });
  }
  const repeat = whole($('#loops').value, NaN);
  const fade = Number.isInteger(fadeValue) ? fadeValue : NaN;
  const pattern = Number($('#fade-curve').value);
  return {
    repeat: Number.isFinite(repeat) ? repeat : 0,
    fade: fadeMode === 'none' ? 0 : fadeMode === 'last' ? (Number.isFinite(fade) ? fade : 31) : (Number.isFinite(fade) ? -fade : -31),
    pattern,
    format,
    settings,
    loopPoints: $('#loop-points').checked,
    numbered: $('#numbered').checked,
    replaygain: $('#replaygain').checked,
    playlist: $('#playlist').checked,
    tags,
    cover: page.cover,
    archiveName: page.file ? page.file.name : 'music.dat',
  };
}

// Which field a refusal of the command line's is about.
function fieldOf(result, options) {
  const message = result.message;
  // A --tag that the tool writes itself, or that a named option sets.
  if (/^tag \S+ is /.test(message)) return 'more-tags';
  if (result.source === 'tag' || /cannot hold the tag/.test(message)) {
    const name = result.tag ? result.tag.name : (message.match(/the tag (\S+)/) || [])[1];
    const found = options.tags.find((t) => t.name === name || t === result.tag);
    return found ? found.field : 'more-tags';
  }
  if (result.source === 'cover' || /--cover/.test(message)) return 'cover';
  if (/^repeat/.test(message)) return 'loops';
  if (/^fade pattern/.test(message)) return 'fade-curve';
  if (/^fade/.test(message)) return 'fade-seconds';
  if (/--replaygain/.test(message)) return 'replaygain';
  if (/format/.test(message) && result.source === 'format') return 'format';
  const setting = message.match(/^option --(\S+)|^(flac level|quality|bitrate)|options --(\S+)/);
  if (setting) {
    const option = (setting[1] || setting[3] || setting[2]).replace(' ', '-');
    const input = document.querySelector(`#settings .field[data-format="${options.format}"] [data-option="${option}"]`);
    if (input) return input.id;
    return 'format';
  }
  return 'format';
}

function clearRefusals() {
  for (const refusal of document.querySelectorAll('.refusal')) refusal.textContent = '';
  for (const input of document.querySelectorAll('[aria-invalid]')) input.removeAttribute('aria-invalid');
}

// Checks the options with the core and shows the result: the refusal
// beside its field, or the table's sizes.
function refresh() {
  showFormatFields();
  const options = readOptions();
  clearRefusals();
  const bad = options.tags.find((t) => t.bad);
  let result = bad
    ? { message: `option --tag needs KEY=VALUE, KEY printable ASCII without '=': ${bad.name}\n`, source: 'tag', tag: bad }
    : engine.applyOptions(page.core, options);
  if (!result.message && (options.repeat === 0 && $('#loops').value.trim() !== '' && !/^\s*-?\d+\s*$/.test($('#loops').value))) {
    result = { message: 'repeat must be 1-10\n', source: 'check' };
  }
  if (result.message) {
    const field = fieldOf(result, options);
    const refusal = document.getElementById(`${field}-refusal`);
    if (refusal) refusal.textContent = result.message.trim();
    document.getElementById(field)?.setAttribute('aria-invalid', 'true');
    page.options = null;
    status(result.message, 'refused');
  } else {
    page.options = options;
    if ($('#status').dataset.kind === 'refused') status('');
  }
  updateTable();
}

// ---- The table

function buildTable() {
  const body = $('#tracks tbody');
  for (const track of page.catalogue.tracks) {
    const row = document.createElement('tr');
    row.dataset.track = String(track.number);
    const introFrames = (track.loopStart - track.start) / 4;
    const loopFrames = (track.loopEnd - track.loopStart) / 4;
    row.innerHTML = `<td><input type="checkbox" class="pick" aria-label="Select track ${track.number}"></td>
      <td class="number">${track.number}</td><td class="name"></td>
      <td class="time">${duration(introFrames)}</td><td class="time">${duration(loopFrames)}</td>
      <td class="time file-length"></td><td class="size"></td>
      <td class="actions"><button type="button" data-action="play" disabled>Play</button>
      <button type="button" data-action="download" disabled>Download</button>
      <progress class="track-progress" max="1" value="0" hidden></progress></td>`;
    row.querySelector('.name').textContent = track.title;
    row.querySelector('[data-action="play"]').setAttribute('aria-label', `Play track ${track.number}, ${track.title}`);
    row.querySelector('[data-action="download"]').setAttribute('aria-label', `Download track ${track.number}, ${track.title}`);
    row.querySelector('.track-progress').setAttribute('aria-label', `Progress of track ${track.number}`);
    const pick = row.querySelector('.pick');
    pick.addEventListener('change', () => {
      if (pick.checked) page.selected.add(track.index); else page.selected.delete(track.index);
      updateTable();
    });
    row.querySelector('[data-action="play"]').addEventListener('click', () => playTrack(track.index, true));
    row.querySelector('[data-action="download"]').addEventListener('click', () => downloadOne(track.index));
    body.append(row);
  }
}

function selectAll(on) {
  page.selected.clear();
  for (const row of document.querySelectorAll('#tracks tbody tr')) {
    row.querySelector('.pick').checked = on;
    if (on) page.selected.add(Number(row.dataset.track) - 1);
  }
  updateTable();
}

function updateTable() {
  const ok = page.options !== null;
  const all = page.catalogue.tracks.map((t) => t.index);
  const list = ok ? engine.plans(page.core, all) : [];
  let totalBytes = 0;
  let totalEstimate = 0;
  let totalFrames = 0;
  let exact = true;
  for (const row of document.querySelectorAll('#tracks tbody tr')) {
    const index = Number(row.dataset.track) - 1;
    const plan = list[index];
    row.querySelector('.file-length').textContent = plan ? duration(plan.frames) : '';
    const size = row.querySelector('.size');
    size.textContent = plan ? sizeText(plan.exact, plan.estimate, plan.size, megabytes) : '';
    size.dataset.bytes = plan ? String(plan.size) : '';
    size.dataset.estimate = plan ? String(plan.estimate) : '';
    size.title = plan ? sizeText(plan.exact, plan.estimate, plan.size, (n) => `${n.toLocaleString('en')} bytes`) : '';
    row.title = plan ? plan.name : '';
    if (plan && page.selected.has(index)) {
      totalBytes += plan.size;
      totalEstimate += plan.estimate;
      totalFrames += plan.frames;
      exact = plan.exact;
    }
    const busy = page.run !== null;
    row.querySelector('[data-action="download"]').disabled = !ok || !page.file || busy;
    row.querySelector('[data-action="play"]').disabled = !page.file;
    row.classList.toggle('selected', page.selected.has(index));
  }
  $('#totals').textContent = page.selected.size > 0
    ? `${page.selected.size} selected: ${duration(totalFrames)}, ${sizeText(exact, totalEstimate, totalBytes, megabytes)}`
    : 'none selected';
  $('#download-all').disabled = !ok || !page.file || page.selected.size === 0 || page.run !== null;
}

// ---- The archive

async function loadArchive(file) {
  const needed = page.catalogue.archiveBytes;
  if (file.size < needed) {
    status(`${file.name} is too short: ${file.size} bytes, ${needed} needed`, 'error');
    $('#archive-info').textContent = `Not the archive: ${file.name} holds ${file.size.toLocaleString('en')} bytes; music.dat holds at least ${needed.toLocaleString('en')}.`;
    return;
  }
  if (page.run) await cancelRun();
  page.file = file;
  page.pool.setFile(file);
  page.preview.worker.postMessage({ type: 'init', file, id: 0 });
  page.preview.buffers.clear();
  $('#archive-info').textContent = `${file.name}: ${file.size.toLocaleString('en')} bytes, read here in place.`;
  status(`${file.name} is loaded: 31 tracks.`);
  document.body.dataset.archive = 'loaded';
  refresh();
  // The first track is made ready to play at once.
  showTrack(page.preview.index ?? 0).catch(fail);
  const ranges = page.catalogue.tracks.map((t) => [t.start, t.loopEnd]);
  const answer = await previewCall({ type: 'silent', ranges });
  if (answer.silent && page.file === file) {
    status(`warning: ${file.name} holds only silence where the tracks lie: probably not the game's music`, 'warning');
  }
}

function onFiles(files) {
  if (files && files.length > 0) loadArchive(files[0]).catch(fail);
}

// ---- The preview

function previewCall(message, transfer = []) {
  const preview = page.preview;
  return new Promise((resolve, reject) => {
    const id = preview.nextId++;
    preview.calls.set(id, { resolve, reject });
    preview.worker.postMessage({ ...message, id }, transfer);
  });
}

function startPreviewWorker() {
  const worker = new Worker(page.workerUrl);
  const preview = page.preview;
  preview.worker = worker;
  worker.onmessage = (event) => {
    const message = event.data;
    const call = preview.calls.get(message.id);
    if (!call || message.type === 'progress' || message.type === 'ready') return;
    preview.calls.delete(message.id);
    if (message.error) call.reject(new Error(message.error)); else call.resolve(message);
  };
  worker.postMessage({ type: 'init', compiled: page.compiled, file: page.file, id: 0 });
}

function audioContext() {
  const preview = page.preview;
  if (preview.context) return preview.context;
  const Context = window.AudioContext || window.webkitAudioContext;
  if (!Context) throw new Error('This browser has no Web Audio: the tracks cannot be heard here (the files can still be made).');
  try {
    preview.context = new Context({ sampleRate: SAMPLE_RATE });
  } catch {
    preview.context = new Context();  // resampled by the browser to its own rate
  }
  return preview.context;
}

function canvasColumns() {
  const canvas = $('#waveform');
  const width = Math.max(200, Math.round(canvas.clientWidth * (window.devicePixelRatio || 1)));
  if (canvas.width !== width) canvas.width = width;
  return width;
}

// The sound of track `index` for the preview mode chosen: its intro and one
// loop pass (looped), or its file as the options make it.
async function soundOf(index) {
  const preview = page.preview;
  const mode = $('#preview-mode').value;
  const options = page.options;
  const key = mode === 'loop' ? `loop ${index}` : `file ${index} ${JSON.stringify([options?.repeat, options?.fade, options?.pattern])}`;
  if (preview.buffers.has(key)) return preview.buffers.get(key);
  const track = page.catalogue.tracks[index];
  const columns = canvasColumns();
  let sound;
  if (mode === 'loop') {
    const answer = await previewCall({ type: 'pcm', start: track.start, end: track.loopEnd, columns });
    const introFrames = (track.loopStart - track.start) / 4;
    const frames = answer.left.length;
    sound = { key, left: answer.left, right: answer.right, peaks: answer.peaks, loopStartFrame: introFrames,
      looping: true, frames, spans: [{ kind: 'intro', from: 0, to: introFrames }, { kind: 'loop', from: introFrames, to: frames }] };
  } else {
    if (!options) throw new Error('The options are refused: correct them to hear the file.');
    const wav = { ...options, format: 'wav', settings: [], tags: [], cover: null, loopPoints: false, replaygain: false,
      numbered: false, playlist: false };
    const answer = await previewCall({ type: 'preview', options: wav, index, columns });
    const introFrames = (track.loopStart - track.start) / 4;
    const loopFrames = (track.loopEnd - track.loopStart) / 4;
    const frames = answer.left.length;
    const spans = [{ kind: 'intro', from: 0, to: introFrames }];
    for (let pass = 0; pass < options.repeat; pass++) {
      spans.push({ kind: pass % 2 ? 'loop-alt' : 'loop', from: introFrames + pass * loopFrames, to: introFrames + (pass + 1) * loopFrames });
    }
    if (options.fade !== 0) spans.push({ kind: 'fade', from: frames - Math.abs(options.fade) * SAMPLE_RATE, to: frames });
    sound = { key, left: answer.left, right: answer.right, peaks: answer.peaks, looping: false, frames, spans };
  }
  preview.buffers.set(key, sound);
  return sound;
}

async function showTrack(index) {
  const preview = page.preview;
  preview.index = index;
  const track = page.catalogue.tracks[index];
  $('#now-playing').textContent = `Track ${track.number}, ${track.title}: loading…`;
  const sound = await soundOf(index);
  if (preview.index !== index) return sound;
  preview.sound = sound;
  preview.offset = 0;
  $('#play-toggle').disabled = false;
  const canvas = $('#waveform');
  canvas.setAttribute('aria-valuemax', String(Math.round(sound.frames / SAMPLE_RATE)));
  canvas.dataset.showing = String(track.number);
  canvas.dataset.drawn = 'true';
  $('#now-playing').textContent = `Track ${track.number}, ${track.title} (${duration(sound.frames)}${sound.looping ? ', looped' : ''})`;
  drawCurrent();
  return sound;
}

function stopPlaying() {
  const preview = page.preview;
  if (preview.source) {
    preview.offset = positionFrames() ;
    preview.source.onended = null;
    preview.source.stop();
    preview.source.disconnect();
    preview.source = null;
  }
  $('#play-toggle').textContent = 'Play';
  $('#play-toggle').setAttribute('aria-pressed', 'false');
  document.body.dataset.playing = 'false';
}

// Where the playing sound is, in frames of its buffer.
function positionFrames() {
  const preview = page.preview;
  const sound = preview.sound;
  if (!sound) return 0;
  if (!preview.source) return preview.offset;
  let frame = preview.offset + (preview.context.currentTime - preview.startedAt) * SAMPLE_RATE;
  if (sound.looping && frame >= sound.frames) {
    const loop = sound.frames - sound.loopStartFrame;
    frame = sound.loopStartFrame + ((frame - sound.loopStartFrame) % loop);
  }
  return Math.min(frame, sound.frames);
}

async function startPlaying() {
  const preview = page.preview;
  const context = audioContext();
  const sound = preview.sound;
  if (!sound) return;
  // Not awaited: a browser without a sound device may never resume, and the
  // source then starts whenever the context does.
  if (context.state === 'suspended') {
    context.resume().catch(fail);
    setTimeout(() => {
      if (preview.source && context.state !== 'running') {
        status('The browser has not started its sound output (is there a sound device?): the track will play once it does.', 'warning');
      }
    }, 2000);
  }
  if (!sound.buffer || sound.buffer.context !== context) {
    sound.buffer = makeBuffer(context, sound.left, sound.right);
  }
  const source = sound.looping ? loopSource(context, sound.buffer, sound.loopStartFrame) : context.createBufferSource();
  if (!sound.looping) source.buffer = sound.buffer;
  source.connect(context.destination);
  if (preview.offset >= sound.frames) preview.offset = 0;
  preview.startedAt = context.currentTime;
  source.start(0, preview.offset / SAMPLE_RATE);
  source.onended = () => {
    if (preview.source === source) {
      preview.source = null;
      preview.offset = 0;
      stopPlaying();
    }
  };
  preview.source = source;
  $('#play-toggle').textContent = 'Stop';
  $('#play-toggle').setAttribute('aria-pressed', 'true');
  document.body.dataset.playing = 'true';
  requestAnimationFrame(animate);
}

async function playTrack(index, toggle) {
  try {
    const preview = page.preview;
    if (preview.index === index && preview.source && toggle) {
      stopPlaying();
      return;
    }
    stopPlaying();
    if (preview.index !== index || !preview.sound || preview.sound.key !== currentKey(index)) await showTrack(index);
    await startPlaying();
  } catch (error) {
    fail(error);
  }
}

function currentKey(index) {
  const options = page.options;
  return $('#preview-mode').value === 'loop' ? `loop ${index}`
    : `file ${index} ${JSON.stringify([options?.repeat, options?.fade, options?.pattern])}`;
}

function togglePlay() {
  const preview = page.preview;
  if (preview.source) stopPlaying(); else playTrack(preview.index ?? 0, false);
}

function drawCurrent() {
  const preview = page.preview;
  const sound = preview.sound;
  const canvas = $('#waveform');
  if (!sound) return drawWaveform(canvas, null);
  const frame = positionFrames();
  canvas.setAttribute('aria-valuenow', String(Math.round(frame / SAMPLE_RATE)));
  drawWaveform(canvas, { peaks: sound.peaks, frames: sound.frames, spans: sound.spans, position: frame / sound.frames });
}

function animate() {
  drawCurrent();
  if (page.preview.source) requestAnimationFrame(animate);
}

function seekTo(frame) {
  const preview = page.preview;
  const sound = preview.sound;
  if (!sound) return;
  const playing = preview.source !== null;
  if (playing) stopPlaying();
  preview.offset = Math.max(0, Math.min(sound.frames - 1, Math.round(frame)));
  if (playing) startPlaying().catch(fail); else drawCurrent();
}

// ---- Making the files

function saveBlob(blob, name) {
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
function patched(blob, writes) {
  let result = blob;
  for (const { offset, bytes } of writes) {
    result = new Blob([result.slice(0, offset), bytes, result.slice(offset + bytes.length)]);
  }
  return result;
}

function trackRow(index) {
  return document.querySelector(`[data-track="${index + 1}"]`);
}

// Makes the files of `indices` with `options`, each handed to `take(plan,
// blob)` in track order as it is done; the ReplayGain measurement of them
// all first, on one worker, where the options ask for it.
async function makeFiles(indices, options, take, run, album = indices) {
  const plansOf = engine.plans(page.core, indices);
  const albumAudio = engine.plans(page.core, album).reduce((sum, p) => sum + p.frames * 4, 0);
  const totalAudio = plansOf.reduce((sum, p) => sum + p.frames * 4, 0) + (options.replaygain ? albumAudio : 0);
  let done = 0;
  const count = (bytes) => {
    done += bytes;
    $('#overall').value = totalAudio > 0 ? done / totalAudio : 0;
  };
  const measuring = options.replaygain
    ? page.pool.run({ type: 'measure', options, indices: album }, count)
    : Promise.resolve(null);
  measuring.catch(() => {});
  // The core copies only where the format stores the archive's PCM as it is.
  const copies = true;
  const crc = Boolean(run.zip) && !options.replaygain;
  const renders = indices.map((index, place) => {
    const row = trackRow(index);
    const bar = row.querySelector('.track-progress');
    bar.hidden = false;
    bar.value = 0;
    const audio = plansOf[place].frames * 4;
    let mine = 0;
    const promise = page.pool.run({ type: 'render', options, index, copies, crc }, (bytes) => {
      mine += bytes;
      bar.value = audio > 0 ? mine / audio : 1;
      count(bytes);
    });
    promise.catch(() => {});
    return promise;
  });
  // The files are taken as they come, a few at once: a browser writes
  // several files faster than one after another.
  let active = 0;
  const waiting = [];
  const begun = performance.now();
  run.timings = [];
  const takes = indices.map(async (index, place) => {
    const answer = await renders[place];
    if (run.cancelled) return;
    const made = performance.now() - begun;
    let blob = answer.blob;
    let crc = answer.crc;
    if (options.replaygain) {
      const measured = await measuring;
      blob = patched(blob, measured.writes[index]);
      crc = null;
    }
    trackRow(index).querySelector('.track-progress').value = 1;
    while (active >= TAKES_AT_ONCE) await new Promise((resolve) => waiting.push(resolve));
    active++;
    try {
      if (!run.cancelled) await take(plansOf[place], blob, crc, place);
      run.timings.push({ track: index + 1, made, taken: performance.now() - begun });
    } finally {
      active--;
      waiting.shift()?.();
    }
  });
  await Promise.all(takes);
}

const TAKES_AT_ONCE = 31;

function beginRun() {
  const run = { cancelled: false, writables: [], settling: new Set() };
  page.run = run;
  $('#cancel').disabled = false;
  $('#overall').value = 0;
  document.body.dataset.run = 'busy';
  updateTable();
  return run;
}

function endRun(run) {
  if (page.run === run) page.run = null;
  $('#cancel').disabled = true;
  document.body.dataset.run = 'idle';
  for (const bar of document.querySelectorAll('.track-progress')) bar.hidden = true;
  updateTable();
}

// Stops the run at once: its workers end, and each file being written
// stops after its piece under way and is removed; the run is over once
// every file is settled.
async function cancelRun() {
  const run = page.run;
  if (!run || run.cancelled) return;
  run.cancelled = true;
  page.pool.cancel();
  document.body.dataset.run = 'cancelling';
  status('Cancelling…');
  await Promise.allSettled([...run.settling]);
  endRun(run);
  status('Cancelled: no file was left half written.');
}

async function downloadOne(index) {
  const options = page.options;
  if (!options || !page.file) return;
  const run = beginRun();
  try {
    // The album of ReplayGain is every selected track, and this one.
    const album = [...new Set([...page.selected, index])].sort((a, b) => a - b);
    let result = null;
    await makeFiles([index], options, async (plan, blob) => { result = { plan, blob }; }, run, album);
    if (run.cancelled || !result) return;
    saveBlob(result.blob, result.plan.name);
    status(`${result.plan.name}: ${result.blob.size.toLocaleString('en')} bytes made.`);
  } catch (error) {
    if (!run.cancelled) fail(error);
  } finally {
    // A cancelled run ends once its files are settled (cancelRun).
    if (!run.cancelled) endRun(run);
  }
}

// Writes `blob` into `folder` as `name`, whole or not at all: a writable
// writes a swap file that takes the name only on close, and a file that the
// run made is removed again if its writing fails or is cancelled (taking a
// handle makes an empty file of the name).
const WRITE_PIECE_BYTES = 8 << 20;

async function writeIntoFolder(folder, name, blob, run) {
  const cancelled = () => new Error('cancelled');
  if (run.cancelled) throw cancelled();
  const existed = await folder.getFileHandle(name).then(() => true, () => false);
  const entry = { writable: null };
  let settle;
  run.settling.add(new Promise((resolve) => { settle = resolve; }));
  try {
    const handle = await folder.getFileHandle(name, { create: true });
    if (run.cancelled) throw cancelled();
    entry.writable = await handle.createWritable();
    run.writables.push(entry);
    // In pieces, so that a cancel waits for one piece at most: a writable
    // cannot be aborted while it writes.
    for (let at = 0; at < blob.size || at === 0; at += WRITE_PIECE_BYTES) {
      if (run.cancelled) throw cancelled();
      await entry.writable.write(blob.slice(at, at + WRITE_PIECE_BYTES));
    }
    if (run.cancelled) throw cancelled();
    await entry.writable.close();
  } catch (error) {
    if (entry.writable) await entry.writable.abort().catch(() => {});
    if (!existed) await folder.removeEntry(name).catch(() => {});
    throw run.cancelled ? error : new Error(`cannot write ${name}: ${error.message || error}`);
  } finally {
    const at = run.writables.indexOf(entry);
    if (at >= 0) run.writables.splice(at, 1);
    settle();
  }
}

async function downloadAll() {
  const options = page.options;
  if (!options || !page.file || page.selected.size === 0) return;
  const indices = [...page.selected].sort((a, b) => a - b);
  const mode = $('#save-mode').value;
  let folder = null;
  if (mode === 'folder') {
    try {
      folder = await window.showDirectoryPicker({ id: 'loopcut', mode: 'readwrite' });
    } catch (error) {
      if (error.name !== 'AbortError') fail(new Error(`cannot use that folder: ${error.message}`));
      return;
    }
  }
  const run = beginRun();
  const started = performance.now();
  let bytes = 0;
  try {
    const zip = mode === 'zip' ? zipWriter() : null;
    run.zip = zip;
    const entries = [];
    await makeFiles(indices, options, async (plan, blob, crc, place) => {
      bytes += blob.size;
      if (folder) {
        await writeIntoFolder(folder, plan.name, blob, run);
      } else {
        if (crc === null || crc === undefined) crc = (await page.pool.run({ type: 'crc', blob })).crc;
        entries[place] = { name: plan.name, blob, crc };
      }
    }, run);
    if (zip) for (const entry of entries) if (entry) zip.add(entry.name, entry.blob, entry.crc);
    if (run.cancelled) return;
    if (options.playlist) {
      const list = engine.playlist(page.core, indices);
      const blob = new Blob([list.text]);
      if (folder) {
        await writeIntoFolder(folder, list.name, blob, run);
      } else {
        const answer = await page.pool.run({ type: 'crc', blob });
        zip.add(list.name, blob, answer.crc);
      }
    }
    if (run.cancelled) return;
    const seconds = ((performance.now() - started) / 1000).toFixed(1);
    if (zip) {
      const name = options.tags.find((t) => t.name === 'ALBUM') ? engine.playlist(page.core, []).name.replace(/\.m3u8$/, '.zip') : 'loopcut.zip';
      saveBlob(zip.finish(), name);
    }
    status(`${indices.length} files written, ${megabytes(bytes)} in ${seconds} s`);
    page.lastRun = { ms: performance.now() - started, timings: run.timings };
  } catch (error) {
    if (!run.cancelled) fail(error);
  } finally {
    // A cancelled run ends once its files are settled (cancelRun).
    if (!run.cancelled) endRun(run);
  }
}

// ---- Start

async function start() {
  document.body.dataset.archive = 'none';
  try {
    [page.compiled, page.workerUrl] = await Promise.all([assets.compiledModule(), assets.workerUrl()]);
    page.core = await engine.startEngine(page.compiled);
  } catch (error) {
    status(`This browser cannot run the page's WebAssembly: ${error.message || error}`, 'error');
    return;
  }
  page.catalogue = engine.catalogue(page.core);
  page.formats = engine.formats(page.core);
  buildFormatFields();
  buildTable();
  const cores = Math.max(1, Math.min(navigator.hardwareConcurrency || 2, page.catalogue.tracks.length));
  page.pool = workerPool(cores);
  page.preview = { buffers: new Map(), calls: new Map(), nextId: 1, index: null, source: null, offset: 0, context: null };
  startPreviewWorker();
  if (!('showDirectoryPicker' in window)) {
    $('#save-mode').value = 'zip';
    $('#save-mode option[value="folder"]').disabled = true;
  }
  if (!(window.AudioContext || window.webkitAudioContext)) {
    status('This browser has no Web Audio: the tracks cannot be heard here, but the files can be made.', 'warning');
  }

  $('#archive').addEventListener('change', (event) => onFiles(event.target.files));
  document.addEventListener('dragover', (event) => {
    event.preventDefault();
    document.body.classList.add('dragging');
  });
  document.addEventListener('dragleave', (event) => {
    if (event.relatedTarget === null) document.body.classList.remove('dragging');
  });
  document.addEventListener('drop', (event) => {
    event.preventDefault();
    document.body.classList.remove('dragging');
    onFiles(event.dataTransfer.files);
  });
  $('#options').addEventListener('input', refresh);
  $('#options').addEventListener('change', refresh);
  $('#options').addEventListener('submit', (event) => event.preventDefault());
  $('#fade-mode').addEventListener('change', () => { $('#fade-seconds').disabled = $('#fade-mode').value === 'none'; });
  $('#fade-seconds').disabled = true;
  $('#cover').addEventListener('change', async (event) => {
    const file = event.target.files[0];
    page.cover = file ? { name: file.name, bytes: new Uint8Array(await file.slice(0, 16 << 20).arrayBuffer()) } : null;
    $('#cover-clear').hidden = !page.cover;
    refresh();
  });
  $('#cover-clear').addEventListener('click', () => {
    page.cover = null;
    $('#cover').value = '';
    $('#cover-clear').hidden = true;
    refresh();
  });
  $('#select-all').addEventListener('click', () => selectAll(true));
  $('#select-none').addEventListener('click', () => selectAll(false));
  $('#download-all').addEventListener('click', () => downloadAll().catch(fail));
  $('#cancel').addEventListener('click', () => cancelRun().catch(fail));
  $('#play-toggle').addEventListener('click', togglePlay);
  $('#preview-mode').addEventListener('change', () => {
    stopPlaying();
    if (page.file && page.preview.index !== null) showTrack(page.preview.index).catch(fail);
  });
  const canvas = $('#waveform');
  canvas.addEventListener('click', (event) => {
    const sound = page.preview.sound;
    if (!sound) return;
    const box = canvas.getBoundingClientRect();
    seekTo(((event.clientX - box.left) / box.width) * sound.frames);
  });
  canvas.addEventListener('keydown', (event) => {
    const step = { ArrowLeft: -5, ArrowRight: 5, PageDown: -30, PageUp: 30 }[event.key];
    if (step === undefined || !page.preview.sound) return;
    event.preventDefault();
    seekTo(positionFrames() + step * SAMPLE_RATE);
  });
  document.addEventListener('keydown', (event) => {
    if (event.code !== 'Space' && event.key !== ' ') return;
    const target = event.target;
    if (target.closest('input, textarea, select, button, a, [contenteditable]')) return;
    if (!page.file) return;
    event.preventDefault();
    togglePlay();
  });
  window.addEventListener('resize', () => {
    if (page.preview.sound) drawCurrent();
  });
  refresh();
  // For the tests (see the README): the sound the preview holds, and the
  // preview's functions, which the one-file page has no module URL for.
  window.loopcutTest = { sound: () => page.preview.sound, lastRun: () => page.lastRun,
    preview: { makeBuffer, loopSource, frameTime } };
  document.body.dataset.ready = 'true';
  status('Ready: drop music.dat on the page, or choose it.');
  assets.keepOffline();
}

start();
