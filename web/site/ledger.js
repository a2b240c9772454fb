// The run's ledger, as the command line keeps its own: files begin in track
// order while no file has failed; each is settled (put in place) in track
// order once it is made; after the first failure (the earliest file that
// failed), no file begins, the files before it are settled as they are
// made, and every file after it is discarded.
// (Interim: kept here until the core's own ledger serves both front ends.)
export function makeLedger(count) {
  const made = new Set();
  let begun = 0;
  let settled = 0;
  let failure = Infinity;
  return {
    // The next file to begin, or -1.
    begin: () => (begun < count && failure === Infinity ? begun++ : -1),
    made: (place) => made.add(place),
    // File `place` failed; -1 for what every file needs (the loudness of them all).
    failed: (place) => { failure = Math.min(failure, place); },
    // The next file to settle, or -1: the next in order, once it is made.
    settle: () => (settled < Math.min(count, failure) && made.has(settled) ? settled++ : -1),
    discards: (place) => place > failure,
    failure: () => (failure === Infinity ? null : failure),
    // Every file settled, or every one before the failure, and none under way but discarded ones.
    over: () => settled === Math.min(count, failure),
  };
}
