// The web page in a real browser: Debian's chromium, headless, against the
// site served on 127.0.0.1. Every expectation comes from outside the page:
// the native build's files and listing, flac, ffmpeg, python's zipfile, and
// the archive's own bytes.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, readdirSync, writeFileSync, openSync, closeSync, ftruncateSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import * as site from './support.mjs';
import { nativeRuns, run, setOptions, loadArchive, assertRequestsWithin, downloadTrack, checkTable, checkWavFiles,
  checkZipOfThree, checkPreviewLoop } from './checks.mjs';

// Run as `node page.test.mjs`: where something is missing, exit status 77,
// which ctest shows as skipped; under CI a failure.
const lacking = await site.missing();
if (lacking && process.env.CI) throw new Error(`the browser tests cannot run: ${lacking}`);
if (lacking) {
  console.log(`skipped: the browser tests need ${lacking}`);
  process.exit(77);
}
const skip = false;

const ARTIFACTS = process.env.LOOPCUT_WEB_ARTIFACTS || join(site.ROOT, 'build/web/test-artifacts');
let server;
let browser;
let work;
let natives;
let native;
let nativeFile;
const downloadFolders = [];

// A folder for a page's downloads, removed with the rest at the end.
function downloadFolder() {
  const dir = site.scratch('loopcut-downloads-');
  downloadFolders.push(dir);
  return dir;
}

before(async () => {
  if (skip) return;
  mkdirSync(ARTIFACTS, { recursive: true });
  work = site.scratch('loopcut-web-test-');
  natives = nativeRuns(work);
  ({ native, nativeFile } = natives);
  server = await site.serve();
  browser = await site.launch();
});

after(async () => {
  if (browser) await browser.close();
  if (server) await server.close();
  if (work) rmSync(work, { recursive: true, force: true });
  for (const dir of downloadFolders) rmSync(dir, { recursive: true, force: true });
});

async function loadedPage(options = {}) {
  const downloads = downloadFolder();
  const opened = await site.openSite(browser, server.url, { ...options, downloads });
  await loadArchive(opened.page);
  return { ...opened, downloads };
}

function assertOnlyOwnOrigin(seen) {
  assertRequestsWithin(seen, [server.url]);
}

function pcmOf(path) {
  // The samples as ffmpeg decodes them, whatever the container.
  return run('ffmpeg', ['-v', 'error', '-i', path, '-f', 's16le', '-acodec', 'pcm_s16le', '-']);
}

function snr(reference, other) {
  const a = new Int16Array(reference.buffer, reference.byteOffset, reference.length / 2);
  const b = new Int16Array(other.buffer, other.byteOffset, other.length / 2);
  let signal = 0;
  let noise = 0;
  for (let i = 0; i < a.length; i++) {
    signal += a[i] * a[i];
    noise += (a[i] - b[i]) ** 2;
  }
  return noise === 0 ? Infinity : 10 * Math.log10(signal / noise);
}

// ---- The tests

test('the table lists the 31 tracks with the native listing\'s lengths, sizes and estimates, for WAV, FLAC and Ogg Vorbis', { skip }, async () => {
  const opened = await loadedPage();
  const { page, seen } = opened;
  try {
    await checkTable(page, natives);
    assertOnlyOwnOrigin(seen);
    assert.deepEqual(seen.errors, []);
  } finally {
    await page.close();
  }
});

test('WAV files are the native build\'s byte for byte: faded, with a tail, looped ten times, with loop points and tags, with ReplayGain', { skip }, async () => {
  const opened = await loadedPage();
  const { page, seen } = opened;
  try {
    await checkWavFiles(opened, natives);
    assertOnlyOwnOrigin(seen);
  } finally {
    await page.close();
  }
});

test('FLAC files hold the native build\'s samples and tags, with loop points and ReplayGain', { skip }, async () => {
  const opened = await loadedPage();
  const { page, seen } = opened;
  try {
    // FLAC with loop points and ReplayGain: the samples of the WAV file, the tags of the native build's.
    await setOptions(page, { loops: '1', fade: 'tail', seconds: '5', curve: '2', format: 'flac',
      checks: { 'loop-points': true, replaygain: true } });
    const flac = await downloadTrack(opened, 3);
    const expectedWav = nativeFile('flac-wav', ['T3', '1', 'F5', 'P2']);
    const decoded = join(work, 'page-flac.wav');
    run('flac', ['-s', '-f', '-d', '-o', decoded, flac.path]);
    const ours = readFileSync(decoded);
    const theirs = readFileSync(expectedWav.path);
    assert.ok(ours.subarray(44).equals(theirs.subarray(44)), 'FLAC samples differ from the WAV file\'s');
    const nativeFlac = nativeFile('flac', ['T3', '1', 'F5', 'P2', '--format=flac', '--loop-points', '--replaygain'], 'flac');
    const tags = (path) => run('metaflac', ['--export-tags-to=-', path]).toString();
    assert.equal(tags(flac.path), tags(nativeFlac.path));
    // The stream info that libFLAC rewrites once the last frame is in: its samples' MD5 and their count.
    const info = (path) => run('metaflac', ['--show-md5sum', '--show-total-samples', path]).toString();
    assert.equal(info(flac.path), info(nativeFlac.path));

    assertOnlyOwnOrigin(seen);
  } finally {
    await page.close();
  }
});

// On white noise the web build's rounding tips the lossy encoders into other
// choices than the native build's (as the cross builds' do), so the lossy
// formats are compared on an archive of tones with noise, which encodes as
// music does.
test('MP3 and Opus files decode to the native build\'s length and within 40 dB of its samples, on music-like audio', { skip }, async () => {
  const music = join(work, 'music-like', 'music.dat');
  mkdirSync(join(work, 'music-like'), { recursive: true });
  run(join(site.ROOT, 'build/default/make_archive'), ['--music', music]);
  const { page, seen, incoming } = await site.openSite(browser, server.url, { downloads: downloadFolder() });
  await loadArchive(page, music);
  try {
    for (const [format, settings, args, number] of [['mp3', { quality: '4' }, ['--format=mp3', '--quality=4'], 12],
      ['opus', { bitrate: '96' }, ['--format=opus', '--bitrate=96', '--loop-points'], 2]]) {
      await setOptions(page, { loops: '1', fade: 'last', seconds: '10', curve: '3', format, settings,
        checks: { 'loop-points': args.includes('--loop-points') } });
      const file = await downloadTrack({ page, incoming }, number);
      const dir = join(work, `native-${format}`);
      rmSync(dir, { recursive: true, force: true });
      assert.equal(native(['-a', music, '-o', dir, '-q', `T${number}`, '1', 'f10', 'P3', ...args]).status, 0);
      const expected = join(dir, readdirSync(dir)[0]);
      assert.equal(file.name, readdirSync(dir)[0]);
      const a = pcmOf(expected);
      const b = pcmOf(file.path);
      assert.equal(b.length, a.length, `${format}: decoded length`);
      const db = snr(a, b);
      assert.ok(db >= 40, `${format}: ${db.toFixed(1)} dB against the native build's`);
    }
    assertOnlyOwnOrigin(seen);
  } finally {
    await page.close();
    rmSync(join(work, 'music-like'), { recursive: true, force: true });
  }
});

test('all selected as one ZIP: stored entries, the native build\'s names and bytes, the playlist', { skip }, async () => {
  const opened = await loadedPage();
  const { page, seen } = opened;
  try {
    await checkZipOfThree(opened, natives);
    assertOnlyOwnOrigin(seen);
  } finally {
    await page.close();
  }
});

test('ReplayGain over the selection, as a ZIP of FLAC files: the album\'s tags and the stream info of the native build\'s run', { skip }, async () => {
  const opened = await loadedPage();
  const { page, seen, incoming } = opened;
  try {
    await setOptions(page, { loops: '1', fade: 'tail', seconds: '4', curve: '0', format: 'flac', settings: { 'flac-level': '1' },
      checks: { replaygain: true } });
    await page.select('#save-mode', 'zip');
    for (const n of [1, 2, 3]) await page.click(`[data-track="${n}"] .pick`);
    const next = incoming.next();
    await page.click('#download-all');
    const zip = await next;
    assert.equal(zip.state, 'completed');
    const extracted = join(work, 'zip-flac');
    rmSync(extracted, { recursive: true, force: true });
    run('python3', ['-c', 'import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); assert z.testzip() is None; z.extractall(sys.argv[2])', zip.path, extracted]);
    const dir = join(work, 'native-flac-album');
    rmSync(dir, { recursive: true, force: true });
    assert.equal(native(['-a', site.ARCHIVE, '-o', dir, '-q', 'T1-3', '1', 'F4', 'P0', '--format=flac', '--flac-level=1', '--replaygain']).status, 0);
    const names = readdirSync(dir).sort();
    assert.deepEqual(readdirSync(extracted).sort(), names);
    const facts = (path) => run('metaflac', ['--show-md5sum', '--show-total-samples', '--export-tags-to=-', path]).toString();
    for (const name of names) assert.equal(facts(join(extracted, name)), facts(join(dir, name)), name);
    assertOnlyOwnOrigin(seen);
  } finally {
    await page.close();
  }
});

test('the preview loops seamlessly, rendered across its loop end: the archive\'s frames exactly; as its file would sound: the native WAV file\'s', { skip }, async () => {
  const opened = await loadedPage();
  const { page, seen } = opened;
  try {
    await checkPreviewLoop(page, [1, 9]);

    // As its file would sound: the WAV file of the chosen passes and fade, as the native build writes it.
    await setOptions(page, { loops: '2', fade: 'tail', seconds: '10', curve: '1' });
    await page.select('#preview-mode', 'file');
    await page.click('[data-track="9"] [data-action="play"]');
    await page.waitForFunction(() => document.body.dataset.playing === 'true' && document.querySelector('#waveform').dataset.showing === '9', { timeout: 30000 });
    await page.click('#play-toggle');
    const wav = readFileSync(nativeFile('preview', ['T9', '2', 'F10', 'P1']).path);
    const frames = (wav.length - 44) / 4;
    const windows = [[0, 500], [frames - 10 * 44100 - 500, 1000], [frames - 700, 700]];
    const heard = await page.evaluate((spans) => {
      const sound = window.loopcutTest.sound();
      return { frames: sound.frames, looping: sound.looping,
        spans: spans.map(([from, n]) => [[...sound.left.subarray(from, from + n)], [...sound.right.subarray(from, from + n)]]) };
    }, windows);
    assert.equal(heard.frames, frames);
    assert.equal(heard.looping, false);
    windows.forEach(([from, n], w) => {
      for (let f = 0; f < n; f++) {
        const at = 44 + 4 * (from + f);
        assert.equal(heard.spans[w][0][f], Math.fround(wav.readInt16LE(at) / 32768), `the file's frame ${from + f}, left`);
        assert.equal(heard.spans[w][1][f], Math.fround(wav.readInt16LE(at + 2) / 32768), `the file's frame ${from + f}, right`);
      }
    });
    assertOnlyOwnOrigin(seen);
  } finally {
    await page.close();
  }
});

test('the waveform is drawn, marks the loop, moves its playhead and seeks on a click; Space plays and stops', { skip }, async () => {
  const opened = await loadedPage();
  const { page, seen } = opened;
  try {
    await page.waitForFunction(() => document.querySelector('#waveform').dataset.drawn === 'true', { timeout: 20000 });
    const painted = await page.$eval('#waveform', (canvas) => {
      const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
      const colours = new Map();
      for (let i = 0; i < data.length; i += 4) {
        const key = `${data[i]},${data[i + 1]},${data[i + 2]}`;
        colours.set(key, (colours.get(key) || 0) + 1);
      }
      // The intro's colour and the loop's each fill whole columns somewhere.
      return { width: canvas.width, kinds: colours.size, wave: colours.get('34,49,77') || 0, intro: colours.get('79,127,196') || 0, loop: colours.get('63,154,82') || 0 };
    });
    assert.ok(painted.wave > painted.width, 'the peaks are drawn');
    assert.ok(painted.intro > 0 && painted.loop > 0, 'the intro and the loop are marked');
    // Space plays (the focus on the page, not in a field), and the playhead moves.
    await page.focus('#waveform');
    await page.keyboard.press('Space');
    await page.waitForFunction(() => document.body.dataset.playing === 'true', { timeout: 10000 });
    const first = await page.$eval('#waveform', (c) => Number(c.getAttribute('aria-valuenow')));
    await new Promise((resolve) => setTimeout(resolve, 2500));
    const later = await page.$eval('#waveform', (c) => Number(c.getAttribute('aria-valuenow')));
    assert.ok(later > first, `the playhead moves (${first} s, then ${later} s)`);
    await page.keyboard.press('Space');
    await page.waitForFunction(() => document.body.dataset.playing === 'false', { timeout: 10000 });
    // A click three quarters of the way along seeks there.
    const box = await (await page.$('#waveform')).boundingBox();
    await page.mouse.click(box.x + box.width * 0.75, box.y + box.height / 2);
    const at = await page.$eval('#waveform', (c) => [Number(c.getAttribute('aria-valuenow')), Number(c.getAttribute('aria-valuemax'))]);
    assert.ok(Math.abs(at[0] - 0.75 * at[1]) <= 1, `seek to ${at[0]} of ${at[1]} s`);
    await page.screenshot({ path: join(ARTIFACTS, 'desktop.png'), fullPage: true });
    // A phone's width (not puppeteer's isMobile, which reloads the page).
    await page.setViewport({ width: 360, height: 800, deviceScaleFactor: 2 });
    await new Promise((resolve) => setTimeout(resolve, 300));
    const overflow = await page.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
    assert.ok(overflow <= 0, `the page is ${overflow} px wider than a phone`);
    await page.screenshot({ path: join(ARTIFACTS, 'phone.png'), fullPage: true });
    assertOnlyOwnOrigin(seen);
    assert.deepEqual(seen.errors, []);
  } finally {
    await page.close();
  }
});

test('refusals: a wrong file, a silent archive, and options the command line refuses, in its words beside their fields', { skip }, async () => {
  const { page, seen } = await site.openSite(browser, server.url);
  try {
    const short = join(work, 'short.dat');
    writeFileSync(short, Buffer.alloc(1000, 7));
    await site.giveArchive(page, short);
    await page.waitForFunction(() => /too short/.test(document.querySelector('#status').textContent), { timeout: 10000 });
    // The native build's words for an archive that ends early.
    const shortLine = native(['-a', short, 'T31']).out.split('\n').find((line) => /too short/.test(line));
    assert.equal(await site.statusText(page), shortLine.replace(short, 'short.dat'));
    assert.equal(await page.$eval('#download-all', (b) => b.disabled), true);

    const silent = join(work, 'music.dat');
    const fd = openSync(silent, 'w');
    ftruncateSync(fd, 567232908);
    closeSync(fd);
    await site.giveArchive(page, silent);
    await page.waitForFunction(() => /silence/.test(document.querySelector('#status').textContent), { timeout: 30000 });
    // The native build's words for it, on the same file.
    const silentLine = native(['-a', silent, '-o', join(work, 'silent-out'), 'T1', '1']).out.split('\n').find((line) => /silence/.test(line));
    assert.equal(await site.statusText(page), silentLine.replace(silent, 'music.dat'));

    const cases = [
      { options: { loops: '11' }, field: 'loops', args: ['11'] },
      { options: { loops: '2', fade: 'last', seconds: '31' }, field: 'fade-seconds', args: ['f31'] },
      { options: { format: 'ogg', settings: { quality: '11' } }, field: 'setting-ogg-quality', args: ['--format=ogg', '--quality=11'] },
      { options: { format: 'mp3', settings: { quality: '2', bitrate: '128' } }, field: 'setting-mp3-quality', args: ['--format=mp3', '--quality=2', '--bitrate=128'] },
      { options: { format: 'opus', settings: { bitrate: '5' } }, field: 'setting-opus-bitrate', args: ['--format=opus', '--bitrate=5'] },
      { options: { format: 'raw', tags: { 'tag-album-artist': 'Someone' } }, field: 'tag-album-artist', args: ['--format=raw', '--album-artist=Someone'] },
      { options: { format: 'raw', checks: { replaygain: true } }, field: 'replaygain', args: ['--format=raw', '--replaygain'] },
      { options: { format: 'flac', tags: { 'tag-album': 'A' }, more: 'album=B' }, field: 'more-tags', args: ['--format=flac', '--album=A', '--tag=album=B'] },
      { options: { format: 'flac', more: 'Title=Mine' }, field: 'more-tags', args: ['--format=flac', '--tag=Title=Mine'] },
    ];
    for (const c of cases) {
      await setOptions(page, c.options);
      const words = native(['--list', ...c.args]).out.split('\n')[0];
      assert.ok(words.length > 0);
      assert.equal(await page.$eval(`#${c.field}-refusal`, (n) => n.textContent), words, c.args.join(' '));
      assert.equal(await page.$eval(`#${c.field}`, (n) => n.getAttribute('aria-invalid')), 'true');
      assert.equal(await page.$eval('[data-track="1"] [data-action="download"]', (b) => b.disabled), true);
    }
    await setOptions(page, {});
    assert.equal(await page.$eval('[data-track="1"] [data-action="download"]', (b) => b.disabled), false);
    assertOnlyOwnOrigin(seen);
  } finally {
    await page.close();
  }
});

test('into a folder: whole files only, and a cancel that stops at once leaves no half file', { skip }, async () => {
  const opened = await loadedPage();
  const { page, seen } = opened;
  try {
    // The browser's own private folder stands in for the one a person would pick.
    await page.evaluate(async () => {
      const root = await navigator.storage.getDirectory();
      await root.removeEntry('out', { recursive: true }).catch(() => {});
      const folder = await root.getDirectoryHandle('out', { create: true });
      window.showDirectoryPicker = async () => folder;
    });
    await setOptions(page, { loops: '3', fade: 'last', seconds: '20', curve: '2' });
    await page.select('#save-mode', 'folder');
    await page.click('#select-all');
    await page.click('#download-all');
    // Once the first file is in the folder, cancel.
    await page.waitForFunction(async () => {
      const root = await navigator.storage.getDirectory();
      const folder = await root.getDirectoryHandle('out');
      // A file takes its name empty, and its bytes only when it is closed.
      for await (const [name, handle] of folder.entries()) {
        if (name.endsWith('.wav') && (await handle.getFile()).size > 0) return true;
      }
      return false;
    }, { timeout: 120000, polling: 50 });
    const cancelledAt = Date.now();
    await page.click('#cancel');
    await page.waitForFunction(() => document.body.dataset.run === 'idle', { timeout: 5000 });
    assert.ok(Date.now() - cancelledAt < 2000, 'cancel stops at once');
    const files = await page.evaluate(async () => {
      const root = await navigator.storage.getDirectory();
      const folder = await root.getDirectoryHandle('out');
      const list = [];
      for await (const [name, handle] of folder.entries()) {
        // An entry that a cancel's clean-up removes while it is listed is gone, not half.
        const size = await handle.getFile().then((file) => file.size, (error) => (error.name === 'NotFoundError' ? null : -1));
        if (size !== null) list.push([name, size]);
      }
      return list.sort();
    });
    const listing = native(['--list', '3', 'f20', 'P2']).out.split('\n').filter((line) => /^\s+\d+\s/.test(line));
    const sizes = new Map(listing.map((line) => {
      const [, , , , bytes, ...name] = line.trim().split(/\s+/);
      return [name.join(' '), Number(bytes)];
    }));
    assert.ok(files.length >= 1 && files.length < 31, `${files.length} files after the cancel`);
    for (const [name, size] of files) {
      assert.equal(size, sizes.get(name), `${name} is whole`);
    }
    assert.match(await site.statusText(page), /Cancelled/);
    assertOnlyOwnOrigin(seen);
  } finally {
    await page.close();
  }
});

test('offline once loaded: the service worker serves the site', { skip }, async () => {
  const { page, seen } = await site.openSite(browser, server.url);
  try {
    await page.evaluate(() => navigator.serviceWorker.ready);
    await page.reload({ waitUntil: 'load' });
    await page.waitForSelector('body[data-ready="true"]');
    await page.setOfflineMode(true);
    await page.reload({ waitUntil: 'load' });
    await page.waitForSelector('body[data-ready="true"]', { timeout: 30000 });
    assert.equal(await page.$$eval('#tracks tbody tr', (rows) => rows.length), 31);
    await page.setOfflineMode(false);
    assertOnlyOwnOrigin(seen);
  } finally {
    await page.close();
  }
});
