// Hearing a track: an AudioBuffer made straight from the archive's PCM (no
// decoding), played with its loop points at the exact frames, or the WAV
// file that the chosen options make; and its waveform, peaks per column.

export const SAMPLE_RATE = 44100;

// The time of frame `frame` at 44100 Hz as AudioBufferSourceNode's loop
// points take it: the smallest double whose product with the rate is not
// below the frame, so that the frame the node computes from it (time x
// rate, rounded down) is that very frame, and not the one before.
export function frameTime(frame) {
  let seconds = frame / SAMPLE_RATE;
  while (seconds * SAMPLE_RATE < frame) seconds = nextUp(seconds);
  return seconds;
}

function nextUp(x) {
  const view = new DataView(new ArrayBuffer(8));
  view.setFloat64(0, x, true);
  view.setBigUint64(0, view.getBigUint64(0, true) + 1n, true);
  return view.getFloat64(0, true);
}

// An AudioBuffer of two channels of floats at 44100 Hz.
export function makeBuffer(context, left, right) {
  const buffer = context.createBuffer(2, left.length, SAMPLE_RATE);
  buffer.copyToChannel(left, 0);
  buffer.copyToChannel(right, 1);
  return buffer;
}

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

// A WAV file's 16-bit stereo data as two channels of floats; its chunks read
// little-endian.
export function wavChannels(bytes) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  let at = 12;
  while (at + 8 <= bytes.length) {
    const id = String.fromCharCode(bytes[at], bytes[at + 1], bytes[at + 2], bytes[at + 3]);
    const size = view.getUint32(at + 4, true);
    if (id === 'data') {
      const frames = Math.floor(Math.min(size, bytes.length - at - 8) / 4);
      const left = new Float32Array(frames);
      const right = new Float32Array(frames);
      for (let f = 0, b = at + 8; f < frames; f++, b += 4) {
        left[f] = view.getInt16(b, true) / 32768;
        right[f] = view.getInt16(b + 2, true) / 32768;
      }
      return { left, right };
    }
    at += 8 + size + (size & 1);
  }
  throw new Error('the rendered file holds no audio');
}

// Draws the waveform: each column's peaks, the marked spans behind them, and
// the playhead at `position` (0 to 1, or null).
export function drawWaveform(canvas, view) {
  const context = canvas.getContext('2d');
  const { width, height } = canvas;
  const style = getComputedStyle(canvas);
  const colour = (name, fallback) => style.getPropertyValue(`--${name}`).trim() || fallback;
  context.clearRect(0, 0, width, height);
  if (!view) return;
  // The spans behind the wave, and again as a strip below it, which a wave
  // at full scale cannot hide.
  const strip = Math.max(6, Math.round(height / 12));
  const waveHeight = height - strip;
  for (const span of view.spans) {
    context.fillStyle = colour(span.kind, '#ddd');
    const x0 = Math.floor((span.from / view.frames) * width);
    const x1 = Math.ceil((span.to / view.frames) * width);
    context.fillRect(x0, 0, Math.max(1, x1 - x0), height);
    context.fillStyle = colour(`${span.kind}-strip`, '#888');
    context.fillRect(x0, waveHeight, Math.max(1, x1 - x0), strip);
  }
  context.fillStyle = colour('wave', '#22314d');
  const columns = view.peaks.length / 2;
  const middle = waveHeight / 2;
  for (let x = 0; x < width; x++) {
    const c = Math.min(columns - 1, Math.floor((x / width) * columns));
    const low = view.peaks[2 * c];
    const high = view.peaks[2 * c + 1];
    const top = middle - high * middle;
    const bottom = middle - low * middle;
    context.fillRect(x, top, 1, Math.max(1, bottom - top));
  }
  if (view.position !== null && view.position !== undefined) {
    context.fillStyle = colour('playhead', '#d1201a');
    context.fillRect(Math.floor(view.position * width) - 1, 0, 2, height);
  }
}
