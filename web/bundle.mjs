// Bundles the assembled site (its folder as the web preset lays it out,
// loopcut_web.js and loopcut_web.wasm included) with esbuild:
// - worker.js and everything it imports into one classic script, written over
//   the site's worker.js, which the window turns into one Blob for all its
//   workers;
// - the site's files but index.html and sw.js moved into a folder named by
//   their digest, which index.html then names, and sw.js, the service
//   worker, stamped with that build and the list of its files;
// - the one-file page: index.html with the window's modules bundled into one
//   inline module script (site/assets.js replaced by one_file_assets.js, which
//   holds the wasm and the bundled worker), the style sheet inline and the
//   icon a data: URL, under a Content-Security-Policy that allows those two
//   inline elements by their hashes, blob: workers and nothing else.
//
// usage: node bundle.mjs SITE_DIR PAGE_FILE
import { build } from 'esbuild';
import { createHash } from 'node:crypto';
import { readFileSync, writeFileSync, renameSync, readdirSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';

const [siteDir, pageFile] = process.argv.slice(2);
if (!siteDir || !pageFile) {
  console.error('usage: node bundle.mjs SITE_DIR PAGE_FILE');
  process.exit(2);
}
const here = new URL('.', import.meta.url).pathname;

// The oldest browsers that run the page at all: WebAssembly's SIMD and a
// policy's 'wasm-unsafe-eval'. Below the newest, esbuild writes what they
// lack in their terms (the wasm's base64 decoded without Uint8Array.fromBase64).
const TARGET = ['chrome97', 'edge97', 'firefox102', 'safari16.4'];

// One output file's text from esbuild, nothing written.
async function bundled(entry, options) {
  const result = await build({
    entryPoints: [join(siteDir, entry)], bundle: true, platform: 'browser', target: TARGET, write: false,
    outdir: siteDir, absWorkingDir: siteDir, logLevel: 'warning', ...options,
  });
  return result.outputFiles[0].text;
}

// A classic script, not a module: chromium refuses a module worker from a
// blob: URL in a page opened from a file (its origin is opaque). Emscripten's
// glue asks import.meta.url where it lies, which a classic script has as its
// own location (unused, since the module comes compiled).
const worker = await bundled('worker.js', { format: 'iife', define: { 'import.meta.url': 'self.location.href' } });

// The one-file page's own assets module, and what it imports: the compiled
// module's bytes (esbuild's binary loader: base64 text decoded once) and the
// workers' code (its text loader).
const inside = {
  name: 'one-file',
  setup(builder) {
    builder.onResolve({ filter: /^\.\/assets\.js$/ }, () => ({ path: join(here, 'one_file_assets.js') }));
    builder.onResolve({ filter: /^loopcut:/ }, (args) => ({ path: args.path, namespace: 'loopcut' }));
    builder.onLoad({ filter: /^loopcut:wasm$/, namespace: 'loopcut' },
      () => ({ contents: readFileSync(join(siteDir, 'loopcut_web.wasm')), loader: 'binary' }));
    builder.onLoad({ filter: /^loopcut:worker$/, namespace: 'loopcut' }, () => ({ contents: worker, loader: 'text' }));
  },
};
const script = await bundled('app.js', { format: 'esm', plugins: [inside] });
const style = readFileSync(join(siteDir, 'style.css'), 'utf8');

// Text that would end the inline element early, or switch the HTML parser
// into a script's escaped state, cannot go in as it is.
for (const [name, text, pattern] of [['script', script, /<\/script|<!--/i], ['style', style, /<\/style/i]]) {
  if (pattern.test(text)) throw new Error(`the page's ${name} holds ${text.match(pattern)[0]}, which cannot stand inline`);
}

const hash = (text) => `'sha256-${createHash('sha256').update(text, 'utf8').digest('base64')}'`;
const policy = [
  "default-src 'none'", `script-src ${hash(script)} 'wasm-unsafe-eval'`, 'worker-src blob:', `style-src ${hash(style)}`,
  'img-src data: blob:', 'media-src blob:', "object-src 'none'", "base-uri 'none'", "form-action 'none'",
].join('; ');
const icon = `data:image/svg+xml;base64,${readFileSync(join(siteDir, 'favicon.svg')).toString('base64')}`;

// Each element that names another file, replaced by what it names: exactly
// one of each, or the page's head has changed under this script.
let html = readFileSync(join(siteDir, 'index.html'), 'utf8');
const replacements = [
  [/<meta http-equiv="Content-Security-Policy" content="[^"]*">/g, `<meta http-equiv="Content-Security-Policy" content="${policy}">`],
  [/<link rel="icon" href="favicon\.svg" type="image\/svg\+xml">/g, `<link rel="icon" href="${icon}" type="image/svg+xml">`],
  [/<link rel="stylesheet" href="style\.css">/g, `<style>${style}</style>`],
  [/<script type="module" src="app\.js"><\/script>/g, `<script type="module">${script}</script>`],
];
for (const [pattern, text] of replacements) {
  const count = (html.match(pattern) || []).length;
  if (count !== 1) throw new Error(`index.html has ${count} of ${pattern}, not one`);
  html = html.replace(pattern, () => text);
}

// The site's build: every file but the page and its service worker, the
// bundled worker.js among them, in a folder named by their digest, so that
// a new build is new addresses, which no cache of the old one can answer;
// the page names that folder, the service worker keeps it (sw.js).
const siteFiles = readdirSync(siteDir).filter((name) => !['index.html', 'sw.js'].includes(name) && !name.endsWith('.part')).sort();
const digest = createHash('sha256');
for (const name of siteFiles) {
  digest.update(`${name}\0`);
  digest.update(name === 'worker.js' ? worker : readFileSync(join(siteDir, name)));
}
const buildId = digest.digest('hex').slice(0, 16);
const stamped = (file, patterns) => {
  let text = readFileSync(join(siteDir, file), 'utf8');
  for (const [pattern, replacement] of patterns) {
    const count = (text.match(pattern) || []).length;
    if (count !== 1) throw new Error(`${file} has ${count} of ${pattern}, not one`);
    text = text.replace(pattern, () => replacement);
  }
  return text;
};
const sitePage = stamped('index.html', [
  [/<link rel="icon" href="favicon\.svg"/g, `<link rel="icon" href="${buildId}/favicon.svg"`],
  [/<link rel="stylesheet" href="style\.css">/g, `<link rel="stylesheet" href="${buildId}/style.css">`],
  [/<script type="module" src="app\.js"><\/script>/g, `<script type="module" src="${buildId}/app.js"></script>`],
]);
const serviceWorker = stamped('sw.js', [[/^const BUILD = .*;$/gm, `const BUILD = '${buildId}';`],
  [/^const FILES = .*;$/gm, `const FILES = ${JSON.stringify(['./', 'index.html', ...siteFiles.map((name) => `${buildId}/${name}`)])};`]]);

// Written under other names and renamed, so that no half file stands.
writeFileSync(`${pageFile}.part`, html);
mkdirSync(join(siteDir, buildId));
writeFileSync(join(siteDir, 'worker.js'), worker);
for (const name of siteFiles) renameSync(join(siteDir, name), join(siteDir, buildId, name));
for (const [name, text] of [['index.html', sitePage], ['sw.js', serviceWorker]]) {
  writeFileSync(join(siteDir, `${name}.part`), text);
  renameSync(join(siteDir, `${name}.part`), join(siteDir, name));
}
renameSync(`${pageFile}.part`, pageFile);
