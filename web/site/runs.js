// A run: the files of the tracks chosen, made on the pool of workers with
// the options as they were when it began (the form locked meanwhile), and
// put where the user asked (save.js), as the command line's run: begun in
// track order, settled in track order, and ended at its first failure,
// whose line the page shows, with the files before it in place and none
// after it.
import { page, $, status, fail, isStop } from './page.js';
import * as engine from './engine.js';
import { REQUESTS } from './protocol.js';
import { saveBlob, patched, downloadTarget, folderTarget, zipTarget } from './save.js';
import { filesByTrack, showProgress, updateTable } from './table.js';
import { lock } from './options.js';
import { megabytes } from './numbers.js';

// File `file` made on the pool, tagged `tag`: a FLAC file of several pieces
// (`pieces`) as its pieces and its audio's MD5 on any workers, then joined in
// order on one; any other whole. Resolves with {blob, crc}.
async function makeFile(file, pieces, fields, onProgress, tag) {
  if (pieces === 0) return page.pool.run(REQUESTS.render, { ...fields, file: file.file, copies: true }, { onProgress }, tag);
  const { options, crc } = fields;
  const digest = page.pool.run(REQUESTS.md5, { options, file: file.file }, {}, tag);
  digest.catch(() => {});  // told through the pieces' failure, or its own below
  const made = await Promise.all(Array.from({ length: pieces },
    (_, k) => page.pool.run(REQUESTS.piece, { options, file: file.file, k }, { onProgress }, tag)));
  const { md5 } = await digest;
  const parts = made.map(({ bytes, frames }) => ({ bytes, frames }));
  return page.pool.run(REQUESTS.join, { options, file: file.file, pieces: parts, md5, crc },
    { transfer: parts.flatMap(({ bytes, frames }) => [bytes.buffer, frames.buffer]) }, tag);
}

// Makes `run.files` into `target`, as the core's ledger orders it: each
// file begins while a worker is free and no file has failed; each is put in
// place in track order once it is made (and, with ReplayGain, once the
// album is measured); after the first failure every later file is stopped
// and taken back. Resolves once the ledger is done, with the failure it told,
// {place, error} (place -1 for the album's), or null.
function makeFiles(run, target) {
  const { files, options } = run;
  const ledger = engine.ledger(page.core, files.length, options.replaygain);
  // FLAC's pieces of each file, as the window's engine (with the run's
  // options) plans them; 0 for a file made whole.
  const pieces = files.map((file) => engine.pieceCount(page.core, file.file));
  const made = [];       // each file's {blob, crc}, once its render ended
  const entries = [];    // each file's record with the target, once it is placed: whole, taken (back)
  const errors = [];
  const rendering = new Set();
  const placing = new Set();
  let measuring = null;
  let measured = null;
  let albumError = null;
  let told = null;

  const audio = (file) => file.frames * 4;
  const sum = (list) => list.reduce((bytes, file) => bytes + audio(file), 0);
  const total = sum(files) + (options.replaygain ? sum(run.album) : 0);
  let done = 0;
  const count = (bytes) => {
    done += bytes;
    $('#overall').value = total > 0 ? done / total : 0;
  };

  return new Promise((resolve) => {
    const render = (k) => {
      const file = files[k];
      let mine = 0;
      rendering.add(k);
      showProgress(file.index, 0);
      const crc = Boolean(target.wantsCrc) && !options.replaygain;
      makeFile(file, pieces[k], { options, crc }, (bytes) => {
        mine += bytes;
        showProgress(file.index, mine / Math.max(1, audio(file)));
        count(bytes);
      }, k).then((answer) => {
        made[k] = { blob: answer.blob, crc: answer.crc };
        ledger.ended(k, true);
      }, (error) => {
        errors[k] = error;
        ledger.ended(k, false);
      }).finally(() => {
        rendering.delete(k);
        step();
      });
    };
    const place = (k) => {
      const entry = {};
      entries[k] = entry;
      const blob = measured ? patched(made[k].blob, measured.writes[files[k].file]) : made[k].blob;
      const placed = target.place(entry, files[k].name, blob, measured ? null : made[k].crc).then(() => {
        entry.whole = true;
        ledger.placed(k, true);
      }, (error) => {
        // A file that cannot be put in place: its failure is the run's, told here.
        if (!entry.taken) told = { place: k, error };
        ledger.placed(k, false);
      }).finally(() => {
        placing.delete(placed);
        step();
      });
      placing.add(placed);
    };
    const takeBack = (k) => {
      made[k] = null;
      if (!entries[k] || entries[k].taken) return;
      entries[k].taken = true;
      const discarding = target.discard(entries[k]).finally(() => {
        placing.delete(discarding);
        step();
      });
      placing.add(discarding);
    };
    const step = () => {
      if (run.cancelled) {
        // A cancel keeps what is whole, and takes back what is being written.
        entries.forEach((entry, k) => entry && !entry.whole && takeBack(k));
      } else {
        while (rendering.size < page.pool.slots.length && ledger.mayBegin()) render(ledger.begin());
        page.pool.stop((tag) => (tag === 'measure' ? !ledger.albumWanted() : rendering.has(tag) && ledger.stops(tag)));
        for (let next = ledger.next(); next.step !== engine.STEP.none; next = ledger.next()) {
          const k = next.file;
          if (next.step === engine.STEP.place) place(k);
          if (next.step === engine.STEP.tell) told = { place: k, error: errors[k] };
          if (next.step === engine.STEP.tellAlbum) told = { place: -1, error: albumError };
          if (next.step === engine.STEP.tell || next.step === engine.STEP.discard) takeBack(k);
        }
      }
      const settled = run.cancelled || ledger.done();
      if (settled && rendering.size === 0 && placing.size === 0 && !measuring) {
        ledger.free();
        run.made = files.filter((file, k) => entries[k]?.whole && !entries[k].taken);
        resolve(told);
      }
    };
    if (options.replaygain) {
      measuring = page.pool.run(REQUESTS.measure, { options, files: run.album.map((f) => f.file) }, { onProgress: count }, 'measure');
      measuring.then((answer) => {
        measured = answer;
        ledger.albumKnown();
      }, (error) => {
        // Stopped where it no longer served: nothing to tell.
        if (isStop(error) && !run.cancelled) return;
        albumError = error;
        ledger.albumFailed();
      }).finally(() => {
        measuring = null;
        step();
      });
    }
    step();
  });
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
    const name = first.place >= 0 ? run.files[first.place].name : 'the loudness of the album';
    status(`Stopped at ${name}, the first to fail (${run.made.length} made before it, none after it): ${first.error.message}`, 'error');
  } else {
    const seconds = ((performance.now() - run.started) / 1000).toFixed(1);
    status(what ? `${run.made.length} files ${what}, ${megabytes(bytes)} in ${seconds} s`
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

// Track `index`'s file as a download; split, its two files as one ZIP of
// the track's name (a browser lets a page start one download at a time).
export async function downloadOne(index) {
  await page.planning;
  if (!page.options || !page.archive || page.run) return;
  // The album of ReplayGain is every selected track, and this one.
  const album = [...new Set([...page.selected, index])].sort((a, b) => a - b);
  if (filesByTrack(page.plans)[index].length === 1) {
    const target = downloadTarget();
    await runInto(target, async () => target.finish(), null, [index], album);
    return;
  }
  const target = zipTarget(crcOf);
  await runInto(target, async () => saveBlob(target.finish(), `${page.catalogue.tracks[index].title}.zip`), null, [index], album);
}

const crcOf = async (blob) => (await page.pool.run(REQUESTS.crc, { blob })).crc;

// The playlist, after every file is in place, as the command line writes it.
async function writePlaylist(run, target) {
  if (run.playlist) await target.place({}, run.playlist.name, new Blob([run.playlist.text]), null);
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
    await runInto(target, (run) => writePlaylist(run, target), 'written', indices);
    return;
  }
  const target = zipTarget(crcOf);
  await runInto(target, async (run) => {
    await writePlaylist(run, target);
    saveBlob(target.finish(), run.zipName);
  }, 'written', indices);
}
