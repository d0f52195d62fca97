// The zip of all images in real headless Chromium, each way it can be had: written into the file
// chosen through showSaveFilePicker (the picker stubbed in the page with a writable stream that
// keeps its bytes in memory, since headless Chromium shows no dialog), a Blob where the browser
// has no picker, and a Blob where it gives no file (headless Chromium's own picker, which
// aborts); the picker asked for within the click, the zip written once the pick is done. Each
// zip is checked with Debian's unzip and zipinfo: it tests whole, every entry's
// row (name, Unix permissions, size, stored or deflated) is the expected one in the links'
// order, and every entry's bytes are the native durk's image. The zip is made by several zip
// workers at once (four cores: three). Then a zip given up by a new pick while it is written into
// the chosen file: that file aborted, never closed, nothing written after, and the new pick's zip
// made whole.
//
//   node zip_test.mjs --site DIR --npm DIR --durk DURK --fixtures WEB_FIXTURES
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { answerHolder, check, finish, fixtureImages, holdAnswer, launchBrowser, packagesIn, parseOptions, same, serveSite, sha256, watchedPage } from './harness.mjs';
import { zipperCount } from '../../web/app/zip-all.js';

const options = parseOptions(['site', 'npm', 'durk', 'fixtures']);
const puppeteer = packagesIn(options.npm)('puppeteer-core');
const { work, folder } = fixtureImages(options.fixtures, 'durk-zip-', ['table', 'many:30']);
// The table's images (some of them stored, mostly not zero), a name in Japanese among them, and
// images of 4 MiB that are mostly zeros (deflated).
const files = [...folder('table'), ...folder('many')];
const cores = 4;

// The native durk's images of the same files, by their names in the zip: their SHA-256, and
// whether they are mostly zeros (half of their 64 KiB pieces or more), which the zip deflates.
const piece = 64 << 10;
const expected = (() => {
  const dir = path.join(work, 'native');
  fs.mkdirSync(dir);
  for (const file of files) fs.copyFileSync(file, path.join(dir, path.basename(file)));
  spawnSync(options.durk, files.map((file) => path.basename(file)), { cwd: dir, maxBuffer: 1 << 28 });
  const images = new Map();
  for (const file of files) {
    const image = path.join(dir, `durk-${path.basename(file)}`);
    if (!fs.existsSync(image)) continue;
    const bytes = fs.readFileSync(image);
    let zero = 0;
    const count = Math.ceil(bytes.length / piece);
    for (let at = 0; at < bytes.length; at += piece) if (bytes.subarray(at, at + piece).every((byte) => byte === 0)) zero += 1;
    images.set(path.basename(image), { sha256: sha256(bytes), deflated: zero * 2 >= count, size: bytes.length });
  }
  fs.rmSync(dir, { recursive: true, force: true });
  return images;
})();
check([...expected.values()].some(({ deflated }) => deflated) && [...expected.values()].some(({ deflated }) => !deflated),
  'the pick gives images that are deflated and images that are stored');

// A picker of the page's own: the file it gives writes into a stream that keeps what it is
// given; whether the click's user activation was still active when it was called is kept too.
// What the page does with each writable is kept in window.writes, one list for each ('write',
// 'abort', 'close' in their order); holdAt > 0 holds that write of the first writable, as a slow
// disk would, until window.releaseWrite() is called.
function stubPicker(holdAt = 0) {
  window.pickerCalls = [];
  window.writes = [];
  window.showSaveFilePicker = async (options) => {
    window.pickerCalls.push({ suggestedName: options?.suggestedName, active: navigator.userActivation.isActive,
      state: document.body.dataset.state });
    const parts = [];
    return {
      name: options?.suggestedName,
      async createWritable() {
        const first = window.writes.length === 0;
        const log = [];
        window.writes.push(log);
        const stream = new WritableStream({
          async write(chunk) {
            if (first && parts.length + 1 === holdAt) await new Promise((resolve) => { window.releaseWrite = resolve; });
            parts.push(chunk);
          },
          close() {
            window.savedZip = new Blob(parts);
          },
        });
        // As a FileSystemWritableFileStream: write() on the stream itself, its writer let go
        // of at once (an abort() may come while a write is still being done).
        stream.write = (data) => {
          log.push('write');
          const writer = stream.getWriter();
          const written = writer.write(data);
          writer.releaseLock();
          return written;
        };
        const abort = stream.abort.bind(stream);
        stream.abort = (reason) => {
          log.push('abort');
          return abort(reason);
        };
        const close = stream.close.bind(stream);
        stream.close = () => {
          log.push('close');
          return close();
        };
        return stream;
      },
    };
  };
}
const ways = {
  'saved through showSaveFilePicker': { prepare: stubPicker, ready: 'saved', duringPick: true },
  'a Blob, where the browser has no picker': { prepare: () => { delete window.showSaveFilePicker; }, ready: 'true' },
  "a Blob, where the browser's picker gives no file": { prepare: null, ready: 'true' },
};

const server = await serveSite(options.site, { hidden: ['/sw.js'] });
const browser = await launchBrowser(puppeteer, path.join(work, 'profile'));

// Each entry as zipinfo lists it: [name, permissions, system, size, method].
function zipRows(file) {
  const listed = spawnSync('zipinfo', ['-l', file], { env: { ...process.env, LC_ALL: 'C.UTF-8' } }).stdout.toString('utf8');
  return listed.split('\n').filter((line) => /^-/.test(line)).map((line) => {
    const [permissions, , system, size, , , method, , , ...name] = line.split(/\s+/);
    return [name.join(' '), permissions, system, Number(size), method];
  });
}

// The zip the page made, as the way it was made gives it, with the link's state.
async function madeZip(page) {
  return page.evaluate(async () => {
    const link = document.getElementById('zip');
    const blob = link.dataset.ready === 'saved' ? window.savedZip
      : link.dataset.ready === 'true' ? await (await fetch(link.href)).blob() : null;
    const bytes = blob === null ? new Uint8Array(0) : new Uint8Array(await blob.arrayBuffer());
    let text = '';
    for (let i = 0; i < bytes.length; i += 8192) text += String.fromCharCode(...bytes.subarray(i, i + 8192));
    return { ready: link.dataset.ready, error: document.getElementById('zip-error').textContent, name: link.download,
      calls: window.pickerCalls ?? null, data: btoa(text) };
  });
}

// The zip made checked whole by unzip, with every entry's row and bytes those of the links.
function checkEntries(way, made, linked) {
  const file = path.join(work, 'images.zip');
  fs.writeFileSync(file, Buffer.from(made.data, 'base64'));
  const tested = spawnSync('unzip', ['-tq', file]);
  same([tested.status, tested.stdout.toString().trim()], [0, `No errors detected in compressed data of ${file}.`], `${way}: unzip -t finds the zip whole`);
  same(zipRows(file), linked.map((name) => [name, '-rw-r--r--', 'unx', expected.get(name)?.size, expected.get(name)?.deflated ? 'defN' : 'stor']),
    `${way}: every image's entry, in the links' order, a file rw-r--r-- made on Unix, deflated where it is mostly zeros`);
  const bytes = linked.map((name) => [name, sha256(spawnSync('unzip', ['-p', file, name], { maxBuffer: 1 << 30 }).stdout)]);
  same(bytes, linked.map((name) => [name, expected.get(name)?.sha256]), `${way}: every entry's bytes are the native durk's image`);
  fs.rmSync(file);
}

// Chromium's user activation lasts five seconds after a click.
const activationLasts = 5000;

for (const [way, { prepare, ready, duringPick = false }] of Object.entries(ways)) {
  const { page, errors } = await watchedPage(browser);
  const cdp = await page.createCDPSession();
  await cdp.send('Emulation.setHardwareConcurrencyOverride', { hardwareConcurrency: cores });
  // The zip's link, clicked by the page once the zip is made, saves nothing.
  await cdp.send('Browser.setDownloadBehavior', { behavior: 'deny' });
  if (prepare !== null) await page.evaluateOnNewDocument(prepare);
  const zipWorkers = [];
  page.on('workercreated', (worker) => {
    if (worker.url().endsWith('/workers/zipper.js')) zipWorkers.push(worker.url());
  });
  await page.goto(`${server.origin}/`, { waitUntil: 'load' });
  await page.waitForFunction(() => document.body.dataset.state === 'ready', { timeout: 60000 });
  if (duringPick) {
    // Clicked while the pick waits for its last file, which is held back for longer than the
    // click's user activation lasts: the picker must be asked within the click, not once the
    // pick is done.
    await holdAnswer(page, `durk-${path.basename(files.at(-1))}`);
    await (await page.$('#file-picker')).uploadFile(...files);
    const holder = await answerHolder(page);
    await page.$eval('#zip', (link) => link.click());
    await new Promise((resolve) => setTimeout(resolve, activationLasts + 1000));
    same(await page.evaluate(() => [document.body.dataset.state, document.getElementById('zip').dataset.ready]), ['working', 'working'],
      `${way}: asked for during the pick, the zip waits for its end`);
    await holder.evaluate(() => self.release());
  } else {
    await (await page.$('#file-picker')).uploadFile(...files);
  }
  await page.waitForFunction(() => document.body.dataset.state === 'done', { timeout: 120000 });
  const linked = await page.$$eval('#files a[download][data-name]', (links) => links.map((link) => link.dataset.name));
  if (!duringPick) await page.$eval('#zip', (link) => link.click());
  await page.waitForFunction(() => ['true', 'saved', 'error'].includes(document.getElementById('zip').dataset.ready), { timeout: 120000 });
  const made = await madeZip(page);
  same([made.ready, made.error], [ready, ''], `${way}: the zip is made`);
  if (ready === 'saved') {
    same(made.calls, [{ suggestedName: 'durk-images.zip', active: true, state: 'working' }],
      `${way}: the picker is asked once, within the click (during the pick), for durk-images.zip`);
  } else {
    same(made.name, 'durk-images.zip', `${way}: the link saves durk-images.zip`);
  }
  same(zipWorkers.length, zipperCount(cores, linked.length), `${way}: the entries are worked out by ${zipperCount(cores, linked.length)} zip workers`);
  checkEntries(way, made, linked);
  same(errors.filter((error) => !error.includes('(404) was received when fetching the script')), [], `${way}: no errors in the page`);
  await page.close();
}

// The zip given up while it is written into the chosen file: a new pick of other files comes
// while the zip's third write (its second entry's header) is still being done. The file is
// aborted, never closed, and nothing is written into it after; the zip workers end; the zip's
// link is as it is for a new pick (no data-ready); and the new pick's zip, asked for then, is
// written whole into a file of its own.
{
  const way = 'given up while written into the chosen file';
  const { page, errors } = await watchedPage(browser);
  const cdp = await page.createCDPSession();
  await cdp.send('Emulation.setHardwareConcurrencyOverride', { hardwareConcurrency: cores });
  await page.evaluateOnNewDocument(stubPicker, 3);
  const zipWorkers = new Set();
  let zipWorkersMade = 0;
  page.on('workercreated', (worker) => {
    if (!worker.url().endsWith('/workers/zipper.js')) return;
    zipWorkers.add(worker);
    zipWorkersMade += 1;
  });
  page.on('workerdestroyed', (worker) => zipWorkers.delete(worker));
  await page.goto(`${server.origin}/`, { waitUntil: 'load' });
  await page.waitForFunction(() => document.body.dataset.state === 'ready', { timeout: 60000 });
  await (await page.$('#file-picker')).uploadFile(...folder('many'));
  await page.waitForFunction(() => document.body.dataset.state === 'done', { timeout: 120000 });
  const idle = await page.evaluate(() => ({ ready: null, text: document.getElementById('zip').textContent }));
  await page.$eval('#zip', (link) => link.click());
  await page.waitForFunction(() => typeof window.releaseWrite === 'function', { timeout: 120000 });
  const zipLink = () => page.evaluate(() => {
    const link = document.getElementById('zip');
    return { ready: link.dataset.ready ?? null, text: link.textContent, href: link.getAttribute('href'),
      download: link.getAttribute('download'), error: document.getElementById('zip-error').hidden };
  });
  same([(await zipLink()).ready, await page.evaluate(() => window.writes)], ['working', [['write', 'write', 'write']]],
    `${way}: the zip is being written, its third write held`);
  same(zipWorkers.size, zipperCount(cores, folder('many').length), `${way}: its zip workers at work`);

  await (await page.$('#file-picker')).uploadFile(...folder('table'));
  await page.waitForFunction(() => document.getElementById('zip').dataset.ready === undefined, { timeout: 60000 });
  same(await page.evaluate(() => window.writes), [['write', 'write', 'write', 'abort']], `${way}: a new pick aborts the file`);
  // Their ends are told a moment later.
  for (let waited = 0; zipWorkers.size > 0 && waited < 5000; waited += 50) await new Promise((resolve) => setTimeout(resolve, 50));
  same(zipWorkers.size, 0, `${way}: its zip workers are ended, its write still held`);
  await page.evaluate(() => window.releaseWrite());
  await page.waitForFunction(() => document.body.dataset.state === 'done', { timeout: 120000 });
  // Long enough for a write the page would still make once the held one is done.
  await new Promise((resolve) => setTimeout(resolve, 1000));
  same(await page.evaluate(() => window.writes), [['write', 'write', 'write', 'abort']],
    `${way}: nothing written into the file after the abort, and it is never closed`);
  same(await zipLink(), { ...idle, href: '#', download: null, error: true },
    `${way}: the zip's link is as it is for a new pick, no data-ready`);

  const linked = await page.$$eval('#files a[download][data-name]', (links) => links.map((link) => link.dataset.name));
  const before = zipWorkersMade;
  await page.$eval('#zip', (link) => link.click());
  await page.waitForFunction(() => ['true', 'saved', 'error'].includes(document.getElementById('zip').dataset.ready), { timeout: 120000 });
  const made = await madeZip(page);
  same([made.ready, made.error], ['saved', ''], `${way}: the new pick's zip is made`);
  same([made.calls.map(({ suggestedName }) => suggestedName), await page.evaluate(() => window.writes.slice(1).map((log) => log.at(-1)))],
    [['durk-images.zip', 'durk-images.zip'], ['close']], `${way}: the new pick's zip is written into a file of its own, and closed`);
  same(zipWorkersMade - before, zipperCount(cores, linked.length), `${way}: the new pick's entries are worked out by ${zipperCount(cores, linked.length)} zip workers`);
  checkEntries(way, made, linked);
  same(errors.filter((error) => !error.includes('(404) was received when fetching the script')), [], `${way}: no errors in the page`);
  await page.close();
}

await browser.close();
await server.close();
finish('zip_test');
