// The page in real headless Chromium, driven through its own file picker and Chromium's own drag
// and drop: for every pick and drop, the page's text and every image it offers must be byte for
// byte what the native durk prints and writes for the same files in the same order, run in the
// folder above a dropped folder. The cases: the end-to-end table, files of 5 GiB and 1 GiB, files
// missing or deleted, folders, text dropped, the map of the sample game, the zip of all images
// (also while a new pick comes), 200 images of 4 MiB, 500 of 256 KiB, the 32 MiB worst case and
// a phone-sized screen; no request may leave 127.0.0.1. It prints the benchmark's figures
// against the native durk, the memory of Chromium's processes for the 1 GiB file and the
// longest gap between animation frames; no check asserts a time. Also the screenshot for the
// README.
//
// Each case is a node:test case of its own, making the picks it needs itself: a case that fails
// or throws leaves the others to run and report, on a new page.
//
//   node page_test.mjs --site DIR --npm DIR --durk DURK --fixtures WEB_FIXTURES [--screenshot PNG]
//
// --npm names a folder where `npm ci` installed web/package.json's packages (puppeteer-core,
// fflate). Chromium is found on PATH (chromium, chromium-browser) or in CHROMIUM.
import { spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { after } from 'node:test';
import zlib from 'node:zlib';
import { check, checkedTest, checkOrigin, csvRows, failedChecks, fixtureImages, launchBrowser, nativeDurk, packagesIn, parseOptions, same, serveSite, sha256, watchedPage, zip } from './harness.mjs';

const options = parseOptions(['site', 'npm', 'durk', 'fixtures']);
const require = packagesIn(options.npm);
const puppeteer = require('puppeteer-core');
const { unzipSync } = require('fflate');

const checksumsOf = (bytes) => ({
  crc32: zlib.crc32(bytes).toString(16).padStart(8, '0'),
  md5: createHash('md5').update(bytes).digest('hex'),
  sha1: createHash('sha1').update(bytes).digest('hex'),
});

// The images, made by the same table that the native end-to-end tests use.
const { work, folder } = fixtureImages(options.fixtures, 'durk-web-', ['table', 'many', 'small', 'worst']);

// An image's fingerprint: the SHA-256 of each 16 MiB piece, in turn, then of those. The page
// computes the same from its blobs, so that an image of 1 GiB need not be in memory at once.
const piece = 16 << 20;
function fingerprint(file) {
  const fd = fs.openSync(file, 'r');
  const parts = createHash('sha256');
  const buffer = Buffer.alloc(piece);
  for (let read; (read = fs.readSync(fd, buffer, 0, piece, null)) > 0;)
    parts.update(sha256(buffer.subarray(0, read)));
  fs.closeSync(fd);
  return parts.digest('hex');
}

// What the native durk prints and writes for these files, in this order, run in a folder of its
// own that holds each file under its NAME, folders and all (with durk-FOLDER made, so that the
// images can be written). An entry is a path (NAME its last part) or { path, name }; path null
// for a file that is not there. Its images by their fingerprints, the catalogue's checksums of
// the smaller ones, and its time.
const durk = nativeDurk(options.durk, work, {
  digest: (image) => ({ print: fingerprint(image),
    sums: fs.statSync(image).size <= 64 << 20 ? checksumsOf(fs.readFileSync(image)) : null }),
});
function native(files) {
  const run = durk(files);
  const images = {};
  const sums = {};
  for (const [name, { print, sums: imageSums }] of Object.entries(run.images)) {
    images[name] = print;
    if (imageSums !== null) sums[name] = imageSums;
  }
  return { text: run.text, images, sums, seconds: run.seconds };
}

// ---- the files the cases pick, written once and only read after ----
const table = folder('table');
const many = folder('many');
const small = folder('small');
const worst = folder('worst');

// The sample game with its intro and without it, and a file too short for a header.
const sampleDir = path.resolve(path.dirname(options.durk), 'sample');
const tiny = path.join(work, 'tiny.gba');
fs.writeFileSync(tiny, Buffer.from([0x2e, 0x00, 0x00, 0xea, 0x24, 0xff]));
const games = [path.join(sampleDir, 'game.gba'), path.join(sampleDir, 'game-only.gba'), tiny];

// Two files to drop, the second the sample cartridge.
const dropped = [table[0], path.join(work, 'game.gba')];
fs.copyFileSync(games[0], dropped[1]);

// Folders to drop: the same file names in different folders, a folder and a file of one name
// but for its extension, names that sort differently by code unit than by locale, and an empty
// folder. Their names keep their folders, as durk prints and writes them when run in the folder
// above.
const tree = path.join(work, 'tree');
const treeFiles = {
  'roms/a.gba': table[1], 'roms/sub/a.gba': table[2], 'roms/B.gba': table[3], 'roms/a/x.gba': table[4],
  'roms/ゲーム.gba': table[5], 'other/a.gba': games[0],
};
for (const [name, source] of Object.entries(treeFiles)) {
  fs.mkdirSync(path.dirname(path.join(tree, name)), { recursive: true });
  fs.copyFileSync(source, path.join(tree, name));
}
fs.mkdirSync(path.join(tree, 'roms', 'empty'));
// Depth first, the entries of each folder by code unit: 'B' < 'a' < 'a.gba' < 'sub' < 'ゲーム'.
const treeOrder = ['roms/B.gba', 'roms/a/x.gba', 'roms/a.gba', 'roms/sub/a.gba', 'roms/ゲーム.gba', 'other/a.gba'];
const treeEntries = treeOrder.map((name) => ({ path: path.join(tree, name), name }));
const folderDrop = { items: [], files: [path.join(tree, 'roms'), path.join(tree, 'other')], dragOperationsMask: 1 };

// A zip of a set: a text file and a zip inside it too, a name with a comma and quotes; and, as
// it unpacks, the same files in a folder.
const inner = zip({ 'x.gba': new Uint8Array(fs.readFileSync(table[6])) });
const setFiles = {
  'b, "quoted".gba': table[7], 'a.nfo': null, 'sub/c.gba': table[8], 'ゲーム.gba': games[0],
};
const setZip = { 'sub/inner.zip': inner };
for (const [name, source] of Object.entries(setFiles))
  setZip[name] = source === null ? new TextEncoder().encode('Released by nobody.\r\n') : new Uint8Array(fs.readFileSync(source));
const setPath = path.join(work, 'set.zip');
fs.writeFileSync(setPath, zip(setZip));
const unpackedDir = path.join(work, 'unpacked');
const unpackedEntries = [];
for (const name of ['a.nfo', 'b, "quoted".gba', 'sub/c.gba', 'sub/inner/x.gba', 'ゲーム.gba']) {
  const file = path.join(unpackedDir, name);
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, name === 'sub/inner/x.gba' ? fs.readFileSync(table[6]) : setZip[name]);
  unpackedEntries.push({ path: file, name: 'set/' + name });
}
const broken = path.join(work, 'broken.zip');
fs.writeFileSync(broken, fs.readFileSync(setPath).subarray(0, 200));

// A sparse file of size bytes whose entry branch leads to offset 8, made by the case that picks it.
function sparse(name, size) {
  const file = path.join(work, name);
  const fd = fs.openSync(file, 'w');
  fs.writeSync(fd, Buffer.from([0x00, 0x00, 0x00, 0xea]));
  fs.ftruncateSync(fd, size);
  fs.closeSync(fd);
  return file;
}

// ---- the page ----

// The site, served from 127.0.0.1 only, and one Chromium for every case.
const server = await serveSite(options.site);
const origin = server.origin;
const browser = await launchBrowser(puppeteer, path.join(work, 'profile'));
after(async () => {
  await browser.close();
  await server.close();
});

// The memory of Chromium's processes, from /proc, sampled while a pick is at work: the sum of
// their resident sets (browser, renderers, the rest), and the largest one, which is the page's
// renderer with its workers when the page works on a big file.
function chromiumMemory() {
  const parents = new Map();
  for (const pid of fs.readdirSync('/proc').filter((name) => /^\d+$/.test(name))) {
    try {
      const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
      parents.set(Number(pid), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch { /* gone meanwhile */ }
  }
  const ours = new Set([browser.process().pid]);
  for (let grown = true; grown;) {
    grown = false;
    for (const [pid, parent] of parents) if (ours.has(parent) && !ours.has(pid)) ours.add(pid), (grown = true);
  }
  const memory = { total: 0, largest: 0 };
  for (const pid of ours) {
    try {
      const rss = /VmRSS:\s+(\d+) kB/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'));
      const bytes = rss ? Number(rss[1]) * 1024 : 0;
      memory.total += bytes;
      memory.largest = Math.max(memory.largest, bytes);
    } catch { /* gone meanwhile */ }
  }
  return memory;
}

// A new page of the site, loaded and ready, and what the cases do with it.
async function openPage() {
  const { page, requests, errors } = await watchedPage(browser);
  const cdp = await page.createCDPSession();
  await page.setViewport({ width: 1100, height: 900 });
  await page.goto(origin + '/', { waitUntil: 'load' });
  await page.waitForFunction(() => document.body.dataset.state === 'ready', { timeout: 60000 });

  // The page's heartbeat: the longest gap between two animation frames since the last reset, or
  // since the picker last changed (Chromium's own making of a long list of picked files, before
  // the page sees them, is not the page's).
  await page.evaluate(() => {
    const beat = { last: performance.now(), since: 0, longest: 0 };
    window.heartbeat = beat;
    document.getElementById('file-picker').addEventListener('change', () => {
      beat.since = performance.now();
      beat.longest = 0;
    }, { capture: true });
    const frame = (now) => {
      beat.longest = Math.max(beat.longest, now - Math.max(beat.last, beat.since));
      beat.last = now;
      requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
  });
  const heartbeat = async () => page.evaluate(() => {
    const { longest } = window.heartbeat;
    window.heartbeat.longest = 0;
    return longest;
  });

  // What the page shows and offers after one pick or drop: the report's text, every offered
  // image's full name with its fingerprint (read back from its blob URL) and its download name,
  // and what the map draws for each file.
  async function shown() {
    return page.evaluate(async (piece) => {
      const hex = (buffer) => [...new Uint8Array(buffer)].map((b) => b.toString(16).padStart(2, '0')).join('');
      const encoder = new TextEncoder();
      const images = {};
      const saved = {};
      for (const link of document.querySelectorAll('#files a[download]')) {
        const blob = await (await fetch(link.href)).blob();
        let parts = '';
        for (let at = 0; at < blob.size; at += piece)
          parts += hex(await crypto.subtle.digest('SHA-256', await blob.slice(at, at + piece).arrayBuffer()));
        images[link.dataset.name] = hex(await crypto.subtle.digest('SHA-256', encoder.encode(parts)));
        saved[link.dataset.name] = link.download;
      }
      // Each strip is drawn as it comes near the screen: every one scrolled to until it is drawn.
      const scrolled = window.scrollY;
      for (const figure of document.querySelectorAll('#files figure')) {
        if (figure.querySelector('svg') !== null) continue;
        figure.scrollIntoView();
        while (figure.isConnected) await new Promise((resolve) => requestAnimationFrame(resolve));
      }
      window.scrollTo(0, scrolled);
      const box = (rect) => rect && { x: Number(rect.getAttribute('x')), width: Number(rect.getAttribute('width')) };
      const figures = [...document.querySelectorAll('#files figure')].map((figure) => ({
        name: figure.querySelector('figcaption').textContent,
        intro: box(figure.querySelector('rect.intro')),
        padding: box(figure.querySelector('rect.padding')),
      }));
      return { text: document.getElementById('output').textContent, images, saved, figures,
        elapsed: Number(document.body.dataset.elapsed), handled: Number(document.body.dataset.handled ?? 0) };
    }, piece);
  }

  const handled = async () => page.evaluate(() => Number(document.body.dataset.handled ?? 0));
  // Waits until count more picks or drops have been handled since before.
  async function settled(before, count = 1) {
    await page.waitForFunction((until) => Number(document.body.dataset.handled ?? 0) >= until &&
      document.body.dataset.state === 'done', { timeout: 600000 }, before + count);
  }

  async function pick(files, { sampleMemory = false } = {}) {
    const before = await handled();
    await heartbeat();
    const peak = { total: 0, largest: 0 };
    const sampler = sampleMemory ? setInterval(() => {
      const memory = chromiumMemory();
      peak.total = Math.max(peak.total, memory.total);
      peak.largest = Math.max(peak.largest, memory.largest);
    }, 25) : null;
    const input = await page.$('#file-picker');
    await input.uploadFile(...files);
    await settled(before);
    if (sampler) clearInterval(sampler);
    const gap = await heartbeat();
    return { ...(await shown()), gap, peak };
  }

  // The zip's button clicked as an element, not at a point of the screen: the report's blocks,
  // laid out as they come into view, may have moved it there since it was found.
  const clickZip = () => page.$eval('#zip', (link) => link.click());

  // The zip of all offered images, made when asked for: its entries by name with their bytes,
  // and the names as Debian's unzip lists them; also the longest gap between frames while it was
  // made.
  async function zipOf() {
    await heartbeat();
    await clickZip();
    await page.waitForFunction(() => ['true', 'error'].includes(document.getElementById('zip').dataset.ready), { timeout: 300000 });
    const gap = await heartbeat();
    const made = await page.evaluate(async () => {
      const link = document.getElementById('zip');
      if (link.dataset.ready !== 'true') return { error: document.getElementById('zip-error').textContent };
      let data;
      try {
        data = new Uint8Array(await (await fetch(link.href)).arrayBuffer());
      } catch (error) {
        return { error: `the zip's link does not load: ${error}` };
      }
      let text = '';
      for (let i = 0; i < data.length; i += 8192) text += String.fromCharCode(...data.subarray(i, i + 8192));
      return { name: link.download, data: btoa(text) };
    });
    if (made.error !== undefined) {
      console.log(`      ${made.error}`);
      return { ...made, images: {}, listed: [], gap };
    }
    const bytes = Buffer.from(made.data, 'base64');
    const file = path.join(fs.mkdtempSync(path.join(work, 'zip-')), 'images.zip');
    fs.writeFileSync(file, bytes);
    const listed = spawnSync('unzip', ['-Z1', file]).stdout.toString('utf8').split('\n').filter((line) => line !== '');
    fs.rmSync(path.dirname(file), { recursive: true });
    const entries = unzipSync(new Uint8Array(bytes));
    const images = Object.fromEntries(Object.entries(entries).map(([name, data]) => [name, fingerprintOf(data)]));
    return { name: made.name, images, listed, gap };
  }

  // A drop through Chromium's own drag and drop.
  async function dragIn(data) {
    for (const type of ['dragEnter', 'dragOver', 'drop'])
      await cdp.send('Input.dispatchDragEvent', { type, x: 300, y: 300, data });
  }

  return { page, cdp, requests, errors, heartbeat, shown, handled, settled, pick, clickZip, zipOf, dragIn };
}
function fingerprintOf(data) {
  const parts = createHash('sha256');
  for (let at = 0; at < data.length; at += piece) parts.update(sha256(data.subarray(at, at + piece)));
  return parts.digest('hex');
}

// The page the cases share, each making the picks it needs itself; a case that fails or throws
// leaves the page behind, and the next case gets a new one, so that nothing of what went wrong
// spills into it; fresh, a new page for the case in any event. Each case checks that nothing it
// made the page ask for left 127.0.0.1, and that the page reported no error meanwhile.
let shared = null;
function pageTest(name, body, { fresh = false } = {}) {
  checkedTest(name, async () => {
    if (fresh && shared !== null) {
      await shared.page.close();
      shared = null;
    }
    shared ??= await openPage();
    const session = shared;
    const [requestsBefore, errorsBefore, failedBefore] = [session.requests.length, session.errors.length, failedChecks()];
    let whole = false;
    try {
      await body(session);
      checkOrigin(session.requests.slice(requestsBefore), origin);
      const errors = session.errors.slice(errorsBefore);
      check(errors.length === 0, 'the page reports no error');
      for (const error of errors) console.log(`      ${error}`);
      whole = failedChecks() === failedBefore;
    } finally {
      if (!whole) {
        shared = null;
        await session.page.close().catch(() => {});
      }
    }
  });
}

function compare(what, files, got) {
  const want = native(files);
  same(got.text, want.text, `${what}: the page's text is the console's`);
  same(JSON.stringify(got.images), JSON.stringify(want.images), `${what}: the offered images are durk's`);
  return want;
}

// The map tells what the report tells: a strip for each file whose reported size holds a
// cartridge header, in the pick's order; an intro only where the image was written and the intro
// has a length inside the file; the padding run beside the intro, in sight. All from the
// console's text.
function mapChecks(what, want, got) {
  const field = (block, label) => parseInt(new RegExp(`${label}\\.+: (0x[0-9a-f]+)`).exec(block)[1], 16);
  const files = want.text.split("Checking '").slice(1).map((block) => ({
    name: block.slice(0, block.indexOf("' now, please wait")),
    size: field(block, 'Size of file'),
    offset: field(block, 'Intro file offset'),
    length: field(block, 'Assumed intro length'),
    written: block.includes("' successfully created ..."),
  }));
  const drawn = files.filter((file) => file.size >= 192);
  same(JSON.stringify(got.figures.map((figure) => figure.name)), JSON.stringify(drawn.map((file) => file.name)),
    `${what}: a strip for every file of 192 bytes or more, and no other`);
  const wrong = drawn.filter((file, i) => (got.figures[i]?.intro != null) !==
    (file.written && file.length > 0 && file.offset < file.size));
  check(wrong.length === 0 && drawn.some((file) => file.written), `${what}: an intro drawn exactly where an image was written`);
  for (const file of wrong) console.log(`      ${file.name}: ${JSON.stringify(file)}`);
  const hidden = got.figures.filter((figure) => figure.padding !== null &&
    (figure.padding.x < figure.intro.x + figure.intro.width - 1e-6 || figure.padding.width < 3 ||
     figure.padding.x + figure.padding.width > 1000 + 1e-6));
  check(hidden.length === 0 && got.figures.some((figure) => figure.padding !== null),
    `${what}: every padding run is drawn beside its intro, in sight`);
  for (const figure of hidden) console.log(`      ${figure.name}: ${JSON.stringify(figure)}`);
}

// The heartbeat ran through every large pick and zip of a case, so that its figures are
// measured; how long the gaps were is the benchmark's to print, not a check's.
function heartbeatChecks(gaps) {
  check(Object.values(gaps).every((gap) => Number.isFinite(gap) && gap > 0),
    'the heartbeat measured every large pick and zip');
  for (const [what, gap] of Object.entries(gaps))
    console.log(`bench: longest gap between frames, ${what}: ${gap.toFixed(0)} ms (goal: at most 200)`);
}
const ratio = (page, native) => `page ${page.toFixed(3)} s, native ${native.toFixed(3)} s, ratio ${(page / native).toFixed(2)}`;
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

// ---- the cases ----

// By keyboard: the picker is the first stop of the tab order.
pageTest('the keyboard', async ({ page }) => {
  await page.keyboard.press('Tab');
  check(await page.evaluate(() => document.activeElement?.id === 'file-picker'), 'Tab reaches the picker first');
}, { fresh: true });

// A table of images in one pick: every result a pick can give.
pageTest('the table', async ({ pick }) => {
  const tableShown = await pick(table);
  mapChecks('the table', compare(`${table.length} images of the table`, table, tableShown), tableShown);
  check(Object.keys(tableShown.images).length > 5, 'the table gives images to download');
});

// The zip of all of them, made when asked for; Debian's unzip lists every name as it is, in any
// script.
pageTest("the table's zip", async ({ pick, zipOf }) => {
  const tableShown = await pick(table);
  const made = await zipOf();
  same(JSON.stringify(made.images), JSON.stringify(tableShown.images), 'the zip holds every offered image');
  same(JSON.stringify(made.listed), JSON.stringify(Object.keys(tableShown.images)), "unzip -Z1 lists the zip's names intact");
  check(made.name === 'durk-images.zip', 'the zip has a name');
});

// A drop of text, not files, after a pick changes nothing.
pageTest('a drop of text', async ({ cdp, pick, shown }) => {
  await pick(table);
  const beforeText = await shown();
  const textDrop = { items: [{ mimeType: 'text/plain', data: 'durk-case01.gba' }], dragOperationsMask: 1 };
  for (const type of ['dragEnter', 'dragOver', 'drop'])
    await cdp.send('Input.dispatchDragEvent', { type, x: 200, y: 200, data: textDrop });
  await new Promise((resolve) => setTimeout(resolve, 500));
  same(JSON.stringify(await shown()), JSON.stringify(beforeText), 'a drop of text leaves the report and the links as they were');
});

// The sample game with its intro and without it, and a file too short for a header: the map
// draws the intro only for the first, and no strip for the last.
pageTest('the map of the sample game', async ({ pick }) => {
  const gamesShown = await pick(games);
  mapChecks('the sample game, the game alone and a tiny file',
    compare('the sample game, the game alone and a tiny file', games, gamesShown), gamesShown);
  check(gamesShown.figures.length === 2 && gamesShown.figures[0].intro !== null && gamesShown.figures[1].intro === null,
    'game.gba is drawn with its intro, game-only.gba without one');
});

// A drop of two files, the second the sample cartridge, as the page's own drop handler takes it.
async function dropTwo({ page, handled, settled }) {
  const before = await handled();
  await page.evaluate((files) => {
    const transfer = new DataTransfer();
    for (const { name, data } of files)
      transfer.items.add(new File([Uint8Array.from(atob(data), (c) => c.charCodeAt(0))], name));
    document.dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
  }, dropped.map((file) => ({ name: path.basename(file), data: fs.readFileSync(file).toString('base64') })));
  await settled(before);
}
pageTest('a drop of two files', async (session) => {
  await dropTwo(session);
  compare('a drop of two files', dropped, await session.shown());
  if (options.screenshot) {
    fs.mkdirSync(path.dirname(path.resolve(options.screenshot)), { recursive: true });
    await session.page.screenshot({ path: options.screenshot, fullPage: true });
    console.log(`      screenshot: ${options.screenshot}`);
  }
});

// On a phone's screen the page does not scroll sideways, and every line of the report can be
// read inside its box. (A viewport that claims to be a phone would reload the page, and empty it.)
pageTest('a phone-sized screen', async (session) => {
  const { page } = session;
  await dropTwo(session);
  await page.$eval('#report details', (details) => { details.open = true; }); // the report unfolded, to be laid out
  await page.setViewport({ width: 360, height: 740 });
  check(await page.evaluate(() => document.getElementById('output').textContent.length > 0 &&
    document.documentElement.scrollWidth <= window.innerWidth),
    'a phone-sized screen shows the report without sideways scrolling');
  check(await page.evaluate(() => {
    const box = document.getElementById('output').getBoundingClientRect();
    const text = document.createRange();
    text.selectNodeContents(document.getElementById('output'));
    const lines = [...text.getClientRects()];
    return lines.length > 20 && lines.every((line) => line.left >= box.left - 0.5 && line.right <= box.right + 0.5);
  }), 'a phone-sized screen shows every line of the report whole, inside its box');
  await page.setViewport({ width: 1100, height: 900 });
});

// A real drop of folders through Chromium's own drag and drop (the folders above).
pageTest('a drop of two folders', async ({ dragIn, handled, settled, shown, zipOf }) => {
  const before = await handled();
  await dragIn(folderDrop);
  await settled(before);
  const treeShown = await shown();
  compare('a drop of two folders', treeEntries, treeShown);
  // Three images named a.gba in three folders: the second and third saved as a (2), a (3).
  const seen = new Map();
  same(JSON.stringify(Object.values(treeShown.saved)), JSON.stringify(Object.keys(treeShown.images).map((name) => {
    const last = name.slice(name.lastIndexOf('/') + 1);
    seen.set(last, (seen.get(last) ?? 0) + 1);
    return seen.get(last) === 1 ? `durk-${last}` : `durk-${last.replace(/\.gba$/, '')} (${seen.get(last)}).gba`;
  })), "each link downloads as durk- and the last part of its name, never the original's own name, twins numbered");
  check([...seen.values()].includes(3), 'the drop has a name three times');
  const treeZip = await zipOf();
  same(JSON.stringify(treeZip.listed), JSON.stringify(Object.keys(treeShown.images)), 'the zip of a folder drop holds the full names');
  same(JSON.stringify(treeZip.images), JSON.stringify(treeShown.images), 'the zip of a folder drop holds every offered image');
});

// A drop takes its place in the queue when it happens: a pick just after it comes after it,
// however long its folders take to walk.
pageTest('a drop and a pick just after it', async ({ page, dragIn, handled, settled }) => {
  await page.evaluate(() => {
    window.order = [];
    new MutationObserver(() => {
      const first = /Checking '([^']*)'/.exec(document.getElementById('output').textContent);
      window.order.push(first ? first[1] : '');
    }).observe(document.body, { attributes: true, attributeFilter: ['data-handled'] });
  });
  const before = await handled();
  await dragIn(folderDrop);
  await (await page.$('#file-picker')).uploadFile(table[0]);
  await settled(before, 2);
  same(JSON.stringify(await page.evaluate(() => window.order)), JSON.stringify([treeOrder[0], path.basename(table[0])]),
    'a drop and a pick just after it are handled in the order they came');
});

// An empty folder dropped after a pick changes nothing.
pageTest('a drop of an empty folder', async ({ dragIn, pick, shown }) => {
  await pick([table[0]]);
  const beforeEmpty = await shown();
  await dragIn({ items: [], files: [path.join(tree, 'roms', 'empty')], dragOperationsMask: 1 });
  await new Promise((resolve) => setTimeout(resolve, 500));
  same(JSON.stringify(await shown()), JSON.stringify(beforeEmpty), 'a drop of an empty folder leaves the page as it was');
});

// A zip is the folder it unpacks to, whatever its name: its files in name order, a text file
// and a zip inside it too, named as in a dropped folder. Its catalogue: one row per file, every
// column against the report and checksums worked out here.
pageTest('a pick with a zip of a set', async ({ page, pick }) => {
  const zipPick = [table[0], setPath, table[1]];
  const zipPickEntries = [table[0], ...unpackedEntries, table[1]].map((file) =>
    typeof file === 'string' ? { path: file, name: path.basename(file) } : file);
  const zipShown = await pick(zipPick);
  const zipNative = compare('a pick with a zip of a set', zipPickEntries, zipShown);

  await page.waitForFunction(() => document.getElementById('catalogue').dataset.ready === 'true', { timeout: 120000 });
  const csv = await page.evaluate(async () => {
    const link = document.getElementById('catalogue');
    return { name: link.download, bytes: [...new Uint8Array(await (await fetch(link.href)).arrayBuffer())] };
  });
  check(csv.name === 'durk-catalogue.csv', 'the catalogue has its name');
  const csvText = Buffer.from(csv.bytes).toString('utf8');
  check(csvText.startsWith('\ufeffname,size,result,message,start_address,intro_start_address,intro_file_offset,' +
    'intro_length,crc32,md5,sha1,image_crc32,image_md5,image_sha1,intro_crc32,intro_md5,intro_sha1,dat_game,dat_rom,dat_status\r\n') &&
    csvText.endsWith('\r\n') && !/[^\r]\n/.test(csvText), 'the catalogue: a byte order mark, its header, CR LF line ends');
  const [header, ...catalogueRows] = csvRows(csvText.slice(1));
  const blocks = zipNative.text.split("Checking '").slice(1);
  const expectedRows = zipPickEntries.map(({ path: file, name }, i) => {
    const bytes = fs.readFileSync(file);
    const block = blocks[i];
    const hexOf = (label) => new RegExp(`${label}\\.+: (0x[0-9a-f]+)`).exec(block)[1];
    const lines = block.split('\n');
    const message = lines[lines.findIndex((line) => line.startsWith('Assumed intro length')) + 1];
    const image = zipNative.sums['durk-' + name];
    const offset = parseInt(hexOf('Intro file offset'), 16);
    const length = parseInt(hexOf('Assumed intro length'), 16);
    const intro = image ? checksumsOf(bytes.subarray(offset, offset + length)) : null;
    const sums = checksumsOf(bytes);
    return [name, String(bytes.length), image ? '0' : 'not 0', message, hexOf('Start address'), hexOf('Intro start address'),
      hexOf('Intro file offset'), hexOf('Assumed intro length'), sums.crc32, sums.md5, sums.sha1,
      image?.crc32 ?? '', image?.md5 ?? '', image?.sha1 ?? '', intro?.crc32 ?? '', intro?.md5 ?? '', intro?.sha1 ?? '',
      '', '', '']; // no DAT in this pick
  });
  const comparable = catalogueRows.map((row) => row.map((value, i) => (i === 2 && value !== '0' && /^\d+$/.test(value) ? 'not 0' : value)));
  same(JSON.stringify([header, ...comparable]), JSON.stringify([header, ...expectedRows]),
    'the catalogue: every column of every row, checksums included');
  check(await page.evaluate(() => document.querySelectorAll('#files details').length) === zipPickEntries.length,
    'the checksums of every file are shown, one <details> each');
});

// A damaged zip gets one line, and the pick goes on.
pageTest('a damaged zip', async ({ pick }) => {
  const brokenShown = await pick([table[0], broken, table[1]]);
  const brokenNative = native([table[0], table[1]]);
  const brokenLine = /'broken\.zip' cannot be unpacked: [^\n]+\n\n/.exec(brokenShown.text);
  check(brokenLine !== null && brokenShown.text.indexOf(brokenLine[0]) === brokenNative.text.indexOf(`Checking '${path.basename(table[1])}'`),
    'a damaged zip gets one line in its place');
  same(brokenShown.text.replace(brokenLine?.[0] ?? '', ''), brokenNative.text, 'a damaged zip: the other files as the console prints them');
  // A deflated file whose CRC32 in the directory is wrong, beside one that is right: the
  // browser's inflating finds it, and the reason is the exact one.
  const bytes = fs.readFileSync(table[1]);
  const deflated = zlib.deflateRawSync(bytes);
  const wrong = path.join(work, 'crc.zip');
  fs.writeFileSync(wrong, zip({ 'a.gba': { deflated, crc: (zlib.crc32(bytes) ^ 1) >>> 0, size: bytes.length }, 'b.gba': bytes }));
  const wrongShown = await pick([wrong]);
  const wrongLine = "'crc/a.gba' cannot be unpacked: damaged: its CRC32 does not match\n\n";
  check(wrongShown.text.includes(wrongLine) && wrongShown.text.includes("Checking 'crc/b.gba'"),
    'a zip with a wrong CRC32 for one file: that file\'s line says so, the other is checked');
});

// One pick that mixes ordinary images with a file of 5 GiB (sparse, an entry branch to offset
// 8) and one that is not there: each gets its own text and the pick goes on.
pageTest('a pick with a 5 GiB file and a missing one', async ({ page, pick }) => {
  const huge = sparse('huge.gba', 5 * 2 ** 30);
  const missing = path.join(work, 'missing.gba'); // never made: the picked file is not there
  try {
    const mixed = [table[1], huge, missing, table[0], games[0]];
    const mixedShown = await pick(mixed);
    const mixedNative = compare('a pick with a 5 GiB file and a missing one',
      mixed.map((file) => (file === missing ? { path: null, name: 'missing.gba' } : file)), mixedShown);
    check(await page.evaluate(() => !document.getElementById('results').hidden), 'the images of a mixed pick are offered');
    mapChecks('a pick with a 5 GiB file and a missing one', mixedNative, mixedShown);
  } finally {
    fs.rmSync(huge);
  }
});

// A file deleted after the pick, before its turn: a pick of 1 GiB keeps the queue busy.
pageTest('a file deleted after its pick', async ({ page, handled, settled, shown }) => {
  const gigabyte = sparse('deleted-after.gba', 2 ** 30);
  const gone = path.join(work, 'gone.gba');
  try {
    fs.copyFileSync(table[0], gone);
    const before = await handled();
    await (await page.$('#file-picker')).uploadFile(gigabyte);
    await (await page.$('#file-picker')).uploadFile(gone, table[1]);
    fs.rmSync(gone);
    await settled(before, 2);
    compare('a file deleted after its pick', [{ path: null, name: 'gone.gba' }, table[1]], await shown());
  } finally {
    fs.rmSync(gigabyte);
    fs.rmSync(gone, { force: true });
  }
});

// One file of 1 GiB, sparse, with an entry branch to offset 8: timed, and the memory of
// Chromium's processes sampled.
pageTest('one file of 1 GiB', async ({ pick }) => {
  const gigabyte = sparse('gigabyte.gba', 2 ** 30);
  try {
    const gigabyteShown = await pick([gigabyte], { sampleMemory: true });
    const gigabyteNative = compare('one file of 1 GiB', [gigabyte], gigabyteShown);
    heartbeatChecks({ 'one 1 GiB file': gigabyteShown.gap });
    console.log(`bench: one 1 GiB file: ${ratio(gigabyteShown.elapsed / 1000, gigabyteNative.seconds)} (goal: at most 3), ` +
      `the page's renderer with its workers at most ${(gigabyteShown.peak.largest / 2 ** 30).toFixed(2)} GiB (goal: at most 2.5), ` +
      `all of Chromium's processes together at most ${(gigabyteShown.peak.total / 2 ** 30).toFixed(2)} GiB`);
  } finally {
    fs.rmSync(gigabyte);
  }
});

// 200 images of 4 MiB in one pick, then their zip, then a pick while a zip is made.
pageTest('200 images of 4 MiB, their zip, and a pick while a zip is made', async ({ page, pick, clickZip, handled, settled, shown, zipOf }) => {
  // The checksums follow the report: how long after it the catalogue is complete, from the
  // report's end (body's data-state turning "done") to the catalogue's link turning
  // data-ready="true", both stamped in the page as they happen (not once this test has read back
  // every image).
  await page.evaluate(() => {
    const stamps = {};
    window.catalogueStamps = stamps;
    const once = (target, attribute, value, then) => new MutationObserver((records, observer) => {
      if (target.getAttribute(attribute) !== value) return;
      observer.disconnect();
      then(performance.now());
    }).observe(target, { attributes: true, attributeFilter: [attribute] });
    once(document.body, 'data-state', 'done', (now) => {
      stamps.reported = now;
      once(document.getElementById('catalogue'), 'data-ready', 'true', (later) => { stamps.catalogued = later; });
    });
  });
  const manyShown = await pick(many);
  const manyNative = compare(`${many.length} images of 4 MiB in one pick`, many, manyShown);
  await page.waitForFunction(() => window.catalogueStamps.catalogued !== undefined, { timeout: 300000 });
  const stamps = await page.evaluate(() => window.catalogueStamps);
  const catalogued = (stamps.catalogued - stamps.reported) / 1000;
  const manyZip = await zipOf();
  check(manyZip.listed?.length === many.length, 'the zip of 200 images holds them all');
  const before = await handled();
  await clickZip();
  await (await page.$('#file-picker')).uploadFile(...table);
  await settled(before);
  check(await page.evaluate(() => {
    const link = document.getElementById('zip');
    return link.textContent === 'Download all as a zip' && link.dataset.ready === undefined;
  }), 'a pick while a zip is made leaves the zip button as it should be');
  const tableShown = await shown();
  same(JSON.stringify((await zipOf()).images), JSON.stringify(tableShown.images), 'the zip after that holds the new pick');
  heartbeatChecks({ '200 images of 4 MiB': manyShown.gap, 'the zip of 200 images of 4 MiB': manyZip.gap });
  console.log(`bench: 200 images of 4 MiB: ${ratio(manyShown.elapsed / 1000, manyNative.seconds)} (goal: at most 2.0)`);
  console.log(`bench: 200 images of 4 MiB: the catalogue complete ${catalogued.toFixed(3)} s after the report ` +
    `(from data-state "done" to the catalogue's data-ready "true", in the page; goal: at most 2)`);
});

// 500 images of 256 KiB in one pick.
pageTest('500 images of 256 KiB', async ({ pick }) => {
  const smallShown = await pick(small);
  const smallNative = compare(`${small.length} images of 256 KiB in one pick`, small, smallShown);
  heartbeatChecks({ '500 images of 256 KiB': smallShown.gap });
  console.log(`bench: 500 images of 256 KiB: ${ratio(smallShown.elapsed / 1000, smallNative.seconds)} (goal: at most 5)`);
});

// The 32 MiB worst case, timed in the page against the native durk, alternately.
pageTest('the 32 MiB worst case', async ({ pick }) => {
  const pageTimes = [];
  const nativeTimes = [];
  let longest = 0;
  for (let run = 0; run < 5; ++run) {
    const got = await pick(worst);
    if (run === 0) compare('the 32 MiB worst case', worst, got);
    longest = Math.max(longest, got.gap);
    pageTimes.push(got.elapsed / 1000);
    nativeTimes.push(native(worst).seconds);
  }
  heartbeatChecks({ 'the 32 MiB worst case': longest });
  console.log(`bench: 32 MiB worst case, medians of 5: ${ratio(median(pageTimes), median(nativeTimes))} (goal: at most 2.5)`);
});
