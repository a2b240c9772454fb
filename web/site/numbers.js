// Numbers as the page shows them to people.

// m:ss.mmm, or h:mm:ss.mmm from an hour on, rounded to the millisecond, as
// the command line's listing shows a length.
export function duration(frames) {
  const ms = Math.floor((frames * 4 * 1000 + 88200) / 176400);
  const minutes = Math.floor(ms / 60000);
  const rest = `${String(Math.floor(ms / 1000) % 60).padStart(2, '0')}.${String(ms % 1000).padStart(3, '0')}`;
  return minutes >= 60 ? `${Math.floor(minutes / 60)}:${String(minutes % 60).padStart(2, '0')}:${rest}` : `${minutes}:${rest}`;
}

// A file's size as the listing gives it: exact; or at most its bound; or,
// where the format estimates it, about the estimate, and at most the bound.
export function sizeText(exact, estimate, bound, unit) {
  if (exact) return unit(bound);
  if (estimate !== bound) return `about ${unit(estimate)}, at most ${unit(bound)}`;
  return `at most ${unit(bound)}`;
}

export function megabytes(bytes) {
  return `${(bytes / 1e6).toFixed(1)} MB`;
}

export function bytesText(bytes) {
  return `${bytes.toLocaleString('en')} bytes`;
}
