// The one-file page, loopcut.html, opened from its folder (a file: URL) in
// headless chromium and headless firefox, each offline (every request to
// the network goes to a proxy that is not there): the table, the preview
// across its loop end, WAV downloads and a ZIP of three tracks, each against
// the native build's; saving into a folder where the browser has the File
// System Access API, and the ZIP in its place where it has not; and no
// request but for the file itself, blob: and data: URLs.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { rmSync } from 'node:fs';
import { pathToFileURL } from 'node:url';
import * as site from './support.mjs';
import { nativeRuns, loadArchive, assertRequestsWithin, checkTable, checkWavFiles, checkZipOfThree,
  checkPreviewLoop, checkFilePreview, checkLayout, checkPresets, checkRunKeepsItsOptions, shot } from './checks.mjs';

const BROWSERS = ['chromium', 'firefox'];

// Run as `node one_file.test.mjs`: where something is missing, exit status
// 77, which ctest shows as skipped; under CI a failure.
const lacking = await site.missing({ browsers: BROWSERS, page: true });
if (lacking && process.env.CI) throw new Error(`the one-file page's tests cannot run: ${lacking}`);
if (lacking) {
  console.log(`skipped: the one-file page's tests need ${lacking}`);
  process.exit(77);
}

const PAGE_URL = pathToFileURL(site.PAGE).href;
const scratch = [];
const folder = (prefix) => {
  const dir = site.scratch(prefix);
  scratch.push(dir);
  return dir;
};
const natives = nativeRuns(folder('loopcut-one-file-test-'));
after(() => {
  for (const dir of scratch) rmSync(dir, { recursive: true, force: true });
});

for (const kind of BROWSERS) {
  describe(`loopcut.html from a folder, in ${kind}`, () => {
    let browser;
    before(async () => {
      browser = await site.launch({ kind, offline: true });
    });
    after(async () => {
      if (browser) await browser.close();
    });

    // The page with the archive, in a browser context that downloads into a folder of its own.
    async function opened(size = {}) {
      const page = await site.openSite(browser, PAGE_URL, { ...size, downloads: folder('loopcut-one-file-downloads-') });
      await loadArchive(page.page);
      return page;
    }

    // What the rest rely on: a request to the network is seen, and fails.
    test('a request to the network is seen among the page\'s requests, and goes nowhere', async () => {
      const page = await browser.newPage();
      const seen = [];
      page.on('request', (request) => seen.push(request.url()));
      try {
        const response = await page.goto('http://loopcut.invalid/', { waitUntil: 'load' }).catch(() => null);
        assert.ok(!response || !response.ok(), 'the network answered');
        assert.ok(seen.some((url) => url.startsWith('http://loopcut.invalid/')), `requests seen: ${seen}`);
      } finally {
        await page.close();
      }
    });

    test('the table, then three tracks as one ZIP, as the native build makes them; no request but for the file', async () => {
      const page = await opened();
      try {
        await checkTable(page.page, natives);
        await checkZipOfThree(page, natives);
        assertRequestsWithin(page.seen, [PAGE_URL]);
        assert.deepEqual(page.seen.errors, []);
      } finally {
        await page.page.close();
      }
    });

    test('WAV downloads byte for byte the native build\'s, and the preview across its loop end, and as its file across a pass and into its fade', async () => {
      const page = await opened();
      try {
        await checkWavFiles(page, natives);
        await checkPreviewLoop(page.page, [1, 9]);
        await checkFilePreview(page.page, natives);
        assertRequestsWithin(page.seen, [PAGE_URL]);
        assert.deepEqual(page.seen.errors, []);
      } finally {
        await page.page.close();
      }
    });

    test('at a phone\'s width: every track selected, the first in sight, every row\'s buttons inside the screen; each kind of files as its words promise', async () => {
      const page = await opened({ width: 360, height: 800 });
      try {
        await checkLayout(page.page, 360);
        await shot(page.page, `one-file-${kind}-360`);
        await checkPresets(page.page, natives);
        assert.deepEqual(page.seen.errors, []);
      } finally {
        await page.page.close();
      }
    });

    test('a run keeps the options it began with: the ZIP and its playlist name exactly the files made', async () => {
      const page = await opened();
      try {
        await checkRunKeepsItsOptions(page, natives);
        assertRequestsWithin(page.seen, [PAGE_URL]);
      } finally {
        await page.page.close();
      }
    });

    // The wasm is base64 text inside the page: decoded by Uint8Array.fromBase64
    // where the browser has it (since 2025), by the bundler's own code elsewhere.
    test('without Uint8Array.fromBase64, as in older browsers, the page starts all the same', async () => {
      const page = await browser.newPage();
      const errors = [];
      page.on('pageerror', (error) => errors.push(String(error)));
      try {
        await page.evaluateOnNewDocument(() => { delete Uint8Array.fromBase64; });
        await page.goto(PAGE_URL, { waitUntil: 'load' });
        await page.waitForSelector('body[data-ready="true"]', { timeout: 60000 });
        assert.equal(await page.evaluate(() => 'fromBase64' in Uint8Array), false);
        assert.equal(await page.$$eval('#tracks tbody tr', (rows) => rows.length), 31);
        assert.deepEqual(errors, []);
      } finally {
        await page.close();
      }
    });

    // Firefox has no File System Access API: the page offers the ZIP alone there.
    test('saving into a folder is offered where the browser can, else the ZIP alone', async () => {
      const page = await opened();
      try {
        const save = await page.page.evaluate(() => ({
          picker: 'showDirectoryPicker' in window,
          mode: document.querySelector('#save-mode').value,
          folder: !document.querySelector('#save-mode option[value="folder"]').disabled,
        }));
        assert.equal(save.picker, kind === 'chromium');
        assert.deepEqual(save, save.picker ? { picker: true, mode: 'folder', folder: true } : { picker: false, mode: 'zip', folder: false });
      } finally {
        await page.page.close();
      }
    });
  });
}
