// The page's start: the module compiled once and started in the window, the
// workers, the form, the table and the player made, and each part told of
// the others' changes. Each concern lives in a module of its own: the
// archive (archive.js), the table (table.js), the options and their
// presets (options.js, presets.js), the preview (player.js, preview.js,
// waveform.js), the runs (runs.js) and where their files go
// (save.js), the workers (pool.js, worker.js) and how they are spoken to
// (protocol.js).
import * as assets from './assets.js';
import * as engine from './engine.js';
import { page, $, status, fail } from './page.js';
import { workerPool } from './pool.js';
import { buildFormatFields, wireOptions, refresh, onChange } from './options.js';
import { buildPresets } from './presets.js';
import { buildTable, updateTable, selectAll } from './table.js';
import { startPlayer, wirePlayer, playTrack, choose, follow, playerState } from './player.js';
import { wireArchive, onArchive } from './archive.js';
import { downloadOne, downloadAll, cancelRun } from './runs.js';
import { saveBlob } from './save.js';
import { frameTime, loopSource, schedule } from './preview.js';

window.addEventListener('error', (event) => fail(event.error || event.message));
window.addEventListener('unhandledrejection', (event) => fail(event.reason));

// Why "Make all selected" cannot be pressed, where it cannot.
function whyNot() {
  const reason = !page.archive ? 'Choose music.dat first.'
    : page.run ? 'Files are being made.'
      : !page.options ? 'Some options are refused: put them right first (see beside each).'
        : page.selected.size === 0 ? 'Select at least one track.' : '';
  $('#download-all').disabled = reason !== '';
  $('#why-not').textContent = reason;
  for (const button of document.querySelectorAll('#loop-table-json, #loop-table-csv')) button.disabled = !page.options;
}

// The loop table as the options stand, a file to download.
async function saveLoopTable(csv) {
  await page.planning;
  if (page.options) saveBlob(new Blob([engine.loopTable(page.core, csv)]), csv ? 'loops.csv' : 'loops.json');
}

function changed() {
  updateTable();
  whyNot();
}

async function start() {
  document.body.dataset.archive = 'none';
  document.body.dataset.run = 'idle';
  try {
    [page.compiled, page.workerUrl] = await Promise.all([assets.compiledModule(), assets.workerUrl()]);
    page.core = await engine.startEngine(page.compiled);
  } catch (error) {
    status(`This browser cannot run the page's WebAssembly: ${error.message || error}`, 'error');
    return;
  }
  page.catalogue = engine.catalogue(page.core);
  page.formats = engine.formats(page.core);
  const cores = Math.max(1, Math.min(navigator.hardwareConcurrency || 2, page.catalogue.tracks.length));
  page.pool = workerPool(cores, { url: page.workerUrl, compiled: page.compiled });
  startPlayer(page.compiled).catch(fail);

  buildFormatFields();
  buildPresets();
  buildTable({ play: (index) => playTrack(index).catch(fail), download: (index) => downloadOne(index).catch(fail), change: changed });
  wireOptions();
  wirePlayer();
  wireArchive(cancelRun);
  onChange(() => {
    changed();
    follow().catch(fail);
  });
  onArchive(() => {
    $('#player').hidden = false;
    selectAll(true);
    refresh();
    $('#tracks-section').scrollIntoView({ block: 'start' });
    choose(0).catch(fail);
  });
  if (!('showDirectoryPicker' in window)) {
    $('#save-mode').value = 'zip';
    $('#save-mode option[value="folder"]').disabled = true;
  }
  if (!window.AudioBuffer) {
    status('This browser has no Web Audio: the tracks cannot be heard here, but the files can be made.', 'warning');
  }
  $('#every-option').open = matchMedia('(min-width: 64rem)').matches;
  $('#select-all').addEventListener('click', () => selectAll(true));
  $('#select-none').addEventListener('click', () => selectAll(false));
  $('#download-all').addEventListener('click', () => downloadAll().catch(fail));
  $('#cancel').addEventListener('click', () => cancelRun().catch(fail));
  $('#loop-table-json').addEventListener('click', () => saveLoopTable(false).catch(fail));
  $('#loop-table-csv').addEventListener('click', () => saveLoopTable(true).catch(fail));
  refresh();
  // For the tests (see doc/web-page.md): the player's sound, the pool's
  // jobs, the options once planned, and the preview's functions, which the
  // one-file page has no module URL for.
  window.loopcutTest = {
    sound: () => {
      const { sound } = playerState();
      return sound && { ...sound, frames: sound.layout.frames, loopStartFrame: sound.track.introFrames, looping: sound.layout.looping };
    },
    player: () => ({ dropped: playerState().dropped }),
    pool: () => page.pool.state(),
    settled: () => page.planning,
    preview: { frameTime, loopSource, schedule },
  };
  document.body.dataset.ready = 'true';
  status('Ready: drop music.dat on the page, or choose it.');
  assets.keepOffline();
}

start();
