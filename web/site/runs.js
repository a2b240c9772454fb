// A run: the files of the tracks chosen, made on the pool of workers with
// the options as they were when it began (the form locked meanwhile), and
// put where the user asked (save.js), as the command line's run: begun in
// track order, settled in track order, and ended at its first failure,
// whose line the page shows, with the files before it in place and none
// after it.
import { page, $, status, fail, isStop } from './page.js';
import * as engine from './engine.js';
import { REQUESTS } from './protocol.js';
import { makeLedger } from './ledger.js';
import { saveBlob, patched, downloadTarget, folderTarget, zipTarget } from './save.js';
import { filesByTrack, showProgress, updateTable } from './table.js';
import { lock } from './options.js';
import { megabytes } from './numbers.js';

// Makes `run.files` into `target`; resolves once every file is settled or
// discarded, with the first failure's {place, error}, or null.
async function makeFiles(run, target) {
  const { files, options } = run;
  const ledger = makeLedger(files.length);
  const entries = [];
  let first = null;
  const audio = (file) => file.frames * 4;
  const sum = (list) => list.reduce((bytes, file) => bytes + audio(file), 0);
  const total = sum(files) + (options.replaygain ? sum(run.album) : 0);
  let done = 0;
  const count = (bytes) => {
    done += bytes;
    $('#overall').value = total > 0 ? done / total : 0;
  };
  const measuring = options.replaygain
    ? page.pool.run(REQUESTS.measure, { options, files: run.album.map((f) => f.file) }, { onProgress: count }, 'measure')
    : null;
  const discard = (place) => {
    const entry = entries[place];
    entries[place] = null;
    return entry ? target.discard(entry) : null;
  };
  const failed = (place, error) => {
    if (run.cancelled || (isStop(error) && ledger.discards(place))) return;
    if (ledger.failure() === null || place < ledger.failure()) first = { place, error };
    ledger.failed(place);
    // The measurement goes on while a file before the failure needs its tags.
    page.pool.stop((tag) => (tag === 'measure' ? place <= 0 : tag > place));
    for (let later = place; later < files.length; later++) discard(later);
  };
  measuring?.catch((error) => failed(-1, error));

  const makeOne = async (place) => {
    const file = files[place];
    let mine = 0;
    showProgress(file.index, 0);
    try {
      const crc = target.wantsCrc && !options.replaygain;
      const answer = await page.pool.run(REQUESTS.render, { options, file: file.file, copies: true, crc }, {
        onProgress: (bytes) => {
          mine += bytes;
          showProgress(file.index, mine / Math.max(1, audio(file)));
          count(bytes);
        },
      }, place);
      const blob = measuring ? patched(answer.blob, (await measuring).writes[file.file]) : answer.blob;
      if (run.cancelled || ledger.discards(place)) return;
      entries[place] = await target.begin(file.name, blob, measuring ? null : answer.crc);
      if (run.cancelled || ledger.discards(place)) await discard(place);
      else ledger.made(place);
    } catch (error) {
      failed(place, error);
    }
  };

  // Files begin while a worker is free for them, and settle in order.
  const launched = [];
  let settling = Promise.resolve();
  const settleReady = async () => {
    for (let place = ledger.settle(); place >= 0 && !run.cancelled; place = ledger.settle()) {
      try {
        await target.settle(entries[place]);
        run.made.push(files[place]);
      } catch (error) {
        failed(place, error);
      }
      entries[place] = null;
    }
  };
  let running = 0;
  const pump = () => {
    for (let place; running < page.pool.slots.length && (place = run.cancelled ? -1 : ledger.begin()) >= 0;) {
      running++;
      launched.push(makeOne(place).finally(() => {
        running--;
        settling = settling.then(settleReady);
        pump();
      }));
    }
  };
  pump();
  for (let seen = -1; seen !== launched.length;) {
    seen = launched.length;
    await Promise.allSettled(launched);
    await settling;
  }
  if (run.cancelled) await Promise.allSettled(entries.map((entry, place) => discard(place)));
  return first;
}

// A run of the files of the tracks `indices`, whose loudness, where it is
// measured, is that of an album of the tracks `album`.
function beginRun(indices, album = indices) {
  const byTrack = filesByTrack(page.plans);
  const files = indices.flatMap((index) => byTrack[index]);
  // Everything the run names, taken from the options as they are now.
  const run = { options: page.options, files, album: album.flatMap((index) => byTrack[index]), made: [],
    cancelled: false, started: performance.now(),
    playlist: page.options.playlist ? engine.playlist(page.core, files.map((file) => file.file)) : null,
    zipName: `${page.options.tags.some((t) => t.name === 'ALBUM') ? engine.playlist(page.core, []).name.replace(/\.m3u8$/, '') : 'loopcut'}.zip` };
  page.run = run;
  lock(true);
  $('#cancel').disabled = false;
  $('#overall').value = 0;
  document.body.dataset.run = 'busy';
  updateTable();
  return run;
}

function endRun(run) {
  if (page.run === run) page.run = null;
  lock(false);
  $('#cancel').disabled = true;
  document.body.dataset.run = 'idle';
  for (const file of run.files) showProgress(file.index, null);
  updateTable();
}

// The line a run ends with: what it made, or where it stopped and why.
function tell(run, first, what) {
  const bytes = run.made.reduce((sum, file) => sum + file.size, 0);
  if (first) {
    const name = first.place >= 0 ? run.files[first.place].name : 'the loudness';
    status(`Stopped at the first failure, ${name}: ${first.error.message} (${run.made.length} before it made, none after it)`, 'error');
  } else {
    const seconds = ((performance.now() - run.started) / 1000).toFixed(1);
    status(what ? `${run.made.length} ${what}, ${megabytes(bytes)} in ${seconds} s`
      : `${run.made.map((file) => file.name).join(', ')}: ${bytes.toLocaleString('en')} bytes made.`);
  }
}

// Stops the run at once: its workers end, each file being written stops
// after its piece under way and is removed; the run is over once every file
// is settled.
export async function cancelRun() {
  const run = page.run;
  if (!run || run.cancelled) return;
  run.cancelled = true;
  page.pool.stop();
  document.body.dataset.run = 'cancelling';
  status('Cancelling…');
  await run.over;
  status('Cancelled: no file was left half written.');
}

async function runInto(target, finish, what, ...tracks) {
  const run = beginRun(...tracks);
  let over;
  run.over = new Promise((resolve) => { over = resolve; });
  try {
    const first = await makeFiles(run, target);
    if (!run.cancelled && !first) await finish(run);
    if (!run.cancelled) tell(run, first, what);
  } catch (error) {
    if (!run.cancelled) fail(error);
  } finally {
    endRun(run);
    over();
  }
}

// Track `index`'s file (or, split, its two) as downloads.
export async function downloadOne(index) {
  await page.planning;
  if (!page.options || !page.archive || page.run) return;
  // The album of ReplayGain is every selected track, and this one.
  const album = [...new Set([...page.selected, index])].sort((a, b) => a - b);
  await runInto(downloadTarget(), async () => {}, null, [index], album);
}

async function writePlaylist(run, target) {
  if (!run.playlist) return;
  const blob = new Blob([run.playlist.text]);
  await target.settle(await target.begin(run.playlist.name, blob, null));
}

// Every selected track's files into a folder the user picks, or as one ZIP.
export async function downloadAll() {
  await page.planning;
  if (!page.options || !page.archive || page.selected.size === 0 || page.run) return;
  const indices = [...page.selected].sort((a, b) => a - b);
  if ($('#save-mode').value === 'folder') {
    let folder;
    try {
      folder = await window.showDirectoryPicker({ id: 'loopcut', mode: 'readwrite' });
    } catch (error) {
      if (error.name !== 'AbortError') fail(new Error(`cannot use that folder: ${error.message}`));
      return;
    }
    const target = folderTarget(folder);
    await runInto(target, (run) => writePlaylist(run, target), 'files written', indices);
    return;
  }
  const target = zipTarget(async (blob) => (await page.pool.run(REQUESTS.crc, { blob })).crc);
  target.wantsCrc = true;
  await runInto(target, async (run) => {
    await writePlaylist(run, target);
    saveBlob(target.finish(), run.zipName);
  }, 'files written', indices);
}
