// What the web page's browser tests share: the site served on 127.0.0.1 by
// a server of the test's own, Debian's chromium started headless through
// puppeteer-core, and every request the page makes, to tell where it went.
import { createServer } from 'node:http';
import { existsSync, mkdtempSync, readFileSync, rmSync, statSync, accessSync, constants } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, extname, resolve, delimiter } from 'node:path';

export const ROOT = resolve(new URL('../..', import.meta.url).pathname);
export const SITE = process.env.LOOPCUT_SITE || join(ROOT, 'build/web/site');
export const ARCHIVE = process.env.LOOPCUT_ARCHIVE || join(ROOT, 'build/synthetic/music.dat');
export const NATIVE = process.env.LOOPCUT_NATIVE || join(ROOT, 'build/default/loopcut');

const TYPES = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8', '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8', '.wasm': 'application/wasm', '.svg': 'image/svg+xml', '.png': 'image/png',
  '.json': 'application/json',
};

// Serves `dir` on 127.0.0.1 at a free port; resolves with {url, close, requests}.
export function serve(dir = SITE) {
  const requests = [];
  const server = createServer((request, response) => {
    requests.push(request.url);
    const path = decodeURIComponent(new URL(request.url, 'http://x').pathname);
    let file = join(dir, path === '/' ? 'index.html' : path);
    if (!file.startsWith(dir) || !existsSync(file) || statSync(file).isDirectory()) {
      response.writeHead(404);
      response.end();
      return;
    }
    response.writeHead(200, { 'content-type': TYPES[extname(file)] || 'application/octet-stream', 'cache-control': 'no-store' });
    response.end(readFileSync(file));
  });
  return new Promise((done) => {
    server.listen(0, '127.0.0.1', () => {
      const url = `http://127.0.0.1:${server.address().port}/`;
      done({ url, requests, close: () => new Promise((closed) => { server.closeAllConnections?.(); server.close(closed); }) });
    });
  });
}

// Debian's chromium: $LOOPCUT_CHROMIUM, else chromium or chromium-browser on the PATH.
export function findChromium() {
  if (process.env.LOOPCUT_CHROMIUM) return process.env.LOOPCUT_CHROMIUM;
  for (const dir of (process.env.PATH || '').split(delimiter)) {
    for (const name of ['chromium', 'chromium-browser']) {
      const path = join(dir, name);
      try {
        accessSync(path, constants.X_OK);
        return path;
      } catch { /* not here */ }
    }
  }
  return null;
}

export async function loadPuppeteer() {
  try {
    return (await import('puppeteer-core')).default;
  } catch {
    return null;
  }
}

// What a test needs and lacks, or null: skipped where it lacks it, a
// failure under CI.
export async function missing() {
  const lacks = [];
  if (!findChromium()) lacks.push('chromium (apt-get install chromium, or set LOOPCUT_CHROMIUM)');
  if (!(await loadPuppeteer())) lacks.push('puppeteer-core (npm ci in tests/web)');
  if (!existsSync(join(SITE, 'index.html'))) lacks.push(`the site in ${SITE} (cmake --workflow --preset web)`);
  if (!existsSync(ARCHIVE)) lacks.push(`the synthetic archive ${ARCHIVE} (cmake --workflow --preset default)`);
  if (!existsSync(NATIVE)) lacks.push(`the native build ${NATIVE} (cmake --workflow --preset default)`);
  return lacks.length ? lacks.join('; ') : null;
}

// A headless chromium with a profile of its own, removed on close.
export async function launch(extraArgs = []) {
  const puppeteer = await loadPuppeteer();
  const profile = mkdtempSync(join(tmpdir(), 'loopcut-chromium-'));
  const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--disable-default-apps', '--mute-audio',
    '--autoplay-policy=no-user-gesture-required', `--user-data-dir=${profile}`, ...extraArgs];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  const browser = await puppeteer.launch({ executablePath: findChromium(), headless: true, args, protocolTimeout: 600000 });
  const close = browser.close.bind(browser);
  browser.close = async () => {
    await close().catch(() => {});
    rmSync(profile, { recursive: true, force: true });
  };
  return browser;
}

// A page of the site with every request it makes noted, and its errors.
export async function openSite(browser, url, { width = 1280, height = 900 } = {}) {
  const page = await browser.newPage();
  await page.setViewport({ width, height });
  const seen = { requests: [], errors: [] };
  page.on('request', (request) => seen.requests.push(request.url()));
  page.on('pageerror', (error) => seen.errors.push(String(error)));
  page.on('console', (message) => {
    if (message.type() === 'error') seen.errors.push(message.text());
  });
  await page.goto(url, { waitUntil: 'load' });
  await page.waitForSelector('body[data-ready="true"]', { timeout: 60000 });
  return { page, seen };
}

// Gives the page a file through input#archive, and waits until it has read it.
export async function giveArchive(page, path) {
  const input = await page.$('input#archive');
  await input.uploadFile(path);
}

export async function statusText(page) {
  return page.$eval('#status', (node) => node.textContent);
}

// A folder of downloads that chromium writes into, and a wait for one file.
export async function downloadsInto(page, dir) {
  const session = await page.createCDPSession();
  const done = new Map();
  const waiting = [];
  await session.send('Browser.setDownloadBehavior', { behavior: 'allowAndName', downloadPath: dir, eventsEnabled: true });
  const names = new Map();
  session.on('Browser.downloadWillBegin', (event) => names.set(event.guid, event.suggestedFilename));
  session.on('Browser.downloadProgress', (event) => {
    if (event.state === 'completed' || event.state === 'canceled') {
      const result = { name: names.get(event.guid), path: join(dir, event.guid), state: event.state };
      done.set(event.guid, result);
      const next = waiting.shift();
      if (next) next(result); else done.set(`pending ${event.guid}`, result);
    }
  });
  return {
    next: () => {
      for (const [key, value] of done) {
        if (key.startsWith('pending ')) {
          done.delete(key);
          return Promise.resolve(value);
        }
      }
      return new Promise((resolve) => waiting.push(resolve));
    },
  };
}

export function scratch(prefix) {
  return mkdtempSync(join(tmpdir(), prefix));
}
