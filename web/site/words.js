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

// ---- Refusals

// Until the core tells which setting a refusal concerns: the field its
// message is about. (Interim: the core's structured refusals replace it.)
export function interimField(refusal, options) {
  if (refusal.field) return refusal.field;
  const message = refusal.message;
  if (/^tag \S+ is /.test(message)) return 'more-tags';
  const tagged = message.match(/cannot hold the tag (\S+)/);
  if (tagged) return options.tags.find((t) => t.name === tagged[1].replace(/:$/, ''))?.field || 'more-tags';
  if (/--cover|as the cover:/.test(message)) return 'cover';
  if (/^repeat/.test(message)) return 'loops';
  if (/^fade pattern/.test(message)) return 'fade-curve';
  if (/^fade/.test(message)) return 'fade-seconds';
  if (/--replaygain/.test(message)) return 'replaygain';
  if (/--loop-points/.test(message)) return 'loop-points';
  if (/--split/.test(message)) return 'split';
  const setting = message.match(/^option --(\S+)|^(flac level|quality|bitrate)|options --(\S+)/);
  if (setting) {
    const option = (setting[1] || setting[3] || setting[2]).replace(' ', '-');
    const input = document.querySelector(`#settings .field[data-format="${options.format}"] [data-option="${option}"]`);
    if (input) return input.id;
  }
  return 'format';
}

// The page's words for a refusal, beside its field. (Interim: the core's line.)
export function refusalWords(refusal) {
  if (refusal.notText) return `${fieldName(refusal.field)}: not Unicode text (a lone surrogate)`;
  return refusal.message.trim();
}
