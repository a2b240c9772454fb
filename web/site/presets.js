// "What kind of files": a few plain choices, each of which sets the options
// its words name and puts every other one (but the tags and the cover) back
// to its default; the options stay there under them, and the choice that
// they match, if any, stays marked.
import { $ } from './page.js';
import { refresh, onChange } from './options.js';

// Each field a preset sets, by its id: a text or a checkbox's state. What a
// preset does not name takes DEFAULTS'.
const DEFAULTS = {
  loops: '2', 'fade-mode': 'none', 'fade-seconds': '10', 'fade-curve': '0', format: 'wav',
  'loop-points': false, numbered: false, replaygain: false, playlist: false, split: false, 'length-seconds': '',
};

const PRESETS = [
  { id: 'library', title: 'A music library',
    words: 'FLAC with ReplayGain, numbered names and a playlist; the loop twice, then a 10-second fade-out',
    fields: { format: 'flac', replaygain: true, numbered: true, playlist: true, 'fade-mode': 'tail' } },
  { id: 'phone', title: 'A phone',
    words: 'MP3 at quality V2; the loop twice, then a 10-second fade-out',
    fields: { format: 'mp3', 'setting-mp3-quality': '2', 'fade-mode': 'tail' } },
  { id: 'engine', title: 'A game engine',
    words: 'Ogg Vorbis with the loop points as tags; one pass, no fade',
    fields: { format: 'ogg', loops: '1', 'loop-points': true } },
  { id: 'engine-split', title: 'A game engine, intro and loop apart',
    words: 'Ogg Vorbis, each track as two files, its intro and its loop, with the loop points as tags',
    fields: { format: 'ogg', loops: '1', split: true, 'loop-points': true } },
  { id: 'samples', title: 'The archive\'s own samples',
    words: 'WAV, the samples as they are; one pass, no fade',
    fields: { format: 'wav', loops: '1' } },
];

// Every field of a preset, the format settings' included (none given but its own).
function fieldsOf(preset) {
  const fields = { ...DEFAULTS };
  for (const input of document.querySelectorAll('#settings [data-option]')) fields[input.id] = '';
  return Object.assign(fields, preset.fields);
}

const valueOf = (node) => (node.type === 'checkbox' ? node.checked : node.value);

function apply(preset) {
  for (const [id, value] of Object.entries(fieldsOf(preset))) {
    const node = document.getElementById(id);
    if (node.type === 'checkbox') node.checked = value; else node.value = value;
  }
  $('#fade-mode').dispatchEvent(new Event('change'));
  refresh();
}

function markMatching() {
  for (const preset of PRESETS) {
    const matches = Object.entries(fieldsOf(preset)).every(([id, value]) => valueOf(document.getElementById(id)) === value);
    document.getElementById(`preset-${preset.id}`).checked = matches;
  }
}

export function buildPresets() {
  const box = $('#presets');
  for (const preset of PRESETS) {
    const label = document.createElement('label');
    label.className = 'preset';
    label.innerHTML = '<input type="radio" name="preset"><span><strong></strong> <span class="words"></span></span>';
    const input = label.querySelector('input');
    input.id = `preset-${preset.id}`;
    input.value = preset.id;
    label.querySelector('strong').textContent = preset.title;
    label.querySelector('.words').textContent = preset.words;
    input.addEventListener('change', () => apply(preset));
    box.append(label);
  }
  onChange(markMatching);
}
