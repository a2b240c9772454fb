// The player: the track chosen, its sound (preview.js) for the mode chosen,
// played and stopped, its row marked (table.js), its waveform with a moving
// playhead. It keeps the current sound alone, the buffer of one track and
// the fade of one set of options, and drops every answer that comes for an
// archive, a track or options no longer current.
import { page, $, status, fail } from './page.js';
import { connect, REQUESTS } from './protocol.js';
import { SAMPLE_RATE, layoutOf, schedule, columnPeaks, bufferFrame, fillBuffer, bufferOf } from './preview.js';
import { drawWaveform } from './waveform.js';
import { markPlaying, filesByTrack } from './table.js';
import { duration } from './numbers.js';

const player = {
  link: null,        // the preview's own worker (protocol.js)
  context: null,     // the AudioContext, made on the first Play
  ticket: 0,         // counts the requests for a sound: a later one supersedes the earlier
  index: null,       // the track chosen
  sound: null,       // {serial, track, buffer, blocks, layout, fade, peaks}
  playing: null,     // {sources, from, startTime}: what plays, from which frame, since when
  offset: 0,         // where a stopped sound stands, in its layout's frames
  dropped: 0,        // answers dropped as out of date, for the tests
};

export function startPlayer(compiled) {
  player.link = connect(new Worker(page.workerUrl));
  return player.link.call(REQUESTS.start, { compiled });
}

const mode = () => $('#preview-mode').value;

// The archive changed: nothing of the old one plays or stays.
export function archiveChanged(file) {
  stop();
  ++player.ticket;
  player.sound = null;
  player.link.call(REQUESTS.archive, { file }).catch(fail);
}

// A request for the preview's worker, whose answer counts only while the
// archive and the ticket are still those it was asked for: else null.
async function current(ticket, promise) {
  const serial = page.archive.serial;
  const answer = await promise;
  if (ticket === player.ticket && serial === page.archive.serial) return answer;
  player.dropped++;
  return null;
}

// Whether the archive holds only silence where the tracks lie, read on the preview's worker.
export function silentCheck() {
  return player.link.call(REQUESTS.silent);
}

// The buffer of track `index`, its intro and one pass, filled as the
// worker reads it: the old sound freed first.
async function loadBuffer(ticket, track) {
  player.sound = null;
  let buffer = null;
  let scratch = null;
  const answer = await current(ticket, player.link.call(REQUESTS.pcm, { start: track.start, end: track.loopEnd }, {
    onChunk: ({ at, bytes }) => {
      if (ticket !== player.ticket) return;
      buffer ??= new AudioBuffer({ numberOfChannels: 2, length: track.introFrames + track.loopFrames, sampleRate: SAMPLE_RATE });
      scratch ??= [new Float32Array(bytes.byteLength >> 2), new Float32Array(bytes.byteLength >> 2)];
      fillBuffer(buffer, at, bytes, scratch);
    },
  }));
  return answer && { serial: page.archive.serial, track, buffer, blocks: answer.blocks, fade: null };
}

// The options of the WAV file that the preview sounds like: the file's
// passes and fade, nothing else.
function fadeOptions(options, passes) {
  return { ...options, repeat: passes, format: 'wav', settings: [], tags: [], cover: 0, loopPoints: false,
    replaygain: false, numbered: false, playlist: false, split: false, lengthFrames: 0 };
}

// What track `index` plays as for the mode and the options: its file's
// frames and passes and the fade (none in loop mode), and a key of them.
function wanted(index) {
  const files = mode() === 'file' ? filesByTrack(page.plans)[index] : [];
  const plan = { frames: files.reduce((sum, f) => sum + f.frames, 0), passes: files[0]?.passes };
  const fade = mode() === 'file' ? page.options.fade : 0;
  return { plan, fade, key: JSON.stringify([index, mode(), plan, fade, fade ? page.options.pattern : 0]) };
}

// Makes the chosen track's sound current for the mode and the options: its
// buffer where it is another track's (or none), its layout at once, and, as
// a file with a fade, the fade's frames from the core. False where a later
// request superseded it.
async function prepare(index) {
  const ticket = ++player.ticket;
  const track = page.catalogue.tracks[index];
  player.index = index;
  let sound = player.sound;
  if (!sound || sound.track !== track || sound.serial !== page.archive.serial) {
    $('#now-playing').textContent = `Track ${track.number}, ${track.title}: loading…`;
    sound = null;  // not held while the next one fills
    sound = await loadBuffer(ticket, track);
    if (!sound) return false;
  }
  const options = page.options;
  if (mode() === 'file' && !options) throw new Error('The options are refused: put them right to hear the file.');
  const want = wanted(index);
  const { plan, fade } = want;
  const layout = layoutOf(track, mode(), plan, fade);
  const key = !layout.looping && layout.fadeFrom < layout.frames ? JSON.stringify([index, plan.passes, options.fade, options.pattern]) : null;
  player.sound = { ...sound, layout, wanted: want.key, fade: sound.fade?.key === key ? sound.fade : null };
  player.offset = Math.min(player.offset, layout.frames - 1);
  show();
  if (key && !player.sound.fade) {
    const answer = await current(ticket, player.link.call(REQUESTS.fade,
      { options: fadeOptions(options, plan.passes), file: 2 * index, from: layout.fadeFrom }));
    if (!answer) return false;
    player.sound.fade = { key, buffer: bufferOf(answer.bytes), blocks: answer.blocks };
    show();
  }
  return true;
}

function audioContext() {
  if (player.context) return player.context;
  const Context = window.AudioContext || window.webkitAudioContext;
  try {
    player.context = new Context({ sampleRate: SAMPLE_RATE });
  } catch {
    player.context = new Context();  // resampled by the browser to its own rate
  }
  return player.context;
}

// Where the sound stands, in its layout's frames.
export function position() {
  const { sound, playing } = player;
  if (!sound) return 0;
  if (!playing) return player.offset;
  const frame = playing.from + Math.max(0, player.context.currentTime - playing.startTime) * SAMPLE_RATE;
  if (!sound.layout.looping) return Math.min(frame, sound.layout.frames);
  return frame < sound.layout.frames ? frame : bufferFrame(sound.track, frame);
}

function start() {
  const context = audioContext();
  // Not awaited: a browser without a sound device may never resume, and the
  // sources then start whenever the context does.
  if (context.state === 'suspended') {
    context.resume().catch(fail);
    setTimeout(() => {
      if (player.playing && context.state !== 'running') {
        status('The browser has not started its sound output (is there a sound device?): the track will play once it does.', 'warning');
      }
    }, 2000);
  }
  const from = player.offset >= player.sound.layout.frames - 1 ? 0 : Math.round(player.offset);
  const { sources, startTime } = schedule(context, player.sound, from);
  const playing = { sources, from, startTime };
  sources[sources.length - 1].onended = () => {
    if (player.playing !== playing) return;
    player.offset = 0;
    stop();
  };
  player.playing = playing;
  $('#play-toggle').textContent = 'Stop';
  $('#play-toggle').setAttribute('aria-pressed', 'true');
  markPlaying(player.index);
  document.body.dataset.playing = 'true';
  requestAnimationFrame(animate);
}

export function stop() {
  const { playing } = player;
  if (playing) {
    player.offset = position();
    player.playing = null;
    for (const source of playing.sources) {
      source.onended = null;
      source.stop();
      source.disconnect();
    }
  }
  $('#play-toggle').textContent = 'Play';
  $('#play-toggle').setAttribute('aria-pressed', 'false');
  markPlaying(null);
  document.body.dataset.playing = 'false';
}

// Makes track `index` the player's, ready to play: true once it is.
export async function choose(index) {
  stop();
  if (player.index !== index) player.offset = 0;
  return prepare(index);
}

// Plays track `index` from its start, or, where it plays, stops it.
export async function playTrack(index) {
  if (player.index === index && player.playing) stop();
  else if (await choose(index)) start();
}

function togglePlay() {
  if (player.playing) stop();
  else playTrack(player.index ?? 0).catch(fail);
}

// The options or the mode changed: the sound follows at once, and goes on
// playing from where it was.
export async function follow() {
  if (player.index === null || !page.archive || (mode() === 'file' && !page.options)) return;
  if (player.sound?.track.index === player.index && player.sound.wanted === wanted(player.index).key) return;
  const wasPlaying = player.playing !== null;
  stop();
  if (await prepare(player.index) && wasPlaying) start();
}

function show() {
  const { sound } = player;
  const canvas = $('#waveform');
  const columns = Math.max(200, Math.round(canvas.clientWidth * (window.devicePixelRatio || 1)));
  if (canvas.width !== columns) canvas.width = columns;
  sound.peaks = columnPeaks(sound, columns);
  canvas.setAttribute('aria-valuemax', String(Math.round(sound.layout.frames / SAMPLE_RATE)));
  canvas.dataset.showing = String(sound.track.number);
  canvas.dataset.drawn = 'true';
  $('#play-toggle').disabled = false;
  $('#now-playing').textContent = `Track ${sound.track.number}, ${sound.track.title} (${duration(sound.layout.frames)}${sound.layout.looping ? ', looped' : ''})`;
  draw();
}

function draw() {
  const { sound } = player;
  const canvas = $('#waveform');
  if (!sound) return drawWaveform(canvas, null);
  const frame = position();
  canvas.setAttribute('aria-valuenow', String(Math.round(frame / SAMPLE_RATE)));
  drawWaveform(canvas, { peaks: sound.peaks, frames: sound.layout.frames, spans: sound.layout.spans, position: frame / sound.layout.frames });
}

function animate() {
  draw();
  if (player.playing) requestAnimationFrame(animate);
}

function seekTo(frame) {
  const { sound } = player;
  if (!sound) return;
  const wasPlaying = player.playing !== null;
  stop();
  player.offset = Math.max(0, Math.min(sound.layout.frames - 1, Math.round(frame)));
  if (wasPlaying) start(); else draw();
}

export function wirePlayer() {
  $('#play-toggle').addEventListener('click', togglePlay);
  $('#preview-mode').addEventListener('change', () => follow().catch(fail));
  const canvas = $('#waveform');
  canvas.addEventListener('click', (event) => {
    if (!player.sound) return;
    const box = canvas.getBoundingClientRect();
    seekTo(((event.clientX - box.left) / box.width) * player.sound.layout.frames);
  });
  canvas.addEventListener('keydown', (event) => {
    const step = { ArrowLeft: -5, ArrowRight: 5, PageDown: -30, PageUp: 30 }[event.key];
    if (step === undefined || !player.sound) return;
    event.preventDefault();
    seekTo(position() + step * SAMPLE_RATE);
  });
  document.addEventListener('keydown', (event) => {
    if (event.code !== 'Space' && event.key !== ' ') return;
    if (event.target.closest('input, textarea, select, button, a, [contenteditable]') || !page.archive) return;
    event.preventDefault();
    togglePlay();
  });
  window.addEventListener('resize', () => {
    if (player.sound) show();
  });
}

// For the tests: the sound the player holds, and how many answers it dropped.
export const playerState = () => ({ sound: player.sound, dropped: player.dropped, index: player.index });
