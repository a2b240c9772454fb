// The page's own service worker: it keeps the site's files, so that the page
// works offline once it has loaded, and never asks another origin anything.
const CACHE = 'loopcut-site-1.1.0';
const FILES = ['./', 'index.html', 'style.css', 'app.js', 'assets.js', 'engine.js', 'worker.js', 'zip.js', 'preview.js',
  'loopcut_web.js', 'loopcut_web.wasm', 'favicon.svg'];

self.addEventListener('install', (event) => {
  event.waitUntil(caches.open(CACHE).then((cache) => cache.addAll(FILES)).then(() => self.skipWaiting()));
});

self.addEventListener('activate', (event) => {
  event.waitUntil(caches.keys()
    .then((keys) => Promise.all(keys.filter((key) => key !== CACHE).map((key) => caches.delete(key))))
    .then(() => self.clients.claim()));
});

// The network first, so that a new build is seen at once; the kept copy
// when the network fails.
self.addEventListener('fetch', (event) => {
  const request = event.request;
  if (request.method !== 'GET' || new URL(request.url).origin !== self.location.origin) return;
  event.respondWith(fetch(request).then((response) => {
    if (response.ok) {
      const copy = response.clone();
      caches.open(CACHE).then((cache) => cache.put(request, copy));
    }
    return response;
  }).catch(() => caches.match(request, { ignoreSearch: true })));
});
