// The options: the form's fields (the format settings' made from the
// format table), read as one frozen snapshot, checked by the core in the
// window's own instance, and planned once per change; each refusal shown
// beside its field.
import { page, $, status } from './page.js';
import * as engine from './engine.js';
import { REQUESTS } from './protocol.js';
import { settingLabel, formatName, describe, fieldOf, refusalWords, fieldName } from './words.js';

const listeners = [];
let lastKey = null;

// `listener()` after each change of the options, once they are checked and planned.
export function onChange(listener) {
  listeners.push(listener);
}

function element(tag, fields = {}) {
  return Object.assign(document.createElement(tag), fields);
}

export function buildFormatFields() {
  const select = $('#format');
  for (const format of page.formats) select.append(element('option', { value: format.name, textContent: formatName(format) }));
  const box = $('#settings');
  for (const format of page.formats) {
    for (const setting of format.settings) {
      const id = `setting-${format.name}-${setting.option}`;
      const field = element('div', { className: 'field' });
      field.dataset.format = format.name;
      let input;
      if (setting.values.length > 0) {
        input = element('select');
        input.append(element('option', { value: '', textContent: 'not given' }));
        for (const value of setting.values) input.append(element('option', { value: String(value), textContent: String(value) }));
      } else {
        input = element('input', { type: 'number', min: String(setting.min), max: String(setting.max), step: '1', inputMode: 'numeric' });
        input.placeholder = setting.fallback > -2147483648 ? `${setting.fallback}, the default` : 'not given';
      }
      input.id = id;
      input.dataset.option = setting.option;
      field.append(element('label', { htmlFor: id, textContent: settingLabel(format, setting) }), input,
        element('p', { className: 'refusal', id: `${id}-refusal` }));
      box.append(field);
    }
  }
}

function showFormatFields() {
  const name = $('#format').value;
  for (const field of document.querySelectorAll('#settings .field')) field.hidden = field.dataset.format !== name;
  const format = page.formats.find((f) => f.name === name);
  $('#format-summary').textContent = format ? format.summary.slice(formatName(format).length + 2) : '';
}

// A whole number as the core takes it: text that is none, as a number no
// check lets pass; `empty` for no text.
const INVALID = -2147483647;
function whole(text, empty) {
  if (text.trim() === '') return empty;
  return /^\s*-?\d+\s*$/.test(text) ? Math.max(INVALID, Math.min(2147483647, Number(text))) : INVALID;
}

// The form's options, as a frozen plain object that a run keeps.
export function readOptions() {
  const fadeMode = $('#fade-mode').value;
  const seconds = whole($('#fade-seconds').value, 0);
  const format = $('#format').value;
  const settings = [];
  for (const input of document.querySelectorAll(`#settings .field[data-format="${format}"] [data-option]`)) {
    if (input.value.trim() !== '') settings.push({ option: input.dataset.option, value: input.value.trim() });
  }
  const tags = [];
  for (const input of document.querySelectorAll('input[data-tag]')) {
    if (input.value !== '') tags.push({ name: input.dataset.tag, value: input.value, field: input.id });
  }
  for (const line of $('#more-tags').value.split('\n')) {
    if (line.trim() !== '') tags.push({ text: line, field: 'more-tags' });
  }
  const length = whole($('#length-seconds').value, 0);
  return Object.freeze({
    repeat: whole($('#loops').value, INVALID),
    fade: fadeMode === 'none' ? 0 : fadeMode === 'last' ? seconds : -seconds,
    pattern: Number($('#fade-curve').value),
    format,
    settings,
    loopPoints: $('#loop-points').checked,
    numbered: $('#numbered').checked,
    replaygain: $('#replaygain').checked,
    playlist: $('#playlist').checked,
    split: $('#split').checked,
    lengthSeconds: length,
    lengthFrames: length > 0 ? length * 44100 : 0,
    tags,
    cover: page.cover ? page.cover.serial : 0,
    archiveName: page.archive ? page.archive.file.name : 'music.dat',
  });
}

// The page's own checks, of what only the page asks for: the target length.
function pageRefusals(options) {
  if (options.lengthSeconds === 0 || (options.lengthSeconds >= 1 && options.lengthSeconds <= 86400)) return [];
  return [{ field: 'length-seconds', words: `${fieldName('length-seconds')}: 1 to 86400 seconds (a day)` }];
}

function showRefusals(refusals) {
  for (const refusal of document.querySelectorAll('.refusal')) refusal.textContent = '';
  for (const input of document.querySelectorAll('[aria-invalid]')) input.removeAttribute('aria-invalid');
  for (const refusal of refusals) {
    const line = document.getElementById(`${refusal.field}-refusal`);
    line.textContent = line.textContent ? `${line.textContent}; ${refusal.words}` : refusal.words;
    document.getElementById(refusal.field)?.setAttribute('aria-invalid', 'true');
  }
  if (refusals.length > 0) {
    $('#every-option').open = true;
    status(refusals.length === 1 ? 'One option is refused: see beside it.' : `${refusals.length} options are refused: see beside each.`, 'refused');
  } else if ($('#status').dataset.kind === 'refused') {
    status('');
  }
}

// Where planning the tracks in the window alone would take longer than
// this, idle workers plan some of them at once: a lossy format's bound sets
// up its encoder for every file.
const SHARE_MS = 12;
const planCost = {};  // the last planning's milliseconds a track, by format

// Every file's plan for `options`, which the window's session holds.
async function planFiles(options) {
  const tracks = page.catalogue.tracks.length;
  const idle = page.pool.idle();
  const shares = (planCost[options.format] ?? 0) * tracks > SHARE_MS ? Math.min(idle + 1, tracks) : 1;
  const bound = (k) => Math.round((k * tracks) / shares);
  const parts = [];
  for (let k = 1; k < shares; k++) parts.push(page.pool.run(REQUESTS.plan, { options, first: bound(k), end: bound(k + 1) }, {}, 'plan'));
  const began = performance.now();
  const own = engine.planTracks(page.core, 0, bound(1));
  planCost[options.format] = (performance.now() - began) / bound(1);
  // A worker stopped meanwhile (a run's cancel ends every job): its tracks here after all.
  const rest = await Promise.all(parts.map((part, k) => part.catch(() => {
    engine.applyOptions(page.core, options);
    return engine.planTracks(page.core, bound(k + 1), bound(k + 2));
  })));
  return { exact: own.exact, files: own.files.concat(...rest.map((part) => part.files)) };
}

let revision = 0;

// Checks the options with the core, shows every refusal beside its field,
// and plans every file for options that pass; then tells the listeners.
// page.planning holds it until the plans are in.
export function refresh() {
  showFormatFields();
  const options = readOptions();
  const key = JSON.stringify(options);
  if (key === lastKey) return page.planning;
  lastKey = key;
  page.planning = settle(options, ++revision);
  return page.planning;
}

async function settle(options, mine) {
  const refusals = engine.applyOptions(page.core, options)
    .map((refusal) => {
      const field = fieldOf(refusal, options);
      return { field, words: refusalWords(refusal, field, page.formats, options) };
    })
    .concat(pageRefusals(options));
  showRefusals(refusals);
  const plans = refusals.length === 0 ? await planFiles(options) : null;
  if (mine !== revision) return;  // a later change has the say
  page.options = plans ? options : null;
  page.plans = plans;
  $('#options-summary').textContent = describe(page.options, page.formats);
  for (const listener of listeners) listener();
}

// The form, the presets and the cover locked while a run keeps its options.
export function lock(locked) {
  for (const fieldset of document.querySelectorAll('#options fieldset, #presets')) fieldset.disabled = locked;
}

let coverSerial = 0;

// The cover chosen (a File), or none: read once, where it is not too large
// to be a cover at all, into the window's session and every worker's.
async function chooseCover(file) {
  const most = page.catalogue.coverBytes;
  page.cover = file ? {
    serial: ++coverSerial, name: file.name, size: file.size,
    bytes: file.size <= most ? new Uint8Array(await file.arrayBuffer()) : new Uint8Array(0),
  } : null;
  engine.setCover(page.core, page.cover);
  page.pool.setCover(page.cover);
  $('#cover-clear').hidden = !page.cover;
  if (!file) $('#cover').value = '';
  refresh();
}

export function wireOptions() {
  $('#options').addEventListener('input', refresh);
  $('#options').addEventListener('change', refresh);
  $('#options').addEventListener('submit', (event) => event.preventDefault());
  const fadeOff = () => { $('#fade-seconds').disabled = $('#fade-mode').value === 'none'; };
  $('#fade-mode').addEventListener('change', fadeOff);
  fadeOff();
  $('#cover').addEventListener('change', (event) => chooseCover(event.target.files[0] || null));
  $('#cover-clear').addEventListener('click', () => chooseCover(null));
}
