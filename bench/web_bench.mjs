// The web page's figures, on this machine, in headless chromium:
// - all 31 WAV files of a default run, made in the page and written out
//   (into a folder: the browser's private one, as a picked folder would be;
//   and as one ZIP download), against the native command line's default run
//   on the same archive, median of the rounds;
// - the time from the archive's drop to the first sound of track 1;
// - a keystroke in a tag field to the table redrawn, Ogg Vorbis at quality
//   10, median of 20;
// - the preview's JS heap (array buffers, its AudioBuffers' channels
//   included) heard as its file at 10 F30: the most while track 7's is made
//   and played, and after the first and the 31st track;
// - the time from opening the page to its being ready (the module compiled,
//   the workers started), the served site's and the one-file page's from
//   its folder (file:), each with a fresh browser profile;
// - the first load's bytes, gzipped, and the wasm's, and the one-file
//   page's size and its size gzipped.
//
// usage: node bench/web_bench.mjs [--rounds N] [--scratch DIR]   (or: cd
// tests/web && npm run bench). Needs the web and default presets built, and
// tools/package.sh's loopcut.html (or LOOPCUT_PAGE).
// The native run's files, the browser's profile (its private folder, where
// the page's folder writes go) and the downloads all go into the scratch
// folder, by default /dev/shm, which times the programs rather than the disk.
import { spawnSync } from 'node:child_process';
import { readFileSync, readdirSync, rmSync } from 'node:fs';
import { gzipSync } from 'node:zlib';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

const testsDir = new URL('../tests/web/', import.meta.url);
const site = await import(new URL('support.mjs', testsDir));
// puppeteer-core lies in tests/web's node_modules.
process.chdir(testsDir.pathname);

const argument = (name) => (process.argv.includes(name) ? process.argv[process.argv.indexOf(name) + 1] : undefined);
const rounds = Number(argument('--rounds')) || 3;
// os.tmpdir(), which every scratch folder here comes from, follows TMPDIR.
process.env.TMPDIR = argument('--scratch') || '/dev/shm';
const lacking = (await site.missing()) || (await site.missing({ page: true }));
if (lacking) {
  console.log(`web_bench: needs ${lacking}`);
  process.exit(1);
}

const { median } = site;

function nativeRun() {
  const dir = site.scratch('loopcut-bench-native-');
  const started = process.hrtime.bigint();
  const result = spawnSync(site.NATIVE, ['-a', site.ARCHIVE, '-o', dir, '-q'], { encoding: 'utf8' });
  const seconds = Number(process.hrtime.bigint() - started) / 1e9;
  if (result.status !== 0) throw new Error(`native loopcut: ${result.stdout}`);
  const files = readdirSync(dir).length;
  rmSync(dir, { recursive: true, force: true });
  return { seconds, files };
}

async function pageRun(browser, server, mode) {
  const downloads = site.scratch('loopcut-bench-downloads-');
  const { page, incoming } = await site.openSite(browser, server.url, { downloads });
  await site.giveArchive(page, site.ARCHIVE);
  await page.waitForFunction(() => document.body.dataset.archive === 'loaded');
  await page.evaluate(async () => {
    const root = await navigator.storage.getDirectory();
    await root.removeEntry('bench', { recursive: true }).catch(() => {});
    const folder = await root.getDirectoryHandle('bench', { create: true });
    window.showDirectoryPicker = async () => folder;
  });
  await page.select('#save-mode', mode);
  await page.click('#select-all');
  const started = Date.now();
  const download = mode === 'zip' ? incoming.next() : null;
  await page.click('#download-all');
  await page.waitForFunction(() => /files written/.test(document.querySelector('#status').textContent) || document.querySelector('#status').dataset.kind === 'error', { timeout: 600000, polling: 20 });
  if (download) await download;
  const seconds = (Date.now() - started) / 1000;
  const line = await site.statusText(page);
  console.log(`  ${mode}: ${seconds.toFixed(2)} s`);
  if (!/31 files written/.test(line)) throw new Error(`the page: ${line}`);
  await page.evaluate(async () => {
    const root = await navigator.storage.getDirectory();
    await root.removeEntry('bench', { recursive: true }).catch(() => {});
  });
  await page.close();
  rmSync(downloads, { recursive: true, force: true });
  return seconds;
}

async function firstSound(browser, server) {
  const { page } = await site.openSite(browser, server.url);
  const input = await page.$('input#archive');
  const started = Date.now();
  await input.uploadFile(site.ARCHIVE);
  await page.waitForFunction(() => document.body.dataset.archive === 'loaded', { polling: 5 });
  await page.click('[data-track="1"] [data-action="play"]');
  await page.waitForFunction(() => document.body.dataset.playing === 'true', { polling: 5 });
  const seconds = (Date.now() - started) / 1000;
  await page.close();
  return seconds;
}

async function keystrokes(browser, server) {
  const { page } = await site.openSite(browser, server.url);
  await site.giveArchive(page, site.ARCHIVE);
  await page.waitForFunction(() => document.body.dataset.archive === 'loaded');
  await page.select('#format', 'ogg');
  await page.$eval('#setting-ogg-quality', (node) => {
    node.value = '10';
    node.dispatchEvent(new Event('input', { bubbles: true }));
  });
  await page.evaluate(() => window.loopcutTest.settled());
  const times = await site.keystrokeLatencies(page);
  await page.close();
  return times;
}

// The preview's heap as its file at 10 F30: {track7 (the most), first, last}.
async function previewMemory(browser, server) {
  const { page } = await site.openSite(browser, server.url);
  const cdp = await page.createCDPSession();
  const heap = async (collect) => {
    if (collect) await cdp.send('HeapProfiler.collectGarbage');
    const usage = await cdp.send('Runtime.getHeapUsage');
    return usage.usedSize + usage.backingStorageSize;
  };
  await site.giveArchive(page, site.ARCHIVE);
  await page.waitForFunction(() => document.body.dataset.archive === 'loaded');
  await page.evaluate(() => {
    document.querySelector('#loops').value = '10';
    document.querySelector('#fade-mode').value = 'tail';
    document.querySelector('#fade-seconds').value = '30';
    document.querySelector('#loops').dispatchEvent(new Event('input', { bubbles: true }));
  });
  await page.evaluate(() => window.loopcutTest.settled());
  await page.select('#preview-mode', 'file');
  const hear = async (number) => {
    let most = 0;
    let hearing = true;
    const sampling = (async () => {
      while (hearing) {
        most = Math.max(most, await heap(false));
        await new Promise((resolve) => setTimeout(resolve, 10));
      }
    })();
    await site.press(page, `[data-track="${number}"] [data-action="play"]`);
    await page.waitForFunction((n) => window.loopcutTest.sound()?.track.number === n && window.loopcutTest.sound().fade !== null
      && document.body.dataset.playing === 'true', { polling: 20 }, number);
    await page.evaluate(() => {
      const sound = window.loopcutTest.sound();
      for (const buffer of [sound.buffer, sound.fade.buffer]) for (const c of [0, 1]) buffer.getChannelData(c);
    });
    most = Math.max(most, await heap(false));
    hearing = false;
    await sampling;
    await page.click('#play-toggle');
    return most;
  };
  const track7 = await hear(7);
  await hear(1);
  const first = await heap(true);
  for (let n = 2; n <= 31; n++) await hear(n);
  const last = await heap(true);
  await page.close();
  return { track7, first, last };
}

// Opening `url` to the page's ready mark, in a browser of its own (nothing cached).
async function loadToReady(url) {
  const browser = await site.launch();
  try {
    const page = await browser.newPage();
    const started = Date.now();
    await page.goto(url);
    await page.waitForSelector('body[data-ready="true"]', { polling: 5 });
    return (Date.now() - started) / 1000;
  } finally {
    await browser.close();
  }
}

function firstLoadBytes(requests) {
  let total = 0;
  const files = [];
  const names = new Set();
  for (const url of requests) {
    const path = new URL(url, 'http://127.0.0.1/').pathname;
    const name = path === '/' ? 'index.html' : path.slice(1);
    // The service worker fetches the files again for its cache: counted once.
    if (names.has(name)) continue;
    names.add(name);
    const gz = gzipSync(readFileSync(join(site.SITE, name)), { level: 9 }).length;
    files.push([name, gz]);
    total += gz;
  }
  return { total, files };
}

const server = await site.serve();
const browser = await site.launch();
try {
  const opened = await site.openSite(browser, server.url);
  await opened.page.evaluate(() => navigator.serviceWorker.ready);
  await new Promise((resolve) => setTimeout(resolve, 500));
  const load = firstLoadBytes(server.requests);
  await opened.page.close();
  const wasm = gzipSync(readFileSync(join(site.builtFolder(), 'loopcut_web.wasm')), { level: 9 }).length;
  const native = [];
  const folder = [];
  const zip = [];
  const sound = [];
  const ready = { site: [], file: [] };
  const pageUrl = pathToFileURL(site.PAGE).href;
  // Quick, and noisier than the runs: more of them.
  for (let round = 0; round < Math.max(rounds, 7); round++) {
    ready.site.push(await loadToReady(server.url));
    ready.file.push(await loadToReady(pageUrl));
  }
  for (let round = 0; round < rounds; round++) {
    native.push(nativeRun().seconds);
    folder.push(await pageRun(browser, server, 'folder'));
    zip.push(await pageRun(browser, server, 'zip'));
    sound.push(await firstSound(browser, server));
  }
  const keys = await keystrokes(browser, server);
  const memory = await previewMemory(browser, server);
  const n = median(native);
  console.log(`rounds: ${rounds}, cores: ${(await import('node:os')).cpus().length}, scratch: ${process.env.TMPDIR}`);
  console.log(`native default run (31 WAV files): ${n.toFixed(2)} s (${native.map((x) => x.toFixed(2)).join(', ')})`);
  console.log(`page, into a folder: ${median(folder).toFixed(2)} s (${folder.map((x) => x.toFixed(2)).join(', ')}), ratio ${(median(folder) / n).toFixed(2)}`);
  console.log(`page, one ZIP download: ${median(zip).toFixed(2)} s (${zip.map((x) => x.toFixed(2)).join(', ')}), ratio ${(median(zip) / n).toFixed(2)}`);
  console.log(`drop to the first sound of track 1: ${median(sound).toFixed(2)} s (${sound.map((x) => x.toFixed(2)).join(', ')})`);
  console.log(`keystroke to the table redrawn, Ogg Vorbis at quality 10: median ${median(keys).toFixed(1)} ms (${keys.map((x) => x.toFixed(0)).join(', ')})`);
  const mb = (bytes) => `${(bytes / 1e6).toFixed(0)} MB`;
  console.log(`the preview's heap as its file at 10 F30: track 7 at most ${mb(memory.track7)}; after the first track ${mb(memory.first)}, after 31 ${mb(memory.last)}`);
  for (const [name, times] of [['served site', ready.site], ['one-file page from its folder', ready.file]]) {
    console.log(`load to ready, ${name}: ${median(times).toFixed(3)} s (${times.map((x) => x.toFixed(3)).join(', ')})`);
  }
  console.log(`first load, gzipped: ${(load.total / 1e6).toFixed(3)} MB (${load.files.map(([f, b]) => `${f} ${b}`).join(', ')})`);
  const onePage = readFileSync(site.PAGE);
  console.log(`one-file page: ${(onePage.length / 1e6).toFixed(3)} MB, gzipped ${(gzipSync(onePage, { level: 9 }).length / 1e6).toFixed(3)} MB`);
  console.log(`wasm, gzipped: ${(wasm / 1e6).toFixed(3)} MB`);
} finally {
  await browser.close();
  await server.close();
}
