// Hearing a track, as Web Audio plays it: one AudioBuffer of its intro and
// one loop pass, made straight from the archive's PCM (no decoding), played
// round its loop at the exact frames; or as its file would sound, the same
// buffer played again for each pass and then the fade, the very frames of
// the file that the core renders for it. So a preview holds one pass and a
// fade at most, however long the file.
import { BLOCK_FRAMES } from './protocol.js';

export const SAMPLE_RATE = 44100;

// The time of frame `frame` at 44100 Hz as AudioBufferSourceNode's loop
// points take it: the smallest double whose product with the rate is not
// below the frame, so that the frame the node computes from it (time x
// rate, rounded down) is that very frame, and not the one before.
export function frameTime(frame, rate = SAMPLE_RATE) {
  let seconds = frame / rate;
  while (seconds * rate < frame) seconds = nextUp(seconds);
  return seconds;
}

function nextUp(x) {
  const view = new DataView(new ArrayBuffer(8));
  view.setFloat64(0, x, true);
  view.setBigUint64(0, view.getBigUint64(0, true) + 1n, true);
  return view.getFloat64(0, true);
}

// Whether frame `frame` has a time whose product with the rate is the frame
// itself: a source started or stopped then begins or ends on that frame,
// with nothing between two frames to interpolate.
const exactAt = (frame, rate) => frameTime(frame, rate) * rate === frame;

// A source that plays `buffer` (the intro, then one loop pass) and then goes
// round the loop, from frame `loopStartFrame` to the buffer's end, without end.
export function loopSource(context, buffer, loopStartFrame) {
  const source = context.createBufferSource();
  source.buffer = buffer;
  source.loop = true;
  source.loopStart = frameTime(loopStartFrame);
  source.loopEnd = frameTime(buffer.length);
  return source;
}

// What a preview plays: `looping`, its intro and one pass again and again;
// else the file's `frames`, its passes, and from `fadeFrom` on the fade,
// whose frames come from the core; the spans its waveform marks.
export function layoutOf(track, mode, plan, fade) {
  const { introFrames: intro, loopFrames: loop } = track;
  if (mode === 'loop') {
    return { looping: true, frames: intro + loop, fadeFrom: intro + loop,
      spans: [{ kind: 'intro', from: 0, to: intro }, { kind: 'loop', from: intro, to: intro + loop }] };
  }
  const { frames } = plan;
  const fadeFrom = fade === 0 ? frames : Math.max(0, frames - Math.abs(fade) * SAMPLE_RATE);
  const spans = [{ kind: 'intro', from: 0, to: intro }];
  for (let pass = 0; intro + pass * loop < frames; pass++) {
    const from = intro + pass * loop;
    spans.push({ kind: pass % 2 ? 'loop-alt' : 'loop', from, to: Math.min(frames, from + loop) });
  }
  if (fadeFrom < frames) spans.push({ kind: 'fade', from: fadeFrom, to: frames });
  return { looping: false, frames, fadeFrom, spans };
}

// The frame of the buffer (intro and one pass) that plays at frame `at` of a preview.
export function bufferFrame(track, at) {
  const { introFrames: intro, loopFrames: loop } = track;
  return at < intro + loop ? at : intro + ((at - intro) % loop);
}

// 16-bit stereo frames (little-endian, as every browser is) into `buffer`
// from frame `at`, as floats (sample / 32768), through `scratch`, two
// Float32Arrays of the frames at least, reused from call to call.
export function fillBuffer(buffer, at, bytes, scratch) {
  const samples = new Int16Array(bytes.buffer, bytes.byteOffset, bytes.byteLength >> 1);
  const frames = samples.length >> 1;
  const [left, right] = scratch.map((channel) => channel.subarray(0, frames));
  for (let f = 0; f < frames; f++) {
    left[f] = samples[2 * f] / 32768;
    right[f] = samples[2 * f + 1] / 32768;
  }
  buffer.copyToChannel(left, 0, at);
  buffer.copyToChannel(right, 1, at);
}

// An AudioBuffer of `bytes`, 16-bit stereo frames.
export function bufferOf(bytes) {
  const frames = bytes.byteLength >> 2;
  const buffer = new AudioBuffer({ numberOfChannels: 2, length: frames, sampleRate: SAMPLE_RATE });
  fillBuffer(buffer, 0, bytes, [new Float32Array(frames), new Float32Array(frames)]);
  return buffer;
}

// How far ahead of the context's clock a preview starts: a few render
// quanta, so that its first source is not late and the next one's start,
// fixed in the context's frames, meets its end.
const LEAD_SECONDS = 0.1;

// Plays `sound` ({buffer, track, layout, fade: {from, buffer} or null}) on
// `context` from frame `from` of its layout: its sources, started, and the
// context frame and time at which `from` sounds.
export function schedule(context, sound, from, destination = context.destination) {
  const { buffer, track, layout, fade } = sound;
  const rate = context.sampleRate;
  const untilFade = layout.looping ? 0 : layout.fadeFrom - from;
  let start = Math.ceil((context.currentTime + LEAD_SECONDS) * rate);
  if (rate === SAMPLE_RATE) while (!exactAt(start, rate) || !exactAt(start + Math.max(0, untilFade), rate)) start++;
  const when = frameTime(start, rate);
  const sources = [];
  if (untilFade > 0 || layout.looping) {
    const source = loopSource(context, buffer, track.introFrames);
    source.connect(destination);
    source.start(when, frameTime(bufferFrame(track, from)));
    if (!layout.looping) source.stop(frameTime(start + untilFade, rate));
    sources.push(source);
  }
  if (fade && !layout.looping) {
    const source = context.createBufferSource();
    source.buffer = fade.buffer;
    source.connect(destination);
    if (untilFade > 0) source.start(frameTime(start + untilFade, rate));
    else source.start(when, frameTime(from - layout.fadeFrom));
    sources.push(source);
  }
  return { sources, startFrame: start, startTime: when };
}

// The lowest and highest sample of each of `columns` columns of a preview's
// layout, from its blocks (protocol.js's BLOCK_FRAMES frames each): the
// buffer's, passes and all, and the fade's where it is there.
export function columnPeaks(sound, columns) {
  const { track, layout, blocks, fade } = sound;
  const peaks = new Float32Array(columns * 2);
  const perColumn = layout.frames / columns;
  const range = (source, first, end) => {
    let low = 0;
    let high = 0;
    for (let b = Math.floor(first / BLOCK_FRAMES); b < Math.ceil(end / BLOCK_FRAMES) && 2 * b < source.length; b++) {
      low = Math.min(low, source[2 * b]);
      high = Math.max(high, source[2 * b + 1]);
    }
    return [low, high];
  };
  for (let c = 0; c < columns; c++) {
    const from = Math.floor(c * perColumn);
    const to = Math.max(from + 1, Math.floor((c + 1) * perColumn));
    let low = 0;
    let high = 0;
    // The buffer's frames, a block's worth at a time, round the loop.
    const bufferTo = fade ? Math.min(to, layout.fadeFrom) : to;
    for (let at = from; at < bufferTo;) {
      const frame = bufferFrame(track, at);
      const end = frame < track.introFrames ? track.introFrames : track.introFrames + track.loopFrames;
      const n = Math.min(bufferTo - at, end - frame);
      const [l, h] = range(blocks, frame, frame + n);
      low = Math.min(low, l);
      high = Math.max(high, h);
      at += n;
      if (n >= track.loopFrames) break;  // the whole loop seen: the rest adds nothing
    }
    if (fade && to > layout.fadeFrom) {
      const [l, h] = range(fade.blocks, Math.max(0, from - layout.fadeFrom), to - layout.fadeFrom);
      low = Math.min(low, l);
      high = Math.max(high, h);
    }
    peaks[2 * c] = low;
    peaks[2 * c + 1] = high;
  }
  return peaks;
}
