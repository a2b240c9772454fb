// What the web page's browser tests share: the site served on 127.0.0.1 by
// a server of the test's own, Debian's chromium or firefox-esr started
// headless through puppeteer-core (firefox over WebDriver BiDi), every
// request the page makes, to tell where it went, and the files it downloads.
import { createServer } from 'node:http';
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync, accessSync, constants } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, extname, resolve, delimiter } from 'node:path';

export const ROOT = resolve(new URL('../..', import.meta.url).pathname);
export const SITE = process.env.LOOPCUT_SITE || join(ROOT, 'build/web/site');
export const ARCHIVE = process.env.LOOPCUT_ARCHIVE || join(ROOT, 'build/synthetic/music.dat');
export const NATIVE = process.env.LOOPCUT_NATIVE || join(ROOT, 'build/default/loopcut');
// The one-file page: $LOOPCUT_PAGE, else the build's that ctest names, else
// the package folder's.
export const PAGE = process.env.LOOPCUT_PAGE || process.env.LOOPCUT_BUILT_PAGE || join(ROOT, 'build/package/loopcut.html');

// The folder of a built site that holds its build's files (web/bundle.mjs
// names it by their digest): all but index.html and sw.js.
export function builtFolder(dir = SITE) {
  return join(dir, readdirSync(dir).find((name) => /^[0-9a-f]{16}$/.test(name)));
}

const TYPES = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8', '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8', '.wasm': 'application/wasm', '.svg': 'image/svg+xml', '.png': 'image/png',
  '.json': 'application/json',
};

// Serves `dir` on 127.0.0.1 at a free port, each file with the
// Cache-Control `cache`; resolves with {url, close, requests}.
export function serve(dir = SITE, { cache = 'no-store' } = {}) {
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
    response.writeHead(200, { 'content-type': TYPES[extname(file)] || 'application/octet-stream', 'cache-control': cache });
    response.end(readFileSync(file));
  });
  return new Promise((done) => {
    server.listen(0, '127.0.0.1', () => {
      const url = `http://127.0.0.1:${server.address().port}/`;
      done({ url, requests, close: () => new Promise((closed) => { server.closeAllConnections?.(); server.close(closed); }) });
    });
  });
}

// The browsers, each found as $VARIABLE, else by its names on the PATH.
const BROWSERS = {
  chromium: { variable: 'LOOPCUT_CHROMIUM', names: ['chromium', 'chromium-browser'], install: 'apt-get install chromium' },
  firefox: { variable: 'LOOPCUT_FIREFOX', names: ['firefox-esr', 'firefox'], install: 'apt-get install firefox-esr' },
};

export function findBrowser(kind = 'chromium') {
  const { variable, names } = BROWSERS[kind];
  if (process.env[variable]) return process.env[variable];
  for (const dir of (process.env.PATH || '').split(delimiter)) {
    for (const name of names) {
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
// failure under CI. The served site's tests need the site; the one-file
// page's, the page.
export async function missing({ browsers = ['chromium'], page = false } = {}) {
  const lacks = [];
  for (const kind of browsers) {
    const { variable, install } = BROWSERS[kind];
    if (!findBrowser(kind)) lacks.push(`${kind} (${install}, or set ${variable})`);
  }
  if (!(await loadPuppeteer())) lacks.push('puppeteer-core (npm ci in tests/web)');
  if (page && !existsSync(PAGE)) lacks.push(`the one-file page ${PAGE} (tools/package.sh)`);
  if (!page && !existsSync(join(SITE, 'index.html'))) lacks.push(`the site in ${SITE} (cmake --workflow --preset web)`);
  if (!existsSync(ARCHIVE)) lacks.push(`the synthetic archive ${ARCHIVE} (cmake --workflow --preset default)`);
  if (!existsSync(NATIVE)) lacks.push(`the native build ${NATIVE} (cmake --workflow --preset default)`);
  return lacks.length ? lacks.join('; ') : null;
}

// A port on 127.0.0.1 that nothing listens on: a proxy there fails every
// request at once.
function closedPort() {
  return new Promise((done) => {
    const server = createServer();
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => done(port));
    });
  });
}

// A headless browser with a profile of its own, removed on close. Offline,
// its every request to the network goes to a proxy that is not there.
export async function launch({ kind = 'chromium', offline = false } = {}) {
  const puppeteer = await loadPuppeteer();
  const proxy = offline ? await closedPort() : null;
  if (kind === 'firefox') {
    const prefs = { 'media.autoplay.default': 0 };
    if (proxy) {
      Object.assign(prefs, { 'network.proxy.type': 1, 'network.proxy.http': '127.0.0.1', 'network.proxy.http_port': proxy,
        'network.proxy.ssl': '127.0.0.1', 'network.proxy.ssl_port': proxy, 'network.proxy.no_proxies_on': '',
        'network.proxy.allow_hijacking_localhost': true });
    }
    return puppeteer.launch({ browser: 'firefox', executablePath: findBrowser(kind), headless: true,
      extraPrefsFirefox: prefs, protocolTimeout: 600000 });
  }
  const profile = mkdtempSync(join(tmpdir(), 'loopcut-chromium-'));
  const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--disable-default-apps', '--mute-audio',
    '--autoplay-policy=no-user-gesture-required', `--user-data-dir=${profile}`];
  if (proxy) args.push(`--proxy-server=http://127.0.0.1:${proxy}`, '--proxy-bypass-list=<-loopback>');
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  const browser = await puppeteer.launch({ executablePath: findBrowser(kind), headless: true, args, protocolTimeout: 600000 });
  const close = browser.close.bind(browser);
  browser.close = async () => {
    await close().catch(() => {});
    rmSync(profile, { recursive: true, force: true });
  };
  return browser;
}

// A page of the site (or any URL) with every request it makes noted, and
// its errors. With `downloads`, a folder, the page lies in a browser
// context of its own that downloads into it, and `incoming` waits for them.
export async function openSite(browser, url, { width = 1280, height = 900, downloads = null } = {}) {
  const context = downloads
    ? await browser.createBrowserContext({ downloadBehavior: { policy: 'allow', downloadPath: downloads } })
    : browser.defaultBrowserContext();
  const page = await context.newPage();
  if (downloads) {
    const close = page.close.bind(page);
    page.close = async () => {
      await close().catch(() => {});
      await context.close().catch(() => {});
    };
  }
  await page.setViewport({ width, height });
  const seen = { requests: [], errors: [] };
  page.on('request', (request) => seen.requests.push(request.url()));
  page.on('pageerror', (error) => seen.errors.push(String(error)));
  page.on('console', (message) => {
    if (message.type() === 'error') seen.errors.push(message.text());
  });
  await page.goto(url, { waitUntil: 'load' });
  await page.waitForSelector('body[data-ready="true"]', { timeout: 60000 });
  return { page, seen, incoming: downloads ? downloadsIn(downloads) : null };
}

// Gives the page a file through input#archive, and waits until it has read it.
export async function giveArchive(page, path) {
  const input = await page.$('input#archive');
  await input.uploadFile(path);
}

// Clicks `selector` as a person would: scrolled to the middle of the view
// first, clear of the player kept at the bottom, which covers what lies
// under it.
export async function press(page, selector) {
  await page.$eval(selector, (node) => node.scrollIntoView({ block: 'center', behavior: 'instant' }));
  await page.click(selector);
}

export async function statusText(page) {
  return page.$eval('#status', (node) => node.textContent);
}

// The files that a browser downloads into `dir`, each once it is whole:
// chromium writes a download as NAME.crdownload and firefox as NAME.part
// (beside an empty NAME) until it ends. next() resolves with the next one,
// {name, path, state}, state 'completed'; it fails after `seconds`.
function downloadsIn(dir, seconds = 120) {
  const taken = new Set();
  const partial = (name) => /\.(crdownload|part)$/.test(name);
  return {
    next: async () => {
      let last = null;
      for (const end = Date.now() + seconds * 1000; Date.now() < end;) {
        const names = readdirSync(dir).sort();
        const fresh = names.filter((name) => !partial(name) && !taken.has(name));
        const now = fresh.length > 0 && !names.some(partial) ? `${fresh[0]} ${statSync(join(dir, fresh[0])).size}` : null;
        // Whole once no part is left and its size holds for one more look.
        if (now && now === last) {
          taken.add(fresh[0]);
          return { name: fresh[0], path: join(dir, fresh[0]), state: 'completed' };
        }
        last = now;
        await new Promise((resolve) => setTimeout(resolve, 100));
      }
      throw new Error(`no whole download in ${dir} after ${seconds} s: ${readdirSync(dir).join(', ')}`);
    },
  };
}

export function scratch(prefix) {
  return mkdtempSync(join(tmpdir(), prefix));
}

// The middle of `values`, or the mean of the two middle ones.
export function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const half = Math.floor(sorted.length / 2);
  return sorted.length % 2 === 1 ? sorted[half] : (sorted[half - 1] + sorted[half]) / 2;
}

// The times from each of `count` keystrokes in the album's tag field to the
// table's last size redrawn, in ms: what a user feels while typing.
export async function keystrokeLatencies(page, count = 20) {
  await page.evaluate(() => {
    window.latency = { redrawn: [], keys: [] };
    new MutationObserver(() => window.latency.redrawn.push(performance.now()))
      .observe(document.querySelector('[data-track="31"] .size'), { attributes: true, attributeFilter: ['data-bytes'] });
    document.querySelector('#tag-album').addEventListener('keydown', (event) => window.latency.keys.push(event.timeStamp), true);
  });
  await page.focus('#tag-album');
  const times = [];
  for (let i = 0; i < count; i++) {
    await page.keyboard.press('KeyA');
    await page.waitForFunction((n) => window.latency.redrawn.length > n, { polling: 5, timeout: 10000 }, i);
    times.push(await page.evaluate((n) => window.latency.redrawn[n] - window.latency.keys[n], i));
  }
  return times;
}
