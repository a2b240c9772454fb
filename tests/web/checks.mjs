// The checks that the served site's tests (page.test.mjs) and the one-file
// page's (one_file.test.mjs) make alike, on a page that has the archive:
// the native build run as a real process for every expectation, the
// options set as a person sets them, and the table, the preview's loop, the
// WAV files and a ZIP each compared with what the native build makes.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { readFileSync, readdirSync, rmSync, openSync, closeSync, readSync } from 'node:fs';
import { join } from 'node:path';
import * as site from './support.mjs';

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
    for (const id of ['loop-points', 'numbered', 'replaygain', 'playlist']) set(`#${id}`, Boolean(o.checks[id]));
    for (const input of document.querySelectorAll('input[data-tag]')) set(`#${input.id}`, o.tags[input.id] ?? '');
    set('#more-tags', o.more);
  }, { loops, fade, seconds, curve, format, settings, checks, tags, more });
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
// faded, with a tail, looped ten times, with loop points and tags, with ReplayGain.
export async function checkWavFiles(opened, { nativeFile }) {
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
