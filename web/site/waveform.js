// The waveform of a preview: its columns' peaks, the spans its layout marks
// (the intro, each pass, the fade) behind them and as a strip below, and the
// playhead.

// Draws `view` ({peaks, frames, spans, position}), or nothing for null:
// `position` 0 to 1, or null for no playhead.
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
