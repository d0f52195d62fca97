// The page offline, in real headless Chromium: after one visit the service worker keeps the
// site; with the server stopped (closed, and kept closed), a reload still loads the page, a
// pick gives byte for byte what the native durk prints and writes, and Play plays, though it
// was never pressed online: the worker kept the player's core once a page under it had been
// idle, with no pick at all; and so too after a first visit whose pick came as soon as the page
// showed, followed at once by a reload. Also: the page is cross-origin isolated under the worker (after exactly one reload
// on the first visit, and after reloads as the toolbar makes them), the precache list is every
// file of the site but player/core/, the manifest and its icons load and are valid PNGs of
// their sizes, a new build waits while the page holds a report until the visitor accepts it,
// and comes with a reload of a page without one, replacing the old caches; a pick made on the
// first visit before the worker takes over is kept, with a button to reload for playing; and
// no request leaves 127.0.0.1.
//
//   node offline_test.mjs --site DIR --npm DIR --durk DURK --fixtures WEB_FIXTURES
//                         --precache web/precache.mjs --template web/sw.js.in
//
// The site is copied into a temporary folder first: the test changes its copy to make builds.
import { execFileSync } from 'node:child_process';
import { createHash, randomBytes } from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import zlib from 'node:zlib';
import { check, checkOrigin, finish, fixtureImages, launchBrowser, nativeDurk, packagesIn, parseOptions, same, serveSite, sha256, watchedPage } from './harness.mjs';

const options = parseOptions(['site', 'npm', 'durk', 'fixtures', 'precache', 'template']);
const puppeteer = packagesIn(options.npm)('puppeteer-core');

const { work, folder } = fixtureImages(options.fixtures, 'durk-offline-', ['table']);
const table = folder('table');

// What the native durk prints and writes for these files, in this order, in a folder of its own.
const native = nativeDurk(options.durk, work);

// ---- the build: the service worker written from the site's files ----
const site = path.join(work, 'site');
fs.cpSync(path.resolve(options.site), site, { recursive: true });
const writeWorker = () => execFileSync(process.execPath, [options.precache, options.template, site]);
const workerBuild = () => {
  const line = /^const build = (.*);$/m.exec(fs.readFileSync(path.join(site, 'sw.js'), 'utf8'));
  return line ? JSON.parse(line[1]) : null;
};
const built = fs.readFileSync(path.join(site, 'sw.js'));
writeWorker();
check(fs.readFileSync(path.join(site, 'sw.js')).equals(built), "the build's sw.js is what precache.mjs writes for its site");
// Files under core/ are the player's: kept with the rest of the core, after the first pick.
const probe = randomBytes(100000);
fs.mkdirSync(path.join(site, 'player', 'core'), { recursive: true });
fs.writeFileSync(path.join(site, 'player', 'core', 'probe.bin'), probe);
const before = workerBuild();
writeWorker();
const first = workerBuild();
check(first.hash !== before.hash, 'a new file under core/ makes a new build');
function every(folder, prefix = '') {
  return fs.readdirSync(folder, { withFileTypes: true }).flatMap((entry) => entry.isDirectory()
    ? every(path.join(folder, entry.name), prefix + entry.name + '/') : [prefix + entry.name]);
}
const kept = every(site).filter((file) => file !== 'sw.js' && !file.startsWith('player/core/')).sort();
same(first.files, kept, `the precache list is every file of the site but sw.js and player/core/ (${kept.length} files)`);
const coreFiles = every(site).filter((file) => file.startsWith('player/core/')).sort();
same(first.core, coreFiles, `the core's list is every file under player/core/ (${coreFiles.length} files)`);
// The caches of a build, named after the site's place on its origin, here its top.
const cacheOf = (hash) => `durk / ${hash}`;
const coreCacheOf = (hash) => `durk / ${hash} core`;
check(kept.includes('index.html') && kept.includes('durk.wasm') && kept.includes('offline/manifest.webmanifest'),
  'the precache list holds the page, the extractor and the manifest');

// ---- the server: 127.0.0.1 only, plain files, no isolation headers of its own ----
let server = await serveSite(site);
const origin = server.origin;

// The core draws with WebGL, which needs Chromium's software renderer here.
const browser = await launchBrowser(puppeteer, path.join(work, 'profile'), ['--enable-unsafe-swiftshader']);
const { page, requests, errors: pageErrors } = await watchedPage(browser);
const documents = [];
page.on('response', (response) => {
  if (response.request().isNavigationRequest() && response.request().frame() === page.mainFrame())
    documents.push({ fromWorker: response.fromServiceWorker(), headers: response.headers() });
});
await page.setViewport({ width: 1100, height: 900 });
async function ready() {
  try {
    await page.waitForFunction(() => document.body?.dataset.state === 'ready', { timeout: 120000 });
  } catch (error) {
    console.log(`FAIL  the page is not ready: ${error.message}; state ${await inPage(() => document.body?.dataset.state)}`);
    for (const message of pageErrors) console.log(`      ${message}`);
    console.log(`      documents: ${JSON.stringify(documents.map((d) => d.fromWorker))}`);
    process.exit(1);
  }
}
const inPage = (fn, ...args) => page.evaluate(fn, ...args);
// A reload as the page's own script asks for it: DevTools' Page.reload, just after such a
// reload, loads the page past its service worker.
const reload = () => Promise.all([page.waitForNavigation({ waitUntil: 'load' }), inPage(() => location.reload())]);
const pageState = () => inPage(async () => ({
  isolated: self.crossOriginIsolated,
  controlled: navigator.serviceWorker.controller !== null,
  caches: (await caches.keys()).sort(),
}));

// ---- the first visit: the worker keeps the site, takes over, and the page reloads once ----
await page.goto(origin + '/', { waitUntil: 'load' });
await ready();
same(documents.map((d) => d.fromWorker), [false, true], 'the first visit loads the page, then reloads it once under the worker');
const isolation = documents.at(-1)?.headers ?? {};
same([isolation['cross-origin-opener-policy'], isolation['cross-origin-embedder-policy'], isolation['cross-origin-resource-policy']],
  ['same-origin', 'require-corp', 'same-origin'], 'the worker serves the page with the isolation headers');
// The core's cache may be there already, or not yet: it is the core's check below.
same({ ...(await pageState()), caches: (await pageState()).caches.filter((name) => name !== coreCacheOf(first.hash)) },
  { isolated: true, controlled: true, caches: [cacheOf(first.hash)] },
  "the page is cross-origin isolated under the worker, which keeps one cache named after the build");
same(await inPage(async (name) => (await (await caches.open(name)).keys()).map((r) => r.url).sort(), cacheOf(first.hash)),
  kept.map((file) => `${origin}/${file}`).sort(), 'the cache holds every file of the precache list, from this origin');

// The manifest, as Chromium reads it, and its icons, as the page gets them.
const cdp = await page.createCDPSession();
const manifest = await cdp.send('Page.getAppManifest');
same(manifest.errors, [], 'Chromium reads the manifest without errors');
same(manifest.url, `${origin}/offline/manifest.webmanifest`, 'the page links the manifest');
same((await cdp.send('Page.getInstallabilityErrors')).installabilityErrors, [],
  'Chromium finds the page installable');
const declared = JSON.parse(await inPage(async () => (await fetch(document.querySelector('link[rel=manifest]').href)).text()));
same([declared.name.length > 0, declared.short_name, declared.start_url, declared.display, declared.theme_color],
  [true, 'DURK', '../', 'standalone', '#2d5bd1'], 'the manifest: name, short name, start URL, standalone, theme colour');
same(await inPage(() => document.querySelector('meta[name=theme-color]')?.content), declared.theme_color,
  'the page has the theme colour of the manifest');
// A PNG: its signature, then chunks whose CRC32s hold, IHDR first and IEND last.
function png(bytes) {
  if (!bytes.subarray(0, 8).equals(Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]))) return 'no PNG signature';
  const chunks = [];
  for (let at = 8; at < bytes.length;) {
    const length = bytes.readUInt32BE(at);
    const type = bytes.toString('latin1', at + 4, at + 8);
    if (at + 12 + length > bytes.length) return `chunk ${type} cut off`;
    if (zlib.crc32(bytes.subarray(at + 4, at + 8 + length)) !== bytes.readUInt32BE(at + 8 + length)) return `chunk ${type}: bad CRC32`;
    chunks.push(type);
    at += 12 + length;
  }
  if (chunks[0] !== 'IHDR' || chunks.at(-1) !== 'IEND' || !chunks.includes('IDAT')) return `chunks ${chunks}`;
  return `${bytes.readUInt32BE(16)}x${bytes.readUInt32BE(20)}`;
}
const icons = declared.icons ?? [];
for (const icon of icons) {
  const data = Buffer.from(await inPage(async (src) => {
    const response = await fetch(src);
    const bytes = new Uint8Array(await response.arrayBuffer());
    return response.ok ? [...bytes] : [];
  }, new URL(icon.src, manifest.url).href));
  same(png(data), icon.sizes, `icon ${icon.src} (${icon.purpose}) is a valid PNG of ${icon.sizes}`);
}
same(icons.map((icon) => `${icon.sizes} ${icon.purpose}`).sort(),
  ['192x192 any', '192x192 maskable', '512x512 any', '512x512 maskable'], 'icons of 192 and 512 px, plain and maskable');

// The player's core: once the page under the worker has been idle, all of it, each file fetched
// once, though nothing was picked and Play was not pressed.
const coreServed = () => server.served.filter(({ name }) => name.startsWith('/player/core/')).map(({ name }) => name.slice(1)).sort();
const sample = path.resolve(path.dirname(options.durk), 'sample', 'game.gba');
async function pick(files, on = page) {
  const handledBefore = await on.evaluate(() => Number(document.body.dataset.handled ?? 0));
  await on.evaluate(() => { document.body.dataset.state = 'picking'; });
  await (await on.$('#file-picker')).uploadFile(...files);
  await on.waitForFunction((until) => document.body.dataset.state === 'done' &&
    (document.body.dataset.handled === undefined || Number(document.body.dataset.handled) >= until),
  { timeout: 600000 }, handledBefore + 1);
}
const coreKept = (hash, on = page) => on.evaluate(async (name) => (await (await caches.open(name)).keys()).map((r) => r.url).sort(), coreCacheOf(hash));
const keptCore = coreFiles.map((file) => `${origin}/${file}`).sort();
const coreComplete = (hash, on = page) => on.waitForFunction(async (name, count) => (await caches.has(name)) &&
  (await (await caches.open(name)).keys()).length >= count, { timeout: 120000 }, coreCacheOf(hash), coreFiles.length)
  .catch(() => {});
await coreComplete(first.hash);
same(await coreKept(first.hash), keptCore, 'once the page under the worker has been idle, the worker keeps every file of the core, before any pick');
same(coreServed(), coreFiles, 'each fetched from the server once');
check(await inPage(() => document.getElementById('player') === null && document.body.dataset.handled === undefined),
  'and nothing was picked, Play not pressed');
await pick([sample]);

// ---- reloads as the toolbar makes them (DevTools' Page.reload), the first right after the
// page's own: the page is isolated after each, and its Play buttons enabled ----
for (const round of [1, 2]) {
  await Promise.all([page.waitForNavigation({ waitUntil: 'load' }), cdp.send('Page.reload')]);
  await page.waitForFunction(() => document.body?.dataset.state === 'ready' && self.crossOriginIsolated,
    { timeout: 60000 }).catch(() => {});
  check((await pageState()).isolated, `after Page.reload ${round} the page is cross-origin isolated`);
  await pick([sample]);
  const plays = await inPage(() => [...document.querySelectorAll('#files button[data-play]')].map((button) => button.getAttribute('aria-disabled') === 'true'));
  check(plays.length === 2 && plays.every((disabled) => !disabled),
    `after Page.reload ${round} every Play button is enabled (${plays.filter((disabled) => !disabled).length} of ${plays.length})`);
}

const fetchHash = (file) => inPage(async (url) => {
  try {
    const response = await fetch(url);
    if (!response.ok) return `status ${response.status}`;
    const digest = await crypto.subtle.digest('SHA-256', await response.arrayBuffer());
    return [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, '0')).join('');
  } catch (error) {
    return `failed: ${error.name}`;
  }
}, file);

// ---- the network gone ----
await server.close();
const refused = await fetch(origin + '/').then(() => 'answered', (error) => error.cause?.code ?? String(error));
same(refused, 'ECONNREFUSED', 'the server is stopped');
const servedBefore = server.served.length;
documents.length = 0;
await reload();
await ready();
same(documents.map((d) => d.fromWorker), [true], 'with the server stopped, a reload loads the page from the worker');
same(await pageState(), { isolated: true, controlled: true, caches: [cacheOf(first.hash), coreCacheOf(first.hash)] },
  'still isolated and kept');
same(await fetchHash('player/core/probe.bin'), sha256(probe), 'a file under core/ is there offline, as it was built');

// A pick, offline: the console's text and images.
const picked = [...table, sample];
await pick(picked);
const got = await inPage(async () => {
  const hex = (buffer) => [...new Uint8Array(buffer)].map((b) => b.toString(16).padStart(2, '0')).join('');
  const images = {};
  for (const link of document.querySelectorAll('#files a[download]'))
    images[link.dataset.name ?? link.download] = hex(await crypto.subtle.digest('SHA-256', await (await fetch(link.href)).arrayBuffer()));
  return { text: document.getElementById('output').textContent, images };
});
const want = native(picked);
same(got.text, want.text, `offline, a pick of ${picked.length} images: the page's text is the console's`);
same(got.images, want.images, `offline: the offered images are durk's (${Object.keys(want.images).length})`);
// The checksums work offline too: the catalogue's input columns, against Node's own.
const catalogue = await page.waitForFunction(() => document.getElementById('catalogue')?.dataset.ready === 'true',
  { timeout: 120000 }).then(() => inPage(async () => (await (await fetch(document.getElementById('catalogue').href)).text())),
  () => null);
const sumsOf = (text) => text?.split('\r\n').slice(1, -1).map((line) => line.split(',').slice(8, 11).join(' '));
same(sumsOf(catalogue), picked.map((file) => {
  const bytes = fs.readFileSync(file);
  return [zlib.crc32(bytes).toString(16).padStart(8, '0'), createHash('md5').update(bytes).digest('hex'),
    createHash('sha1').update(bytes).digest('hex')].join(' ');
}), "offline: the catalogue's CRC32, MD5 and SHA-1 of every picked file are Node's");
// Play, offline, on the core kept after the first pick.
await inPage(() => document.querySelector('button[data-play="durk-game.gba"]').click());
await page.waitForFunction(() => Number(document.getElementById('player')?.dataset.frames) >= 30,
  { timeout: 60000 }).catch(() => {});
const played = await inPage(() => ({ ...document.getElementById('player')?.dataset,
  status: document.querySelector('#player .status')?.textContent }));
check(played.playing === 'durk-game.gba' && Number(played.frames) >= 30,
  `offline, Play plays durk-game.gba (${played.state}, ${played.frames} frames: ${played.status})`);
same(server.served.length, servedBefore, 'nothing reached the server while it was stopped');
// The player is a modal dialog over the page: closed, the page is the visitor's again.
await inPage(() => document.querySelector('#player [data-action="close"]')?.click());


// ---- a new build: it waits while the page holds a report, until the visitor accepts it ----
const buildShown = () => inPage(() => getComputedStyle(document.body).getPropertyValue('--build').trim());
const newBuild = (name) => {
  fs.appendFileSync(path.join(site, 'style.css'), `\nbody { --build: ${name}; }\n`);
  writeWorker();
  return workerBuild();
};
const second = newBuild('two');
check(second.hash !== first.hash, 'a changed file makes a new build');
server = await serveSite(site, { port: server.port });
check(server.origin === origin, 'the server is back at the same address');
const reportBefore = await inPage(() => document.getElementById('output').textContent);
await inPage(async () => (await navigator.serviceWorker.getRegistration()).update());
const offered = await page.waitForSelector('#update button', { timeout: 60000 }).then(() => true, () => false);
check(offered && await buildShown() === '' &&
  await inPage(() => document.getElementById('output').textContent) === reportBefore &&
  (await pageState()).caches.includes(cacheOf(first.hash)),
'with a report on the page, the new build waits: the page keeps its build, its caches and its report, and offers the new one');
same(await inPage(() => document.querySelector('#update button')?.textContent), 'A new version is ready: reload',
  'the offer says so');
await Promise.all([page.waitForNavigation({ waitUntil: 'load' }), page.click('#update button')]);
await page.waitForFunction(() => getComputedStyle(document.body).getPropertyValue('--build').trim() === 'two' &&
  document.body.dataset.state === 'ready', { timeout: 60000 }).then(() => {}, () => {});
same(await buildShown(), 'two', 'accepted, the new build comes');
same(await pageState(), { isolated: true, controlled: true, caches: [cacheOf(second.hash), coreCacheOf(second.hash)] },
  "the new build's caches replaced the old ones, the core with them");

// A page without a report takes a new build with a reload.
const third = newBuild('three');
await reload();
await page.waitForFunction(() => getComputedStyle(document.body).getPropertyValue('--build').trim() === 'three' &&
  document.body.dataset.state === 'ready', { timeout: 60000 }).then(() => {}, () => {});
same(await buildShown(), 'three', 'a reload of a page without a report brings the new build');
same((await pageState()).caches, [cacheOf(third.hash), coreCacheOf(third.hash)], 'and its caches');

// ---- a pick on the first visit, before the worker takes over: it stays ----
// Another origin (a port of its own) at which the worker's script is answered only once the
// pick is done, so that the pick comes first.
let openGate;
const gate = new Promise((resolve) => { openGate = resolve; });
const gated = http.createServer(async (request, response) => {
  if (request.url.startsWith('/sw.js')) await gate;
  const answer = await fetch(origin + request.url);
  response.writeHead(answer.status, Object.fromEntries(answer.headers));
  response.end(Buffer.from(await answer.arrayBuffer()));
});
await new Promise((resolve) => gated.listen(0, '127.0.0.1', resolve));
const gatedOrigin = `http://127.0.0.1:${gated.address().port}`;
const visit = await watchedPage(browser);
await visit.page.setViewport({ width: 1100, height: 900 });
let visitDocuments = 0;
visit.page.on('response', (response) => {
  if (response.request().isNavigationRequest() && response.request().frame() === visit.page.mainFrame()) visitDocuments += 1;
});
await visit.page.goto(gatedOrigin + '/', { waitUntil: 'load' });
await visit.page.evaluate(() => { document.body.dataset.state = 'picking'; });
await (await visit.page.$('#file-picker')).uploadFile(sample);
await visit.page.waitForFunction(() => document.body.dataset.state === 'done', { timeout: 120000 });
const firstReport = await visit.page.evaluate(() => document.getElementById('output').textContent);
openGate();
const stayed = await visit.page.waitForSelector('#reload-to-play button', { timeout: 60000 }).then(() => true, () => false);
const after = await visit.page.evaluate(() => ({
  controlled: navigator.serviceWorker.controller !== null, isolated: self.crossOriginIsolated,
  report: document.getElementById('output').textContent,
  plays: [...document.querySelectorAll('#files button[data-play]')].map((button) => [button.getAttribute('aria-disabled') === 'true', button.textContent]),
}));
check(stayed && visitDocuments === 1 && after.controlled && !after.isolated && after.report === firstReport &&
  firstReport.includes("'durk-game.gba' successfully created"),
`a pick on the first visit stays: no reload when the worker takes over, the report kept (${visitDocuments} document)`);
check(after.plays.length === 2 && after.plays.every(([disabled, text]) => disabled && /reload to enable playing/.test(text)),
  `its Play buttons say how to enable them (${JSON.stringify(after.plays.map(([, text]) => text))})`);
await Promise.all([visit.page.waitForNavigation({ waitUntil: 'load' }), visit.page.click('#reload-to-play button')]);
await visit.page.waitForFunction(() => document.body.dataset.state === 'ready', { timeout: 60000 });
await visit.page.evaluate(() => { document.body.dataset.state = 'picking'; });
await (await visit.page.$('#file-picker')).uploadFile(sample);
await visit.page.waitForFunction(() => document.body.dataset.state === 'done', { timeout: 120000 });
const enabled = await visit.page.evaluate(() => ({ isolated: self.crossOriginIsolated,
  plays: [...document.querySelectorAll('#files button[data-play]')].map((button) => button.getAttribute('aria-disabled') === 'true') }));
check(enabled.isolated && enabled.plays.length === 2 && enabled.plays.every((disabled) => !disabled),
  '"Reload to enable playing" reloads the page isolated, its Play buttons enabled');
check(visit.errors.length === 0, 'the first visit reports no error');
for (const error of visit.errors) console.log(`      ${error}`);
await new Promise((resolve) => {
  gated.close(resolve);
  gated.closeAllConnections();
});

// ---- a first visit whose pick comes as soon as the page shows, then a reload at once: Play
// still works offline ----
// Another origin again, whose worker's script is answered only once the pick is done, so that
// the pick comes first whatever the machine's speed; closed, it is the network gone.
let openSoonGate;
const soonGate = new Promise((resolve) => { openSoonGate = resolve; });
const soon = http.createServer(async (request, response) => {
  if (request.url.startsWith('/sw.js')) await soonGate;
  try {
    const answer = await fetch(origin + request.url);
    response.writeHead(answer.status, Object.fromEntries(answer.headers));
    response.end(Buffer.from(await answer.arrayBuffer()));
  } catch {
    response.destroy();
  }
});
await new Promise((resolve) => soon.listen(0, '127.0.0.1', resolve));
const soonOrigin = `http://127.0.0.1:${soon.address().port}`;
const quick = await watchedPage(browser);
await quick.page.setViewport({ width: 1100, height: 900 });
await quick.page.goto(soonOrigin + '/', { waitUntil: 'domcontentloaded' });
await (await quick.page.$('#file-picker')).uploadFile(sample);
await quick.page.waitForFunction(() => document.body.dataset.state === 'done', { timeout: 120000 });
openSoonGate();
await quick.page.waitForFunction(() => navigator.serviceWorker.controller !== null, { timeout: 60000 }).catch(() => {});
await Promise.all([quick.page.waitForNavigation({ waitUntil: 'load' }), quick.page.evaluate(() => location.reload())]);
await quick.page.waitForFunction(() => document.body.dataset.state === 'ready', { timeout: 60000 });
const quickBuild = await quick.page.evaluate(async () => (await caches.keys()).find((name) => !name.endsWith(' core'))?.split(' ').at(-1));
await coreComplete(quickBuild, quick.page);
const quickCore = await coreKept(quickBuild, quick.page).catch(() => []);
same(quickCore.map((url) => url.slice(soonOrigin.length + 1)), coreFiles,
  'a pick as soon as the page showed, then a reload at once: the reloaded page, idle, had the worker keep the core');
await new Promise((resolve) => {
  soon.close(resolve);
  soon.closeAllConnections();
});
await Promise.all([quick.page.waitForNavigation({ waitUntil: 'load' }), quick.page.evaluate(() => location.reload())]);
await quick.page.waitForFunction(() => document.body.dataset.state === 'ready', { timeout: 60000 });
await pick([sample], quick.page);
await quick.page.evaluate(() => document.querySelector('button[data-play="durk-game.gba"]').click());
await quick.page.waitForFunction(() => Number(document.getElementById('player')?.dataset.frames) >= 30,
  { timeout: 60000 }).catch(() => {});
const quickPlayed = await quick.page.evaluate(() => ({ ...document.getElementById('player')?.dataset,
  status: document.querySelector('#player .status')?.textContent, isolated: self.crossOriginIsolated }));
check(quickPlayed.isolated && quickPlayed.playing === 'durk-game.gba' && Number(quickPlayed.frames) >= 30,
  `and with the network gone, Play plays durk-game.gba (${quickPlayed.state}, ${quickPlayed.frames} frames: ${quickPlayed.status})`);
await quick.page.close();
await server.close();

checkOrigin(requests, origin);
const errors = pageErrors.filter((error) => !/ERR_(CONNECTION_REFUSED|FAILED)/.test(error));
check(errors.length === 0, 'the page reports no error');
for (const error of pageErrors) console.log(`      ${error}`);

await browser.close();
finish('offline_test');
