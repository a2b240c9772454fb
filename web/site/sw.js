// The page's own service worker: it keeps one build of the site, whole, so
// that the page works offline once it has loaded, and never asks another
// origin anything. The build (web/bundle.mjs) stamps BUILD, the digest that
// names the folder of its files, and FILES, every one of them: a new build
// is a new cache, filled at once, and the old one goes when the new one
// takes over.
const BUILD = 'unstamped';
const FILES = ['./'];
const CACHE = `loopcut-${BUILD}`;
const PAGE = ['./', 'index.html'];

// The build's folder is named by its digest: a file there never changes, and
// the copy that the page's load just left in the browser's HTTP cache is
// the one to keep, not fetched again. The page itself (one file under two
// names, fetched once) comes past that cache, where an older build's may be,
// unless this is the first build kept: then the page's load has just put
// the very page that registered this worker there.
self.addEventListener('install', (event) => {
  event.waitUntil((async () => {
    const first = !(await caches.keys()).some((key) => key.startsWith('loopcut-'));
    const cache = await caches.open(CACHE);
    const page = await fetch(new Request(PAGE[0], { cache: first ? 'default' : 'reload' }));
    if (!page.ok) throw new Error(`cannot keep the page: ${page.status}`);
    await Promise.all([cache.put(PAGE[0], page.clone()), cache.put(PAGE[1], page),
      cache.addAll(FILES.filter((file) => !PAGE.includes(file)))]);
    await self.skipWaiting();
  })());
});

self.addEventListener('activate', (event) => {
  event.waitUntil(caches.keys()
    .then((keys) => Promise.all(keys.filter((key) => key.startsWith('loopcut-') && key !== CACHE).map((key) => caches.delete(key))))
    .then(() => self.clients.claim()));
});

// The network first, past the HTTP cache, so that a new build is served
// whole at once; the kept copy where the network fails or has the file no
// more (an old build's page, still open, asking for its own files).
self.addEventListener('fetch', (event) => {
  const request = event.request;
  if (request.method !== 'GET' || new URL(request.url).origin !== self.location.origin) return;
  const kept = () => caches.match(request, { ignoreSearch: true });
  event.respondWith(fetch(request, { cache: 'no-store' })
    .then((response) => (response.ok ? response : kept().then((copy) => copy || response)), () => kept())
    .then((response) => response || Response.error()));
});
