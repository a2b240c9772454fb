// The page's own words: for the format settings' fields, for the options as
// a whole, and for each refusal beside its field.

// Each format setting's field, by the option that names it; its range
// comes from the format table.
const SETTING_WORDS = {
  'flac-level': 'Compression level',
  quality: 'Quality',
  bitrate: 'Bitrate, kbit/s',
};

export function settingLabel(format, setting) {
  const word = SETTING_WORDS[setting.option] || setting.option;
  const range = setting.values.length > 0 ? '' : ` (${setting.min} to ${setting.max})`;
  const instead = format.oneSetting && format.settings.length > 1 && setting !== format.settings[0]
    ? `, in place of the ${(SETTING_WORDS[format.settings[0].option] || '').toLowerCase()}` : '';
  return `${word}${range}${instead}`;
}

// A format's name as people know it: its summary's first words.
export function formatName(format) {
  return format.summary.split(',')[0];
}

const PASSES = ['', 'once', 'twice'];

// The options in a few words, for the summary of every option.
export function describe(options, formats) {
  if (!options) return '(refused: see below)';
  const format = formats.find((f) => f.name === options.format);
  const parts = [formatName(format)];
  for (const { option, value } of options.settings) {
    const setting = format.settings.find((s) => s.option === option);
    if (setting) parts.push(`${(SETTING_WORDS[option] || option).replace(/,.*/, '').toLowerCase()} ${value}`);
  }
  if (options.split) {
    parts.push('intro and loop as two files');
  } else {
    parts.push(options.lengthFrames > 0 ? `at least ${options.lengthFrames / 44100} s`
      : `the loop ${PASSES[options.repeat] || `${options.repeat} times`}`);
    if (options.fade > 0) parts.push(`a ${options.fade}-second fade over its end`);
    if (options.fade < 0) parts.push(`then a ${-options.fade}-second fade`);
  }
  for (const [flag, words] of [['loopPoints', 'loop points'], ['replaygain', 'ReplayGain'], ['numbered', 'numbered'],
    ['playlist', 'a playlist']]) {
    if (options[flag]) parts.push(words);
  }
  if (options.tags.length > 0) parts.push(`${options.tags.length} ${options.tags.length === 1 ? 'tag' : 'tags'}`);
  return `(${parts.join(', ')})`;
}

// A field's name as its label gives it, for the words of its refusal.
export function fieldName(field) {
  const label = document.querySelector(`label[for="${field}"]`);
  return label ? label.textContent.replace(/[,(:].*$/s, '').trim() : field;
}

// ---- Refusals, from the core's records (web/loopcut_web.cpp's lc_refusals)

// The field of each setting the core names; an encoder setting's is the
// format's own, and a tag's the one it came from.
const FIELDS = {
  repeat: 'loops', fade: 'fade-seconds', fade_pattern: 'fade-curve', format: 'format', cover: 'cover',
  replaygain: 'replaygain', loop_points: 'loop-points', split: 'split', length: 'length-seconds',
};

export function fieldOf(refusal, options) {
  if (refusal.setting === 'tag') return refusal.field || 'more-tags';
  return FIELDS[refusal.setting] || `setting-${options.format}-${refusal.setting}`;
}

// What a format of the table is called, by its name.
const named = (formats, name) => formatName(formats.find((format) => format.name === name));

// Whether a format takes the setting a refusal names.
function takes(format, setting) {
  switch (setting) {
    case 'cover': return format.holdsCover;
    case 'replaygain': return format.loudness;
    case 'loop_points': return format.marksLoop;
    default: return format.settings.some((s) => s.option === setting);
  }
}

// "a, b or c"
function listed(words, last) {
  return words.length > 1 ? `${words.slice(0, -1).join(', ')} ${last} ${words.at(-1)}` : words.join('');
}

// What gives the value of a tag that loopcut writes itself, in the page's terms.
const OWN_SOURCES = { '--loop-points': 'the loop points', '--replaygain': 'ReplayGain', '--cover': 'the cover' };

// The page's words for each code of the core's refusals, after the field's
// name: "Loop passes: 1 to 10".
const WORDS = {
  out_of_range: (r) => `${r.least} to ${r.most}`,
  not_listed: (r) => listed(r.listed.map(String), 'or'),
  not_for_format: (r, formats) => `not in ${named(formats, r.format)} files, only in ${
    listed(formats.filter((format) => takes(format, r.setting)).map(formatName), 'and')} files`,
  one_at_a_time: (r, formats, options) => `not with the ${fieldName(fieldOf({ setting: r.other }, options)).toLowerCase()} as well: ${named(formats, r.format)} takes one of the two`,
  not_with: (r, formats, options) => (r.other === 'fade' ? 'a track in two files has no fade-out: choose none'
    : `not with the ${fieldName(fieldOf({ setting: r.other }, options)).toLowerCase()} as well`),
  own_tag: (r) => `${r.name} is loopcut's own, from ${OWN_SOURCES[r.detail] || r.detail}`,
  tag_of_option: (r) => `${r.name} has a field of its own, ${fieldName(`tag-${r.detail}`)}`,
  tag_not_held: (r, formats) => `${named(formats, r.format)} files cannot hold ${r.name}`,
  value_not_held: (r, formats) => `${named(formats, r.format)}'s encoder refuses ${r.detail || 'this text'}`,
  not_key_value: (r) => `“${r.name}” is no NAME=text line`,
  not_utf8: () => 'not Unicode text (a lone surrogate, say)',
  unknown_format: (r) => `no format is called ${r.name}`,
  format_left_out: (r) => `this page was built without ${r.detail}`,
  cover_too_large: (r) => `${r.value.toLocaleString('en')} bytes, more than the ${r.most.toLocaleString('en')} a cover may hold`,
  cover_not_picture: () => 'not a PNG or JPEG picture',
  cover_damaged: (r) => r.detail,
};

// A refusal in the page's words, beside its field.
export function refusalWords(refusal, field, formats, options) {
  const words = WORDS[refusal.code];
  return `${fieldName(field)}: ${words ? words(refusal, formats, options) : refusal.text}`;
}
