// Takes the README's picture of the page, doc/web-page.png: the site with a
// song-like archive loaded (make_archive --song, so that the waveform shows
// notes rather than a band), the music library's choice made, and track 1
// playing as its file would sound.
//
//   node readme_picture.mjs SONG_ARCHIVE [PICTURE]
import { symlinkSync, rmSync } from 'node:fs';
import { join, resolve } from 'node:path';
import * as site from './support.mjs';
import { loadArchive } from './checks.mjs';

const [archive, picture = join(site.ROOT, 'doc/web-page.png')] = process.argv.slice(2);
if (!archive) {
  console.error('usage: node readme_picture.mjs SONG_ARCHIVE [PICTURE]');
  process.exit(2);
}
// Given as music.dat, the name the page then shows.
const folder = site.scratch('loopcut-picture-');
symlinkSync(resolve(archive), join(folder, 'music.dat'));
const server = await site.serve();
const browser = await site.launch();
try {
  const { page } = await site.openSite(browser, server.url, { width: 1200, height: 860 });
  await loadArchive(page, join(folder, 'music.dat'));
  await site.press(page, 'label:has(#preset-library)');
  await page.select('#preview-mode', 'file');
  await site.press(page, '[data-track="1"] [data-action="play"]');
  await page.waitForFunction(() => document.body.dataset.playing === 'true', { timeout: 20000 });
  await new Promise((resolve) => setTimeout(resolve, 3000));
  await page.$eval('#tracks', (node) => node.closest('section').scrollIntoView({ block: 'start', behavior: 'instant' }));
  await page.screenshot({ path: picture });
  console.log(`wrote ${picture}`);
} finally {
  await browser.close();
  await server.close();
  rmSync(folder, { recursive: true, force: true });
}
