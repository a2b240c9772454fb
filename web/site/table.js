// The table of tracks: a row for each, with its intro and loop, and for the
// options chosen its files' length and size (as the command line's listing
// gives them), its Play and Download buttons, and its progress in a run;
// the selection and its totals.
import { page, $ } from './page.js';
import { duration, sizeText, megabytes, bytesText } from './numbers.js';

const handlers = { play: null, download: null, change: null };

const rowOf = (index) => document.querySelector(`#tracks [data-track="${index + 1}"]`);

// The table's rows; `play(index)` and `download(index)` for their buttons,
// `change()` after the selection changes.
export function buildTable({ play, download, change }) {
  Object.assign(handlers, { play, download, change });
  const body = $('#tracks tbody');
  for (const track of page.catalogue.tracks) {
    const row = document.createElement('tr');
    row.dataset.track = String(track.number);
    row.innerHTML = `<td class="pick-cell"><input type="checkbox" class="pick"></td>
      <td class="number">${track.number}</td><td class="name"></td>
      <td class="time intro">${duration(track.introFrames)}</td><td class="time loop">${duration(track.loopFrames)}</td>
      <td class="time file-length"></td><td class="size"></td>
      <td class="actions"><button type="button" data-action="play" disabled>Play</button>
      <button type="button" data-action="download" class="quiet" disabled>Download</button>
      <progress class="track-progress" max="1" value="0"></progress></td>`;
    row.querySelector('.name').textContent = track.title;
    const label = (what) => `${what} track ${track.number}, ${track.title}`;
    row.querySelector('.pick').setAttribute('aria-label', label('Select'));
    row.querySelector('[data-action="play"]').setAttribute('aria-label', label('Play'));
    row.querySelector('[data-action="download"]').setAttribute('aria-label', label('Download'));
    row.querySelector('.track-progress').setAttribute('aria-label', label('Progress of'));
    const pick = row.querySelector('.pick');
    pick.addEventListener('change', () => {
      if (pick.checked) page.selected.add(track.index); else page.selected.delete(track.index);
      handlers.change();
    });
    row.querySelector('[data-action="play"]').addEventListener('click', () => handlers.play(track.index));
    row.querySelector('[data-action="download"]').addEventListener('click', () => handlers.download(track.index));
    body.append(row);
  }
}

export function selectAll(on) {
  page.selected.clear();
  for (const track of page.catalogue.tracks) {
    rowOf(track.index).querySelector('.pick').checked = on;
    if (on) page.selected.add(track.index);
  }
  handlers.change();
}

// The files of each track, from the plans of every file.
export function filesByTrack(plans) {
  const byTrack = page.catalogue.tracks.map(() => []);
  for (const file of plans ? plans.files : []) byTrack[file.index].push(file);
  return byTrack;
}

// `node[field] = value`, where it is not so already: a keystroke redraws
// only what it changed.
function put(node, field, value) {
  if (node[field] !== value) node[field] = value;
}

// Each row's files and buttons for the options and the run as they stand,
// and the selection's totals.
export function updateTable() {
  const plans = page.plans;
  const byTrack = filesByTrack(plans);
  const exact = plans ? plans.exact : true;
  const totals = { frames: 0, size: 0, estimate: 0, files: 0 };
  const canMake = plans !== null && page.archive !== null && page.run === null;
  for (const track of page.catalogue.tracks) {
    const row = rowOf(track.index);
    const files = byTrack[track.index];
    const sum = (field) => files.reduce((total, file) => total + file[field], 0);
    const [frames, bytes, estimate] = [sum('frames'), sum('size'), sum('estimate')];
    const size = row.querySelector('.size');
    put(row.querySelector('.file-length'), 'textContent', files.length ? files.map((file) => duration(file.frames)).join(' + ') : '');
    put(size, 'textContent', files.length ? sizeText(exact, estimate, bytes, megabytes) : '');
    put(size.dataset, 'bytes', files.length ? String(bytes) : '');
    put(size.dataset, 'estimate', files.length ? String(estimate) : '');
    put(size, 'title', files.length ? sizeText(exact, estimate, bytes, bytesText) : '');
    put(row, 'title', files.map((file) => file.name).join(', '));
    const selected = page.selected.has(track.index);
    if (selected) {
      totals.frames += frames;
      totals.size += bytes;
      totals.estimate += estimate;
      totals.files += files.length;
    }
    put(row.querySelector('[data-action="download"]'), 'disabled', !canMake);
    put(row.querySelector('[data-action="play"]'), 'disabled', page.archive === null);
    row.classList.toggle('selected', selected);
  }
  const count = page.selected.size;
  $('#totals').textContent = count === 0 ? 'none selected' : !plans ? `${count} selected`
    : `${count} selected: ${duration(totals.frames)}, ${sizeText(exact, totals.estimate, totals.size, megabytes)}`
      + (totals.files !== count ? `, ${totals.files} files` : '');
}

// The row of the track playing, marked, its button saying Stop.
export function markPlaying(index) {
  for (const row of document.querySelectorAll('#tracks tr.playing')) {
    row.classList.remove('playing');
    row.removeAttribute('aria-current');
    const button = row.querySelector('[data-action="play"]');
    button.textContent = 'Play';
    button.setAttribute('aria-pressed', 'false');
  }
  if (index === null) return;
  const row = rowOf(index);
  row.classList.add('playing');
  row.setAttribute('aria-current', 'true');
  const button = row.querySelector('[data-action="play"]');
  button.textContent = 'Stop';
  button.setAttribute('aria-pressed', 'true');
}

// A row's progress bar in a run: shown at `value` (0 to 1), or hidden with null.
export function showProgress(index, value) {
  const bar = rowOf(index).querySelector('.track-progress');
  bar.classList.toggle('shown', value !== null);
  bar.value = value ?? 0;
}
