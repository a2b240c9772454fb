// The checks that the served site's tests (page.test.mjs) and the one-file
// page's (one_file.test.mjs) make alike, on a page that has the archive:
// the native build run as a real process for every expectation, the
// options set as a person sets them, and the table, the preview's loop, the
// WAV files and a ZIP each compared with what the native build makes.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { readFileSync, readdirSync, rmSync, openSync, closeSync, readSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import * as site from './support.mjs';

// Where the browser tests keep their screenshots.
export const ARTIFACTS = process.env.LOOPCUT_WEB_ARTIFACTS || join(site.ROOT, 'build/web/test-artifacts');

// A screenshot of the page as it stands, `name`.png among the artifacts.
export async function shot(page, name, fullPage = false) {
  mkdirSync(ARTIFACTS, { recursive: true });
  await page.screenshot({ path: join(ARTIFACTS, `${name}.png`), fullPage });
}

// The native build, run in (and writing into) the scratch folder `work`.
export function nativeRuns(work) {
  const native = (args, cwd = work) => {
    const result = spawnSync(site.NATIVE, args, { cwd, encoding: 'utf8' });
    return { status: result.status, out: result.stdout };
  };
  // The native build's file of `args` (one track), written into a folder of its own.
  const nativeFile = (label, args, format = 'wav') => {
    const dir = join(work, `native-${label}`);
    rmSync(dir, { recursive: true, force: true });
    const result = native(['-a', site.ARCHIVE, '-o', dir, '-q', ...args]);
    assert.equal(result.status, 0, `native loopcut ${args.join(' ')}: ${result.out}`);
    const files = readdirSync(dir).filter((name) => name.endsWith(`.${format}`));
    assert.equal(files.length, 1);
    return { name: files[0], path: join(dir, files[0]) };
  };
  return { work, native, nativeFile };
}

export function run(program, args) {
  const result = spawnSync(program, args, { encoding: 'buffer', maxBuffer: 1 << 30 });
  assert.equal(result.status, 0, `${program} ${args.join(' ')}: ${result.stderr}`);
  return result.stdout;
}

// Sets the page's options as a person would, field by field.
export async function setOptions(page, { loops = '2', fade = 'none', seconds = '10', curve = '0', format = 'wav',
  settings = {}, checks = {}, tags = {}, more = '' } = {}) {
  await page.evaluate((o) => {
    const set = (selector, value) => {
      const node = document.querySelector(selector);
      if (node.type === 'checkbox') node.checked = value; else node.value = value;
      node.dispatchEvent(new Event('input', { bubbles: true }));
      node.dispatchEvent(new Event('change', { bubbles: true }));
    };
    set('select#format', o.format);
    set('input#loops', o.loops);
    set('#fade-mode', o.fade);
    set('#fade-seconds', o.seconds);
    set('#fade-curve', o.curve);
    for (const input of document.querySelectorAll('#settings [data-option]')) set(`#${input.id}`, '');
    for (const [option, value] of Object.entries(o.settings)) set(`#setting-${o.format}-${option}`, value);
    for (const id of ['loop-points', 'numbered', 'replaygain', 'playlist', 'split']) set(`#${id}`, Boolean(o.checks[id]));
    for (const input of document.querySelectorAll('input[data-tag]')) set(`#${input.id}`, o.tags[input.id] ?? '');
    set('#more-tags', o.more);
  }, { loops, fade, seconds, curve, format, settings, checks, tags, more });
  // Once the table follows them.
  await page.evaluate(() => window.loopcutTest.settled());
}

// Gives an opened page (site.openSite) the archive at `path`, and waits until it has read it.
export async function loadArchive(page, path = site.ARCHIVE) {
  await site.giveArchive(page, path);
  await page.waitForFunction(() => document.body.dataset.archive === 'loaded', { timeout: 30000 });
}

// Every request the page made is one of `prefixes` (its own origin, or the
// file it is), a blob: or a data: URL.
export function assertRequestsWithin(seen, prefixes) {
  const foreign = seen.requests.filter((url) => ![...prefixes, 'blob:', 'data:'].some((prefix) => url.startsWith(prefix)));
  assert.deepEqual(foreign, [], 'requests that left the page');
}

export async function downloadTrack(opened, number) {
  const { page, incoming } = opened;
  const next = incoming.next();
  await site.press(page, `[data-track="${number}"] [data-action="download"]`);
  const file = await next;
  assert.equal(file.state, 'completed');
  return file;
}

// The table against the native listing, for WAV, FLAC and Ogg Vorbis; then
// the totals of a selection.
export async function checkTable(page, { native }) {
  const cases = [
    { format: 'wav', options: { loops: '3', fade: 'tail', seconds: '10', format: 'wav' }, args: ['3', 'F10'] },
    { format: 'flac', options: { loops: '1', fade: 'last', seconds: '5', format: 'flac' }, args: ['1', 'f5', '--format=flac'] },
    { format: 'ogg', options: { loops: '2', format: 'ogg', settings: { quality: '3' } }, args: ['2', '--format=ogg', '--quality=3'] },
  ];
  for (const { format, options, args } of cases) {
    await setOptions(page, options);
    const rows = await page.$$eval('#tracks tbody tr', (trs) => trs.map((tr) => ({
      track: tr.dataset.track, cells: [...tr.querySelectorAll('td')].map((td) => td.textContent.trim()),
      bytes: tr.querySelector('.size').dataset.bytes, estimate: tr.querySelector('.size').dataset.estimate,
    })));
    assert.equal(rows.length, 31);
    const lines = native(['--list', ...args]).out.split('\n');
    // An estimate ("about") stands before the bound where the format makes one.
    const estimated = /\babout\b/.test(lines[0]);
    const listing = lines.filter((line) => /^\s+\d+\s/.test(line));
    assert.equal(listing.length, 31);
    listing.forEach((line, i) => {
      const fields = line.trim().split(/\s+/);
      const [number, intro, loop, length] = fields;
      const about = fields[4];  // the estimate, or the size where there is none
      const bytes = estimated ? fields[5] : fields[4];
      const name = fields.slice(estimated ? 6 : 5);
      const row = rows[i];
      assert.equal(row.track, number);
      assert.deepEqual([row.cells[1], row.cells[3], row.cells[4], row.cells[5]], [number, intro, loop, length]);
      assert.equal(row.bytes, bytes, `track ${number}'s size`);
      assert.equal(row.estimate, about, `track ${number}'s estimate`);
      assert.equal(row.cells[6].startsWith(estimated ? 'about' : 'at most'), format !== 'wav');
      assert.equal(row.cells[6].includes('at most'), format !== 'wav');
      const title = name.join(' ').replace(/\.(wav|flac|ogg)$/, '');
      assert.equal(row.cells[2], title);
    });
  }
  // Select all, none, any: the totals follow.
  await page.click('#select-all');
  assert.match(await page.$eval('#totals', (n) => n.textContent), /^31 selected/);
  await page.click('#select-none');
  assert.equal(await page.$eval('#totals', (n) => n.textContent), 'none selected');
  await site.press(page, '[data-track="4"] .pick');
  await site.press(page, '[data-track="9"] .pick');
  assert.match(await page.$eval('#totals', (n) => n.textContent), /^2 selected/);
}

// Each track's WAV file, one download each, byte for byte the native build's:
// faded, with a tail, looped ten times, with loop points and tags, with
// ReplayGain (the album of a download: it and the tracks selected, none here).
export async function checkWavFiles(opened, { nativeFile }) {
  await site.press(opened.page, '#select-none');
  const cases = [
    { number: 2, options: { loops: '1', fade: 'last', seconds: '5', curve: '0' }, args: ['T2', '1', 'f5', 'P0'] },
    { number: 9, options: { loops: '2', fade: 'tail', seconds: '30', curve: '1' }, args: ['T9', '2', 'F30', 'P1'] },
    { number: 31, options: { loops: '10', fade: 'none' }, args: ['T31', '10'] },
    { number: 5, options: { loops: '1', fade: 'tail', seconds: '12', curve: '3', checks: { 'loop-points': true, numbered: true },
      tags: { 'tag-album': 'Album Ö', 'tag-artist': 'Artist' } },
    args: ['T5', '1', 'F12', 'P3', '--loop-points', '--numbered', '--album=Album Ö', '--artist=Artist'] },
    // ReplayGain in WAV's id3 chunk: the measured values laid over the file that its unfaded audio is slices of.
    { number: 7, options: { loops: '1', fade: 'last', seconds: '6', curve: '2', checks: { replaygain: true } },
      args: ['T7', '1', 'f6', 'P2', '--replaygain'] },
  ];
  for (const c of cases) {
    await setOptions(opened.page, c.options);
    const file = await downloadTrack(opened, c.number);
    const expected = nativeFile(`wav-${c.number}`, c.args);
    assert.equal(file.name, expected.name);
    assert.ok(readFileSync(file.path).equals(readFileSync(expected.path)), `${c.args.join(' ')}: bytes differ`);
  }
}

// Tracks 1, 20 and 21 as one ZIP download: stored entries, the native
// build's names and bytes, and the playlist of the three.
export async function checkZipOfThree(opened, { work, native }) {
  const { page, incoming } = opened;
  await setOptions(page, { loops: '1', fade: 'last', seconds: '3', curve: '1', checks: { numbered: true, playlist: true },
    tags: { 'tag-album': 'Game: OST?' } });
  await page.select('#save-mode', 'zip');
  await page.click('#select-none');
  for (const n of [1, 20, 21]) await site.press(page, `[data-track="${n}"] .pick`);
  const next = incoming.next();
  await page.click('#download-all');
  const zip = await next;
  assert.equal(zip.state, 'completed');
  assert.equal(zip.name, 'Game_ OST_.zip');
  const dir = join(work, 'native-zip');
  rmSync(dir, { recursive: true, force: true });
  for (const t of ['T1', 'T20', 'T21']) {
    assert.equal(native(['-a', site.ARCHIVE, '-o', dir, '-q', t, '1', 'f3', 'P1', '--numbered', '--album=Game: OST?']).status, 0);
  }
  // The playlist of the three: the native build writes it for a run of consecutive tracks, so it is made from theirs.
  const entries = JSON.parse(run('python3', ['-c', `
import json, sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
assert z.testzip() is None
print(json.dumps([[i.filename, i.compress_type, i.file_size] for i in z.infolist()]))
`, zip.path]).toString());
  const names = readdirSync(dir).sort();
  assert.deepEqual(entries.map((e) => e[0]), [...names, 'Game_ OST_.m3u8']);
  for (const [, method] of entries) assert.equal(method, 0, 'stored');
  const extracted = join(work, 'zip-out');
  rmSync(extracted, { recursive: true, force: true });
  run('python3', ['-m', 'zipfile', '-e', zip.path, extracted]);
  for (const name of names) {
    assert.ok(readFileSync(join(extracted, name)).equals(readFileSync(join(dir, name))), `${name} differs`);
  }
  const playlist = readFileSync(join(extracted, 'Game_ OST_.m3u8'), 'utf8').split('\n');
  assert.equal(playlist[0], '#EXTM3U');
  assert.deepEqual(playlist.filter((line) => line && !line.startsWith('#')), names);
}

function readInto(fd, buffer, position) {
  let done = 0;
  while (done < buffer.length) done += readSync(fd, buffer, done, buffer.length - done, position + done);
}

// The track's offsets from the catalogue's source: its start, loop start and end.
function trackOffsets(number) {
  return JSON.parse(run('python3', ['-c', `
import re, sys
text = open(sys.argv[1]).read()
rows = re.findall(r'\\{(\\d+), (\\d+), (\\d+)\\}', text.split('STORED_TRACK_TABLE')[1])
start, intro, loop = map(int, rows[int(sys.argv[2]) - 1])
print([start, start + intro, start + intro + loop])
`, join(site.ROOT, 'src/catalogue/track_table.h'), String(number)]).toString());
}

// Each track of `numbers` played, then its preview rendered in an
// OfflineAudioContext across its loop end, by the page's own loop source:
// the loop's last 1000 frames, then its first 2000 again, exactly the
// archive's frames.
export async function checkPreviewLoop(page, numbers) {
  const archive = openSync(site.ARCHIVE, 'r');
  try {
    for (const number of numbers) {
      await site.press(page, `[data-track="${number}"] [data-action="play"]`);
      await page.waitForFunction((n) => document.body.dataset.playing === 'true' && document.querySelector('#waveform').dataset.showing === String(n), { timeout: 20000 }, number);
      await page.click('#play-toggle');
      const rendered = await page.evaluate(async () => {
        const { loopSource, frameTime } = window.loopcutTest.preview;
        const sound = window.loopcutTest.sound();
        const context = new OfflineAudioContext(2, 3000, 44100);
        const source = loopSource(context, sound.buffer, sound.loopStartFrame);
        source.connect(context.destination);
        source.start(0, frameTime(sound.frames - 1000));
        const buffer = await context.startRendering();
        return { left: [...buffer.getChannelData(0)], right: [...buffer.getChannelData(1)], frames: sound.frames, loopStartFrame: sound.loopStartFrame };
      });
      const [start, loopStart, loopEnd] = trackOffsets(number);
      assert.equal(rendered.frames, (loopEnd - start) / 4);
      assert.equal(rendered.loopStartFrame, (loopStart - start) / 4);
      const tail = Buffer.alloc(1000 * 4);
      const head = Buffer.alloc(2000 * 4);
      readInto(archive, tail, loopEnd - 4000);
      readInto(archive, head, loopStart);
      const bytes = Buffer.concat([tail, head]);
      for (let f = 0; f < 3000; f++) {
        const left = Math.fround(bytes.readInt16LE(4 * f) / 32768);
        const right = Math.fround(bytes.readInt16LE(4 * f + 2) / 32768);
        assert.equal(rendered.left[f], left, `track ${number}, frame ${f} of the render, left`);
        assert.equal(rendered.right[f], right, `track ${number}, frame ${f} of the render, right`);
      }
    }
  } finally {
    closeSync(archive);
  }
}

// Track 9 heard as its file would sound, two passes and a 10-second tail,
// rendered by the page's own schedule in an OfflineAudioContext from just
// before the end of its first pass, from just before its fade, and up to
// its end: exactly the native WAV file's frames there.
export async function checkFilePreview(page, { nativeFile }) {
  await setOptions(page, { loops: '2', fade: 'tail', seconds: '10', curve: '1' });
  await page.select('#preview-mode', 'file');
  await site.press(page, '[data-track="9"] [data-action="play"]');
  await page.waitForFunction(() => document.body.dataset.playing === 'true' && window.loopcutTest.sound()?.track.number === 9
    && window.loopcutTest.sound().fade !== null, { timeout: 30000 });
  await page.click('#play-toggle');
  const wav = readFileSync(nativeFile('preview', ['T9', '2', 'F10', 'P1']).path);
  const frames = (wav.length - 44) / 4;
  const [start, , loopEnd] = trackOffsets(9);
  const passEnd = (loopEnd - start) / 4;
  const fadeFrom = frames - 10 * 44100;
  const spans = [[passEnd - 1000, 3000], [fadeFrom - 1500, 3000], [frames - 2000, 2000]];
  const heard = await page.evaluate(async (spans) => {
    const { schedule } = window.loopcutTest.preview;
    const sound = window.loopcutTest.sound();
    const out = [];
    for (const [from, n] of spans) {
      const context = new OfflineAudioContext(2, 44100, 44100);
      const { startFrame } = schedule(context, sound, from);
      const buffer = await context.startRendering();
      out.push([0, 1].map((c) => [...buffer.getChannelData(c).subarray(startFrame, startFrame + n + 100)]));
    }
    return { frames: sound.frames, looping: sound.looping, out };
  }, spans);
  assert.equal(heard.frames, frames);
  assert.equal(heard.looping, false);
  spans.forEach(([from, n], s) => {
    for (let f = 0; f < n; f++) {
      for (const c of [0, 1]) {
        assert.equal(heard.out[s][c][f], Math.fround(wav.readInt16LE(44 + 4 * (from + f) + 2 * c) / 32768),
          `the file's frame ${from + f}, channel ${c}`);
      }
    }
  });
  // And after the file's end, nothing.
  assert.deepEqual(heard.out[2][0].slice(2000), new Array(100).fill(0));
  await page.select('#preview-mode', 'loop');
}

// After loading: every track selected, the first row in sight (clear of
// the player at the bottom); at a phone's width, every row's Play and
// Download inside the screen and the page no wider than it.
export async function checkLayout(page, width) {
  const seen = await page.evaluate(() => {
    const row = document.querySelector('[data-track="1"]').getBoundingClientRect();
    const dock = document.querySelector('#dock').getBoundingClientRect();
    const buttons = [...document.querySelectorAll('#tracks [data-action]')].map((button) => {
      const box = button.getBoundingClientRect();
      return [button.closest('tr').dataset.track, button.dataset.action, box.left, box.right, box.width];
    });
    return { top: row.top, bottom: row.bottom, dock: dock.top, picks: [...document.querySelectorAll('.pick')].filter((p) => p.checked).length,
      totals: document.querySelector('#totals').textContent, buttons, view: document.documentElement.clientWidth, width: innerWidth,
      page: document.documentElement.scrollWidth };
  });
  assert.ok(seen.top >= 0 && seen.bottom <= seen.dock, `the first row (${seen.top} to ${seen.bottom} px) in sight above ${seen.dock} px`);
  assert.equal(seen.picks, 31);
  assert.match(seen.totals, /^31 selected/);
  assert.ok(seen.page <= seen.view, `the page is ${seen.page} px wide in ${seen.view} px`);
  assert.equal(seen.width, width);
  assert.equal(seen.buttons.length, 62);
  for (const [track, action, left, right, size] of seen.buttons) {
    assert.ok(size > 0 && left >= 0 && right <= seen.view, `track ${track}'s ${action}: ${left} to ${right} px of ${seen.view}`);
  }
}

// The table's rows against `loopcut --list=json` for `args`: each track's
// files' names, sizes, estimates and lengths.
export async function checkListing(page, native, args, what) {
  const listing = JSON.parse(native(['--list=json', ...args]).out);
  const rows = await page.$$eval('#tracks tbody tr', (trs) => trs.map((tr) => ({
    names: tr.title, bytes: Number(tr.querySelector('.size').dataset.bytes), estimate: Number(tr.querySelector('.size').dataset.estimate),
    length: tr.querySelector('.file-length').textContent })));
  for (let n = 1; n <= 31; n++) {
    const files = listing.files.filter((file) => file.number === n);
    const row = rows[n - 1];
    assert.equal(row.names, files.map((file) => file.file).join(', '), `${what}: track ${n}'s files`);
    assert.equal(row.bytes, files.reduce((sum, file) => sum + file.bytes, 0), `${what}: track ${n}'s size`);
    assert.equal(row.estimate, files.reduce((sum, file) => sum + file.estimated_bytes, 0), `${what}: track ${n}'s estimate`);
    assert.equal(row.length.split(' + ').length, files.length, `${what}: track ${n}'s lengths`);
  }
}

// Each choice of "What kind of files": the words it shows, and the options
// they promise, as the native build lists them and as the form's boxes hold them.
export async function checkPresets(page, { native }) {
  const presets = [
    { id: 'library', words: /^A music library FLAC with ReplayGain, numbered names and a playlist; the loop twice, then a 10-second fade-out$/,
      args: ['--format=flac', '--replaygain', '--numbered', '2', 'F10'], checks: { replaygain: true, numbered: true, playlist: true } },
    { id: 'phone', words: /^A phone MP3 at quality V2; the loop twice, then a 10-second fade-out$/, args: ['--format=mp3', '--quality=2', '2', 'F10'] },
    { id: 'engine', words: /^A game engine Ogg Vorbis with the loop points as tags; one pass, no fade$/,
      args: ['--format=ogg', '--loop-points', '1'], checks: { 'loop-points': true } },
    { id: 'engine-split', words: /^A game engine, intro and loop apart Ogg Vorbis, each track as two files, its intro and its loop, with the loop points as tags$/,
      args: ['--format=ogg', '--split', '--loop-points'], checks: { split: true, 'loop-points': true } },
    { id: 'samples', words: /^The archive's own samples WAV, the samples as they are; one pass, no fade$/, args: ['1'] },
  ];
  // From options of another kind altogether, each time.
  await setOptions(page, { loops: '3', fade: 'last', seconds: '5', format: 'opus', settings: { bitrate: '64' },
    checks: { 'loop-points': true, numbered: true, replaygain: true, playlist: true } });
  for (const preset of presets) {
    await site.press(page, `label:has(#preset-${preset.id})`);
    await page.waitForFunction(() => document.querySelector('#download-all').disabled === false, { timeout: 10000 });
    assert.match(await page.$eval(`label:has(#preset-${preset.id})`, (n) => n.textContent.replace(/\s+/g, ' ').trim()), preset.words);
    await checkListing(page, native, preset.args, preset.id);
    const boxes = await page.evaluate(() => Object.fromEntries(['loop-points', 'numbered', 'replaygain', 'playlist', 'split']
      .map((id) => [id, document.getElementById(id).checked])));
    for (const [id, on] of Object.entries(boxes)) assert.equal(on, Boolean(preset.checks?.[id]), `${preset.id}: ${id}`);
    assert.equal(await page.$eval(`#preset-${preset.id}`, (n) => n.checked), true);
  }
  // A change by hand is no preset's.
  await setOptions(page, { loops: '4' });
  assert.equal(await page.$$eval('input[name="preset"]:checked', (nodes) => nodes.length), 0);
}

// A ZIP of tracks 1 to 4 with a playlist, whose options are changed while
// it runs (the format, numbered names, 2000 passes, a tag): it holds the
// files of the options it began with, and its playlist names exactly them,
// as the native build's playlist of the same run.
export async function checkRunKeepsItsOptions(opened, { work, native }) {
  const { page, incoming } = opened;
  // ReplayGain, which measures them all first: time for the changes.
  await setOptions(page, { loops: '2', fade: 'tail', seconds: '8', checks: { playlist: true, replaygain: true }, tags: { 'tag-album': 'Kept' } });
  await page.select('#save-mode', 'zip');
  await site.press(page, '#select-none');
  for (const n of [1, 2, 3, 4]) await site.press(page, `[data-track="${n}"] .pick`);
  const next = incoming.next();
  await site.press(page, '#download-all');
  await page.waitForFunction(() => document.body.dataset.run === 'busy');
  assert.equal(await page.$eval('#options fieldset', (n) => n.disabled), true, 'the form is locked during the run');
  await setOptions(page, { loops: '2000', fade: 'tail', seconds: '3', format: 'flac', checks: { numbered: true, playlist: true },
    tags: { 'tag-album': 'Changed' } });
  assert.equal(await page.$eval('body', (n) => n.dataset.run), 'busy', 'the options changed during the run');
  const zip = await next;
  assert.equal(zip.name, 'Kept.zip');
  const dir = join(work, 'native-kept');
  rmSync(dir, { recursive: true, force: true });
  assert.equal(native(['-a', site.ARCHIVE, '-o', dir, '-q', 'T1-4', '2', 'F8', '--playlist', '--replaygain', '--album=Kept']).status, 0);
  const extracted = join(work, 'zip-kept');
  rmSync(extracted, { recursive: true, force: true });
  run('python3', ['-m', 'zipfile', '-e', zip.path, extracted]);
  assert.deepEqual(readdirSync(extracted).sort(), readdirSync(dir).sort());
  assert.equal(readFileSync(join(extracted, 'Kept.m3u8'), 'utf8'), readFileSync(join(dir, 'Kept.m3u8'), 'utf8'));
  for (const name of readdirSync(dir)) {
    assert.ok(readFileSync(join(extracted, name)).equals(readFileSync(join(dir, name))), `${name} differs`);
  }
  await page.waitForFunction(() => document.body.dataset.run === 'idle');
  assert.equal(await page.$eval('#options fieldset', (n) => n.disabled), false);
}
