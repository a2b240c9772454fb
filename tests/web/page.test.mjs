// The web page in a real browser: Debian's chromium, headless, against the
// site served on 127.0.0.1. Every expectation comes from outside the page:
// the native build's files and listing, flac, ffmpeg, python's zipfile, and
// the archive's own bytes.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, readdirSync, writeFileSync, openSync, closeSync, ftruncateSync, rmSync, cpSync } from 'node:fs';
import { join } from 'node:path';
import * as site from './support.mjs';
import { nativeRuns, run, setOptions, loadArchive, assertRequestsWithin, downloadTrack, checkTable, checkWavFiles,
  checkZipOfThree, checkPreviewLoop, checkFilePreview, checkLayout, checkPresets, checkRunKeepsItsOptions, checkListing,
  shot } from './checks.mjs';

// Run as `node page.test.mjs`: where something is missing, exit status 77,
// which ctest shows as skipped; under CI a failure.
const lacking = await site.missing();
if (lacking && process.env.CI) throw new Error(`the browser tests cannot run: ${lacking}`);
if (lacking) {
  console.log(`skipped: the browser tests need ${lacking}`);
  process.exit(77);
}
const skip = false;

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

// A FLAC file is made in pieces on the workers, its MD5 on one of them, and
// joined on one: the bytes of the native build's one encoder (--jobs=1), at
// levels whose blocks and stereo choices differ, with a tail, loop points
// and the tags. And track 7's download, timed against the native build's
// `T7 --format=flac` on every core and on one.
test('a FLAC download is made in pieces on the workers, the native build\'s one encoder\'s bytes; track 7 timed against the native build', { skip }, async () => {
  const opened = await loadedPage();
  const { page, seen } = opened;
  try {
    const cases = [
      { level: '0', options: { loops: '1', fade: 'tail', seconds: '5', curve: '2' }, args: ['1', 'F5', 'P2'], track: 31 },
      { level: '5', options: { loops: '2', checks: { 'loop-points': true } }, args: ['2', '--loop-points'], track: 30 },
      { level: '8', options: { loops: '1', fade: 'last', seconds: '10' }, args: ['1', 'f10'], track: 29 },
    ];
    for (const c of cases) {
      await setOptions(page, { ...c.options, format: 'flac', settings: { 'flac-level': c.level } });
      const flac = await downloadTrack(opened, c.track);
      const nativeFlac = nativeFile(`pieces-${c.level}`, [`T${c.track}`, ...c.args, '--format=flac', `--flac-level=${c.level}`,
        '--jobs=1'], 'flac');
      assert.ok(readFileSync(flac.path).equals(readFileSync(nativeFlac.path)), `level ${c.level}: not the native file's bytes`);
    }
    await setOptions(page, { loops: '2', format: 'flac', settings: { 'flac-level': '5' } });
    const began = performance.now();
    const seven = await downloadTrack(opened, 7);
    const pageSeconds = (performance.now() - began) / 1000;
    const nativeRun = (args) => {
      const start = performance.now();
      const made = nativeFile(`seven-${args.length}`, ['T7', '--format=flac', ...args], 'flac');
      return { ...made, seconds: (performance.now() - start) / 1000 };
    };
    const allCores = nativeRun([]).seconds;
    const one = nativeRun(['--jobs=1']);
    const oneCore = one.seconds;
    assert.ok(readFileSync(seven.path).equals(readFileSync(one.path)), 'track 7: not the native file\'s bytes');
    console.log(`# track 7 in FLAC: the page's download ${pageSeconds.toFixed(2)} s; native on every core ${allCores.toFixed(2)} s, at --jobs=1 ${oneCore.toFixed(2)} s`);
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
    await site.press(page, '#select-none');
    for (const n of [1, 2, 3]) await site.press(page, `[data-track="${n}"] .pick`);
    const next = incoming.next();
    await site.press(page, '#download-all');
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

test('the preview loops seamlessly, rendered across its loop end: the archive\'s frames exactly; as its file would sound: the native WAV file\'s across a pass and into the fade', { skip }, async () => {
  const opened = await loadedPage();
  const { page, seen } = opened;
  try {
    await checkPreviewLoop(page, [1, 9]);
    await checkFilePreview(page, natives);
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
    // Playing, its row marked and its button saying Stop; the player in sight.
    await site.press(page, '[data-track="16"] [data-action="play"]');
    await page.waitForFunction(() => document.querySelector('[data-track="16"]').classList.contains('playing'), { timeout: 10000 });
    const playing = await page.evaluate(() => ({
      button: document.querySelector('[data-track="16"] [data-action="play"]').textContent,
      marked: [...document.querySelectorAll('#tracks tr.playing')].map((row) => row.dataset.track),
      player: document.querySelector('#waveform').getBoundingClientRect().bottom <= innerHeight,
    }));
    assert.deepEqual(playing, { button: 'Stop', marked: ['16'], player: true });
    await shot(page, 'desktop-playing');
    await shot(page, 'desktop-whole', true);
    await site.press(page, '[data-track="16"] [data-action="play"]');
    await page.waitForFunction(() => document.body.dataset.playing === 'false' && !document.querySelector('#tracks tr.playing'));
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

    // Each refusal in the page's words beside its own field, every one at
    // once; the native build refuses the same options.
    const cover = join(work, 'large-cover.png');
    const coverFile = openSync(cover, 'w');
    ftruncateSync(coverFile, 17000000);
    closeSync(coverFile);
    const cases = [
      { options: { loops: '11' }, args: ['11'], refused: { loops: 'Loop passes: 1 to 10' } },
      { options: { loops: '2', fade: 'last', seconds: '31' }, args: ['f31'], refused: { 'fade-seconds': 'Fade seconds: 0 to 30' } },
      { options: { format: 'opus', settings: { bitrate: '5' } }, args: ['--format=opus', '--bitrate=5'],
        refused: { 'setting-opus-bitrate': 'Bitrate: 6 to 510' } },
      { options: { format: 'mp3', settings: { quality: '2', bitrate: '128' } }, args: ['--format=mp3', '--quality=2', '--bitrate=128'],
        refused: { 'setting-mp3-quality': 'Quality: not with the bitrate as well: MP3 takes one of the two' } },
      { options: { format: 'raw', tags: { 'tag-album-artist': 'Someone' } }, args: ['--format=raw', '--album-artist=Someone'],
        refused: { 'tag-album-artist': 'Album artist: raw PCM files cannot hold ALBUMARTIST' } },
      { options: { format: 'raw', checks: { replaygain: true } }, args: ['--format=raw', '--replaygain'],
        refused: { replaygain: 'ReplayGain: not in raw PCM files, only in WAV, FLAC, Ogg Vorbis, Opus and MP3 files' } },
      { options: { format: 'flac', tags: { 'tag-album': 'A' }, more: 'album=B' }, args: ['--format=flac', '--album=A', '--tag=album=B'],
        refused: { 'more-tags': 'Other tags: ALBUM has a field of its own, Album' } },
      { options: { format: 'flac', more: 'Title=Mine' }, args: ['--format=flac', '--tag=Title=Mine'],
        refused: { 'more-tags': 'Other tags: TITLE is loopcut\'s own, from the track\'s title' } },
      { options: { fade: 'tail', checks: { split: true } }, args: ['--split', 'F10'],
        refused: { split: 'Intro and loop as two files: a track in two files has no fade-out: choose none' } },
      // Several at once, each beside its own field.
      { options: { loops: '0', format: 'ogg', settings: { quality: '11' }, more: 'oops', tags: { 'tag-comment': 'x\uD800y' } },
        args: ['0', '--format=ogg', '--quality=11', '--tag=oops'],
        refused: { loops: 'Loop passes: 1 to 10', 'setting-ogg-quality': 'Quality: -1 to 10',
          'more-tags': 'Other tags: “oops” is no NAME=text line', 'tag-comment': 'Comment: not Unicode text (a lone surrogate, say)' } },
    ];
    for (const c of cases) {
      await setOptions(page, c.options);
      assert.equal(native(['--list', ...c.args]).status, 2, `the native build refuses ${c.args.join(' ')}`);
      const shown = await page.$$eval('.refusal', (nodes) => Object.fromEntries(nodes.filter((n) => n.textContent)
        .map((n) => [n.id.replace(/-refusal$/, ''), n.textContent])));
      assert.deepEqual(shown, c.refused, c.args.join(' '));
      for (const field of Object.keys(c.refused)) {
        assert.equal(await page.$eval(`#${field}`, (n) => n.getAttribute('aria-invalid')), 'true', field);
        // Beside it: in the field's own box.
        assert.equal(await page.$eval(`#${field}-refusal`, (n, id) => n.parentElement.contains(document.getElementById(id)), field), true);
      }
      assert.equal(await page.$eval('[data-track="1"] [data-action="download"]', (b) => b.disabled), true);
      assert.match(await page.$eval('#why-not', (n) => n.textContent), /refused/);
    }
    await shot(page, 'refusals', true);
    // A cover too large to be one, by its real size, never read whole.
    await setOptions(page, { format: 'flac' });
    await (await page.$('#cover')).uploadFile(cover);
    await page.waitForFunction(() => document.querySelector('#cover-refusal').textContent !== '', { timeout: 10000 });
    assert.equal(await page.$eval('#cover-refusal', (n) => n.textContent),
      'Cover picture: 17,000,000 bytes, more than the 16,776,191 a cover may hold');
    await site.press(page, '#cover-clear');
    await page.waitForFunction(() => document.querySelector('#cover-refusal').textContent === '');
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
    await site.press(page, '#select-all');
    await site.press(page, '#download-all');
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
    await site.press(page, '#cancel');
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

// Served as a host serves it, with HTTP caching, to a browser that has
// never seen it: the workers get their code and the compiled module from
// the window (a blob: URL and a module, never a request), and the service
// worker keeps what the load left in the HTTP cache.
test('the first load asks for each file of the site once at most, the workers and the offline copy included', { skip }, async () => {
  const host = await site.serve(site.SITE, { cache: 'max-age=600' });
  const { page } = await site.openSite(browser, host.url, { downloads: downloadFolder() });
  try {
    await loadArchive(page);
    const build = readdirSync(site.builtFolder());
    // Every file of the build, and the page under its two names.
    await page.waitForFunction(async (count) => {
      const keys = await caches.keys();
      return keys.length === 1 && (await (await caches.open(keys[0])).keys()).length === count;
    }, { timeout: 30000, polling: 100 }, build.length + 2);
    const asked = {};
    for (const url of host.requests) asked[new URL(url, host.url).pathname] = (asked[new URL(url, host.url).pathname] || 0) + 1;
    const twice = Object.entries(asked).filter(([, count]) => count > 1);
    assert.deepEqual(twice, [], `asked more than once: ${JSON.stringify(asked)}`);
    assert.ok(asked['/loopcut_web.wasm'] === undefined && Object.keys(asked).some((path) => path.endsWith('/loopcut_web.wasm')),
      'the module, from the build\'s folder');
  } finally {
    await page.close();
    await host.close();
  }
});

test('after loading, every track selected and the first row in sight; at a phone\'s width every row\'s buttons inside the screen, nothing wider', { skip }, async () => {
  for (const [width, height] of [[1280, 900], [360, 800]]) {
    const opened = await loadedPage({ width, height });
    const { page, seen } = opened;
    try {
      await checkLayout(page, width);
      await shot(page, `loaded-${width}`);
      await shot(page, `loaded-${width}-whole`, true);
      assert.deepEqual(seen.errors, []);
    } finally {
      await page.close();
    }
  }
});

test('each kind of files sets the options its words promise, as the native build lists them', { skip }, async () => {
  const opened = await loadedPage();
  const { page, seen } = opened;
  try {
    await checkPresets(page, natives);
    await shot(page, 'presets');
    assertOnlyOwnOrigin(seen);
  } finally {
    await page.close();
  }
});

test('a run keeps the options it began with: the playlist names exactly the files made', { skip }, async () => {
  const opened = await loadedPage();
  try {
    await checkRunKeepsItsOptions(opened, natives);
    assertOnlyOwnOrigin(opened.seen);
  } finally {
    await opened.page.close();
  }
});

// The browser's own private folder stands in for the one a person would
// pick: `name` in it, emptied, given to the page's folder picker.
async function privateFolder(page, name) {
  await page.evaluate(async (name) => {
    const root = await navigator.storage.getDirectory();
    await root.removeEntry(name, { recursive: true }).catch(() => {});
    const folder = await root.getDirectoryHandle(name, { create: true });
    window.showDirectoryPicker = async () => folder;
  }, name);
}

// The files in the private folder `name`: [name, size, kind], sorted.
function folderFiles(page, name) {
  return page.evaluate(async (name) => {
    const folder = await (await navigator.storage.getDirectory()).getDirectoryHandle(name);
    const list = [];
    for await (const [entry, handle] of folder.entries()) {
      // An entry that a clean-up removes while it is listed is gone, not half.
      const size = handle.kind === 'directory' ? 0
        : await handle.getFile().then((file) => file.size, (error) => (error.name === 'NotFoundError' ? null : -1));
      if (size !== null) list.push([entry, size, handle.kind]);
    }
    return list.sort();
  }, name);
}

test('a folder run whose third file fails: the two before it whole, none after it, no leftover, the workers stopped, the failure told', { skip }, async () => {
  const opened = await loadedPage();
  const { page, seen } = opened;
  try {
    await privateFolder(page, 'failing');
    await setOptions(page, { loops: '2', fade: 'tail', seconds: '5' });
    const listing = JSON.parse(native(['--list=json', '2', 'F5']).out).files;
    // A folder of the third file's name stands where the file would go.
    await page.evaluate(async (name) => {
      const folder = await (await navigator.storage.getDirectory()).getDirectoryHandle('failing');
      await folder.getDirectoryHandle(name, { create: true });
    }, listing[2].file);
    await page.select('#save-mode', 'folder');
    await site.press(page, '#download-all');
    await page.waitForFunction(() => document.body.dataset.run === 'idle', { timeout: 60000 });
    const status = await site.statusText(page);
    assert.match(status, new RegExp(`^Stopped at ${listing[2].file}, the first to fail \\(2 made before it, none after it\\): cannot write ${listing[2].file}: .+$`));
    assert.deepEqual(await page.evaluate(() => window.loopcutTest.pool()), { queued: 0, running: 0 });
    // Nothing comes after, either.
    await new Promise((resolve) => setTimeout(resolve, 1000));
    assert.deepEqual(await folderFiles(page, 'failing'), [
      [listing[0].file, listing[0].bytes, 'file'], [listing[1].file, listing[1].bytes, 'file'], [listing[2].file, 0, 'directory']].sort());
    await shot(page, 'run-failed');
    assertOnlyOwnOrigin(seen);
  } finally {
    await page.close();
  }
});

// The JS heap of the page's own thread, its array buffers' storage (an
// AudioBuffer's channels among them, once read) included.
async function heapBytes(cdp, collect) {
  if (collect) await cdp.send('HeapProfiler.collectGarbage');
  const heap = await cdp.send('Runtime.getHeapUsage');
  return heap.usedSize + heap.backingStorageSize;
}

test('the preview\'s memory: 31 tracks heard as their files at 10 F30 hold one sound at most more than the first; track 7 stays under 150 MB', { skip }, async () => {
  const opened = await loadedPage();
  const { page, seen } = opened;
  const cdp = await page.createCDPSession();
  try {
    await setOptions(page, { loops: '10', fade: 'tail', seconds: '30' });
    await page.select('#preview-mode', 'file');
    // The heap, sampled while the preview of `number` is made and while it plays.
    const hear = async (number) => {
      let peak = 0;
      let hearing = true;
      const sampling = (async () => {
        while (hearing) {
          peak = Math.max(peak, await heapBytes(cdp, false));
          await new Promise((resolve) => setTimeout(resolve, 10));
        }
      })();
      await site.press(page, `[data-track="${number}"] [data-action="play"]`);
      await page.waitForFunction((n) => document.body.dataset.playing === 'true' && window.loopcutTest.sound()?.track.number === n
        && window.loopcutTest.sound().fade !== null, { timeout: 30000, polling: 20 }, number);
      // Its channels read, so that the heap counts them.
      await page.evaluate(() => {
        const sound = window.loopcutTest.sound();
        for (const buffer of [sound.buffer, sound.fade.buffer]) for (const c of [0, 1]) buffer.getChannelData(c);
      });
      peak = Math.max(peak, await heapBytes(cdp, false));
      hearing = false;
      await sampling;
      await page.click('#play-toggle');
      return peak;
    };
    const peak = await hear(7);
    assert.ok(peak < 150e6, `track 7 at 10 F30: ${(peak / 1e6).toFixed(0)} MB`);
    const soundBytes = await page.evaluate(() => {
      const { buffer, fade } = window.loopcutTest.sound();
      return (buffer.length + fade.buffer.length) * 2 * 4;
    });
    await hear(1);
    const first = await heapBytes(cdp, true);
    for (let n = 2; n <= 31; n++) await hear(n);
    const last = await heapBytes(cdp, true);
    console.log(`# the preview's heap: track 7 at most ${(peak / 1e6).toFixed(0)} MB; after the first ${(first / 1e6).toFixed(0)} MB, after 31 ${(last / 1e6).toFixed(0)} MB`);
    assert.ok(last <= first + soundBytes, `${(last / 1e6).toFixed(0)} MB after 31, ${(first / 1e6).toFixed(0)} MB after the first`);
    assertOnlyOwnOrigin(seen);
  } finally {
    await cdp.detach().catch(() => {});
    await page.close();
  }
});

test('a preview asked for before the archive changes never plays after it', { skip }, async () => {
  const opened = await loadedPage();
  const { page } = opened;
  try {
    const silent = join(work, 'silent', 'music.dat');
    mkdirSync(join(work, 'silent'), { recursive: true });
    const fd = openSync(silent, 'w');
    ftruncateSync(fd, 567232908);
    closeSync(fd);
    await page.evaluate(() => {
      const spare = document.createElement('input');
      spare.type = 'file';
      spare.id = 'spare';
      document.body.append(spare);
      window.played = [];
      new MutationObserver(() => window.played.push(document.body.dataset.playing))
        .observe(document.body, { attributes: true, attributeFilter: ['data-playing'] });
    });
    await (await page.$('#spare')).uploadFile(silent);
    // Play, and at once (in the same task) another archive dropped on the page.
    const dropped = await page.evaluate(() => {
      document.querySelector('[data-track="7"] [data-action="play"]').click();
      const transfer = new DataTransfer();
      transfer.items.add(document.querySelector('#spare').files[0]);
      document.dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
      return window.loopcutTest.player().dropped;
    });
    await page.waitForFunction((before) => window.loopcutTest.player().dropped > before, { timeout: 20000 }, dropped);
    await page.waitForFunction(() => window.loopcutTest.sound()?.track.number === 1, { timeout: 20000 });
    await new Promise((resolve) => setTimeout(resolve, 1000));
    const after = await page.evaluate(() => {
      const sound = window.loopcutTest.sound();
      const left = sound.buffer.getChannelData(0);
      return { played: window.played, playing: document.body.dataset.playing, loud: left.some((x) => x !== 0) };
    });
    assert.deepEqual(after, { played: after.played.filter((state) => state !== 'true'), playing: 'false', loud: false });
  } finally {
    await page.close();
  }
});

test('a keystroke in a tag field, Ogg Vorbis at quality 10: the table redrawn within 50 ms (median of 20), and right', { skip }, async () => {
  const opened = await loadedPage();
  const { page } = opened;
  try {
    await setOptions(page, { format: 'ogg', settings: { quality: '10' } });
    const times = await site.keystrokeLatencies(page);
    const median = site.median(times);
    console.log(`# keystroke to table: median ${median.toFixed(1)} ms (${times.map((t) => t.toFixed(0)).join(' ')})`);
    assert.ok(median <= 50, `median ${median.toFixed(1)} ms`);
    await page.evaluate(() => window.loopcutTest.settled());
    await checkListing(page, native, ['--format=ogg', '--quality=10', `--album=${'a'.repeat(20)}`], 'ogg q10');
  } finally {
    await page.close();
  }
});

test('for modders: intro and loop as two files, the target length, and the loop table, each as the native build makes it', { skip }, async () => {
  const opened = await loadedPage();
  const { page, incoming } = opened;
  try {
    await site.press(page, '#select-none');
    await setOptions(page, { loops: '1', checks: { split: true, 'loop-points': true } });
    await shot(page, 'modders');
    const dir = join(work, 'native-split');
    rmSync(dir, { recursive: true, force: true });
    assert.equal(native(['-a', site.ARCHIVE, '-o', dir, '-q', 'T1', '--split', '--loop-points']).status, 0);
    // A track's two files as one download: a ZIP of its name.
    const zip = await downloadTrack(opened, 1);
    assert.equal(zip.name, '始まりの朝.zip');
    const extracted = join(work, 'zip-split');
    rmSync(extracted, { recursive: true, force: true });
    run('python3', ['-m', 'zipfile', '-e', zip.path, extracted]);
    assert.deepEqual(readdirSync(extracted).sort(), readdirSync(dir).sort());
    for (const name of readdirSync(dir)) assert.ok(readFileSync(join(extracted, name)).equals(readFileSync(join(dir, name))), name);
    await setOptions(page, { format: 'opus', fade: 'tail', seconds: '6', checks: { 'loop-points': true } });
    await page.$eval('#length-seconds', (node) => {
      node.value = '200';
      node.dispatchEvent(new Event('input', { bubbles: true }));
    });
    await page.evaluate(() => window.loopcutTest.settled());
    const args = ['--format=opus', 'F6', '--loop-points', '--length=200'];
    await checkListing(page, native, args, 'length');
    for (const [button, form] of [['#loop-table-json', 'json'], ['#loop-table-csv', 'csv']]) {
      const table = incoming.next();
      await site.press(page, button);
      assert.equal(readFileSync((await table).path, 'utf8'), native([`--list=${form}`, ...args]).out, form);
    }
  } finally {
    await page.close();
  }
});

// The site built again, as the web preset builds it, from web/site with
// `change` made to its sources, into a scratch folder: its path and its build.
function rebuiltSite(change) {
  const dir = site.scratch('loopcut-rebuilt-');
  cpSync(join(site.ROOT, 'web/site'), dir, { recursive: true });
  for (const name of ['loopcut_web.js', 'loopcut_web.wasm']) cpSync(join(site.builtFolder(), name), join(dir, name));
  change(dir);
  run(process.execPath, [join(site.ROOT, 'web/bundle.mjs'), dir, join(dir, '..', `${dir.split('/').pop()}.html`)]);
  rmSync(join(dir, '..', `${dir.split('/').pop()}.html`), { force: true });
  return { dir, build: site.builtFolder(dir).split('/').pop() };
}

test('a new build of the site, served with a day\'s HTTP caching: one reload serves it whole, and offline too', { skip }, async () => {
  const served = site.scratch('loopcut-served-');
  const first = rebuiltSite(() => {});
  const second = rebuiltSite((dir) => {
    const page = join(dir, 'index.html');
    writeFileSync(page, readFileSync(page, 'utf8').replace('</footer>', '<p id="second">the second build</p></footer>'));
    writeFileSync(join(dir, 'numbers.js'), `${readFileSync(join(dir, 'numbers.js'), 'utf8')}\nglobalThis.loopcutSecond = true;\n`);
  });
  assert.notEqual(first.build, second.build);
  cpSync(first.dir, served, { recursive: true });
  const cached = await site.serve(served, { cache: 'max-age=86400' });
  const { page } = await site.openSite(browser, cached.url);
  try {
    await page.evaluate(async () => {
      await navigator.serviceWorker.ready;
      if (!navigator.serviceWorker.controller) await new Promise((resolve) => navigator.serviceWorker.addEventListener('controllerchange', resolve));
    });
    await page.reload({ waitUntil: 'load' });
    await page.waitForSelector('body[data-ready="true"]');
    // The host's files replaced by the new build's.
    rmSync(served, { recursive: true, force: true });
    cpSync(second.dir, served, { recursive: true });
    cached.requests.length = 0;
    await page.reload({ waitUntil: 'load' });
    await page.waitForSelector('body[data-ready="true"]');
    const loaded = await page.evaluate(() => ({
      second: document.querySelector('#second') !== null && globalThis.loopcutSecond === true,
      resources: performance.getEntriesByType('resource').map((entry) => new URL(entry.name).pathname),
    }));
    assert.equal(loaded.second, true, 'the page and its modules are the new build\'s');
    const files = readdirSync(join(served, second.build));
    for (const name of ['app.js', 'style.css', 'loopcut_web.wasm', 'worker.js']) {
      assert.ok(loaded.resources.includes(`/${second.build}/${name}`), `${name} of the new build: ${loaded.resources}`);
    }
    assert.deepEqual(loaded.resources.filter((path) => path.includes(first.build)), [], 'nothing of the old build');
    // Once the new service worker holds it, offline it is the new build too, whole.
    await page.waitForFunction(async (build) => (await caches.keys()).join() === `loopcut-${build}`, { timeout: 30000, polling: 200 }, second.build);
    const kept = await page.evaluate(async (build) => (await (await caches.open(`loopcut-${build}`)).keys()).map((r) => new URL(r.url).pathname), second.build);
    assert.deepEqual(kept.sort(), ['/', '/index.html', ...files.map((name) => `/${second.build}/${name}`)].sort());
    await page.setOfflineMode(true);
    await page.reload({ waitUntil: 'load' });
    await page.waitForSelector('body[data-ready="true"]', { timeout: 30000 });
    assert.equal(await page.evaluate(() => document.querySelector('#second') !== null && globalThis.loopcutSecond === true), true);
    await page.setOfflineMode(false);
  } finally {
    await page.close();
    await cached.close();
    for (const dir of [served, first.dir, second.dir]) rmSync(dir, { recursive: true, force: true });
  }
});
