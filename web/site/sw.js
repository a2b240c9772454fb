// The page's own service worker: it keeps one build of the site, whole, so
// that the page works offline once it has loaded, and never asks another
// origin anything. The build (web/bundle.mjs) stamps BUILD, the digest that
// names the folder of its files, and FILES, every one of them: a new build
// is a new cache, filled at once past the browser's HTTP cache, and the old
// one goes when the new one takes over.
const BUILD = 'unstamped';
const FILES = ['./'];
const CACHE = `loopcut-${BUILD}`;

self.addEventListener('install', (event) => {
  event.waitUntil(caches.open(CACHE)
    .then((cache) => cache.addAll(FILES.map((file) => new Request(file, { cache: 'reload' }))))
    .then(() => self.skipWaiting()));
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
