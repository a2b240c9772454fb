// The archive: a file dropped anywhere on the page or chosen, read in place
// by every worker, never copied whole; refused where it is too short, and
// pointed out where it holds only silence where the tracks lie, in the
// command line's words.
import { page, $, status, fail } from './page.js';
import { archiveChanged, silentCheck } from './player.js';

let serial = 0;
const listeners = [];

// `listener()` once an archive is taken, before its silence is checked.
export function onArchive(listener) {
  listeners.push(listener);
}

async function take(file, cancelRun) {
  const needed = page.catalogue.archiveBytes;
  if (file.size < needed) {
    status(`${file.name} is too short: ${file.size} bytes, ${needed} needed`, 'error');
    $('#archive-info').textContent = `Not the archive: ${file.name} holds ${file.size.toLocaleString('en')} bytes; music.dat holds at least ${needed.toLocaleString('en')}.`;
    return;
  }
  if (page.run) await cancelRun();
  page.archive = { file, serial: ++serial };
  page.pool.setArchive(file);
  archiveChanged(file);
  $('#archive-info').textContent = `${file.name}: ${file.size.toLocaleString('en')} bytes, read here in place.`;
  status(`${file.name} is loaded: 31 tracks.`);
  document.body.dataset.archive = 'loaded';
  for (const listener of listeners) listener();
  const taken = page.archive;
  const answer = await silentCheck();
  if (answer.silent && page.archive === taken) {
    status(`warning: ${file.name} holds only silence where the tracks lie: probably not the game's music`, 'warning');
  }
}

// The archive input and dropping anywhere; `cancelRun()` ends a run under way first.
export function wireArchive(cancelRun) {
  const given = (files) => {
    if (files && files.length > 0) take(files[0], cancelRun).catch(fail);
  };
  $('#archive').addEventListener('change', (event) => given(event.target.files));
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
    given(event.dataTransfer.files);
  });
}
