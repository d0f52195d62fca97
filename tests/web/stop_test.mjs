// The page's promises about names and about never hanging, in real headless Chromium, each
// compared whole with what the native durk prints and writes for the same bytes:
// - the saved names of a dropped folder: durk- and the last part, the full name in data-name;
// - the zip of all images asked for during a pick holds every image of the pick;
// - twins (two picked files of one name, two dropped folders of one name) give distinct entries
//   in the zip, each with its own image;
// - zip entries named "../up.gba", "x/../../y.gba", "a/./b.gba" are checked under their names as
//   stored (the native durk cannot have such names: its text for the same bytes under plain names,
//   with the names put in), and the zip of all images holds them under harmless names;
// - a zip of zips of zips: the one level deep unpacked, the deeper zip one line; a zip whose
//   directory claims more than 64 GiB refused with one line;
// - Stop while a worker unpacks a zip of gigabytes: the pick ends with its one line of what was
//   not handled, the busy worker is replaced, and the next pick's report is whole and right;
// - durk.wasm blocked, or never answered, and durk.js missing: the page says it failed and names
//   the file.
//
//   node stop_test.mjs --site DIR --npm DIR --durk DURK --fixtures WEB_FIXTURES
import { once } from 'node:events';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import { check, checkOrigin, finish, fixtureImages, launchBrowser, nativeDurk, packagesIn, parseOptions, same, serveSite, sha256, watchedPage, zip, zipParts } from './harness.mjs';

const options = parseOptions(['site', 'npm', 'durk', 'fixtures']);
const require = packagesIn(options.npm);
const puppeteer = require('puppeteer-core');
const { unzipSync } = require('fflate');

const { work, folder } = fixtureImages(options.fixtures, 'durk-stop-', ['table', 'small']);
const table = folder('table');
const small = folder('small');

// What the native durk prints and writes for these files, run in a folder of its own that holds
// each file under its name (folders and all, with durk-FOLDER made): the text, and each image's
// SHA-256 by its output name. files: [{ path, name }]
const durk = nativeDurk(options.durk, work);
const native = (files) => {
  const { text, images } = durk(files);
  return { text, images };
};
const plain = (names) => names.map((name, i) => ({ path: table[i], name }));
// A report's banner, and its files' texts, each from its "Checking" line on.
const bannerOf = (text) => text.slice(0, text.indexOf('Checking'));
const filesOf = (text) => text.slice(text.indexOf('Checking'));

const server = await serveSite(options.site, { hidden: ['/sw.js'] });
const browser = await launchBrowser(puppeteer, path.join(work, 'profile'));
const { page, requests, errors } = await watchedPage(browser);
const cdp = await page.createCDPSession();
// Six cores: five extractor workers, whatever the machine.
await cdp.send('Emulation.setHardwareConcurrencyOverride', { hardwareConcurrency: 6 });
await page.goto(`${server.origin}/`, { waitUntil: 'load' });
await page.waitForFunction(() => document.body.dataset.state === 'ready', { timeout: 60000 });

const handled = () => page.evaluate(() => Number(document.body.dataset.handled ?? 0));
const settled = (before) => page.waitForFunction((until) => Number(document.body.dataset.handled ?? 0) > until &&
  document.body.dataset.state === 'done', { timeout: 600000 }, before);
async function dragIn(files) {
  for (const type of ['dragEnter', 'dragOver', 'drop'])
    await cdp.send('Input.dispatchDragEvent', { type, x: 300, y: 300, data: { items: [], files, dragOperationsMask: 1 } });
}
// What the page shows once the pick is done: the report, and each link's full name, saved name
// and image's SHA-256.
const shown = () => page.evaluate(async () => {
  const hex = (buffer) => [...new Uint8Array(buffer)].map((b) => b.toString(16).padStart(2, '0')).join('');
  const links = [];
  for (const link of document.querySelectorAll('#files a[download]')) {
    const bytes = await (await fetch(link.href)).arrayBuffer();
    links.push({ name: link.dataset.name, saved: link.download, sha256: hex(await crypto.subtle.digest('SHA-256', bytes)) });
  }
  return { text: document.getElementById('output').textContent, links };
});
async function picked(files, pick = () => page.$('#file-picker').then((input) => input.uploadFile(...files))) {
  const before = await handled();
  await pick();
  await settled(before);
  return shown();
}
// The zip of all images, once asked for (a click on #zip, which may come before) and made: each
// entry as `unzip -Z1` lists it, and its SHA-256.
async function zipMade() {
  await page.waitForFunction(() => ['true', 'error'].includes(document.getElementById('zip').dataset.ready), { timeout: 600000 });
  const data = await page.evaluate(async () => {
    const link = document.getElementById('zip');
    if (link.dataset.ready !== 'true') return null;
    const bytes = new Uint8Array(await (await fetch(link.href)).arrayBuffer());
    let text = '';
    for (let i = 0; i < bytes.length; i += 8192) text += String.fromCharCode(...bytes.subarray(i, i + 8192));
    return btoa(text);
  });
  if (data === null) return { error: await page.evaluate(() => document.getElementById('zip-error').textContent) };
  const bytes = Buffer.from(data, 'base64');
  const file = path.join(work, 'images.zip');
  fs.writeFileSync(file, bytes);
  const listed = spawnSync('unzip', ['-Z1', file]).stdout.toString('utf8').split('\n').filter((line) => line !== '');
  fs.rmSync(file);
  const entries = Object.entries(unzipSync(new Uint8Array(bytes))).map(([name, entry]) => [name, sha256(entry)]);
  return { listed, entries };
}
const clickZip = () => page.evaluate(() => document.getElementById('zip').click());
const linksOf = (result) => Object.fromEntries(result.links.map(({ name, sha256: sum }) => [name, sum]));

// ---- the saved names of a dropped folder ----
const tree = path.join(work, 'tree');
const treeNames = ['set/intro/a.gba', 'set/intro/b.gba', 'set/top.gba', 'set/z/game.gba'];
treeNames.forEach((name, i) => {
  fs.mkdirSync(path.dirname(path.join(tree, name)), { recursive: true });
  fs.copyFileSync(table[i], path.join(tree, name));
});
{
  const result = await picked([], () => dragIn([path.join(tree, 'set')]));
  const expected = native(treeNames.map((name, i) => ({ path: table[i], name })));
  same(result.text, expected.text, 'a dropped folder: the report is the native one');
  same(linksOf(result), expected.images, 'a dropped folder: every image, by its full name in data-name');
  same(result.links.map(({ name, saved }) => [name, saved]),
    Object.keys(expected.images).map((name) => [name, `durk-${name.slice(name.lastIndexOf('/') + 1)}`]),
    "a dropped folder: each image saves as durk- and its last part, never as its original's name");
}

// ---- the zip asked for during a pick ----
{
  const before = await handled();
  await (await page.$('#file-picker')).uploadFile(...small);
  await page.waitForFunction(() => document.querySelector('#files a[download]') !== null, { timeout: 600000, polling: 'mutation' });
  const during = await page.evaluate(() => document.body.dataset.state);
  await clickZip();
  await settled(before);
  const made = await zipMade();
  const result = await shown();
  same(during, 'working', 'the zip is asked for while the pick is at work');
  same({ listed: made.listed, entries: Object.fromEntries(made.entries) },
    { listed: Object.keys(linksOf(result)), entries: linksOf(result) },
    `the zip asked for during a pick of ${small.length} files holds every image of the pick`);
}

// ---- twins ----
{
  // Two files of one name from two folders, picked; and two zips of one name, each with a folder
  // of one name (Chromium itself renames the second of two dropped folders of one name).
  const twins = path.join(work, 'twins');
  for (const [i, where] of ['a', 'b'].entries()) {
    fs.mkdirSync(path.join(twins, where), { recursive: true });
    fs.copyFileSync(table[i], path.join(twins, where, 'twin.gba'));
    fs.writeFileSync(path.join(twins, where, 'twin.zip'), zip({ 'game.gba': new Uint8Array(fs.readFileSync(table[i + 2])) }));
  }
  const picks = [
    ['two picked files of one name', ['twin.gba', 'twin.gba'], 'twin.gba', ['durk-twin.gba', 'durk-twin (2).gba']],
    ['two picked zips of one name', ['twin.zip', 'twin.zip'], 'twin/game.gba', ['durk-twin/game.gba', 'durk-twin/game (2).gba']],
  ];
  for (const [what, [one, other], name, entryNames] of picks) {
    const files = [path.join(twins, 'a', one), path.join(twins, 'b', other)];
    const result = await picked(files);
    // Each twin on its own, since the native durk cannot have both under one name at once.
    const [first, second] = [table[0], table[1]].map((source, i) =>
      native([{ path: one.endsWith('.zip') ? table[i + 2] : source, name }]).text);
    same(result.text, first + filesOf(second), `${what}: the report, each file as the native durk prints it`);
    await clickZip();
    const made = await zipMade();
    same({ listed: made.listed, entries: made.entries.map(([, sum]) => sum) },
      { listed: entryNames, entries: result.links.map(({ sha256: sum }) => sum) },
      `${what}: the zip holds ${entryNames.join(' and ')}, each its own image`);
  }
}

// ---- names with "." and ".." ----
{
  const dotted = ['../up.gba', 'a/./b.gba', 'plain.gba', 'x/../../y.gba'];
  const entries = Object.fromEntries(dotted.map((name, i) => [name, new Uint8Array(fs.readFileSync(table[i]))]));
  const zipFile = path.join(work, 'dots.zip');
  fs.writeFileSync(zipFile, zip(entries, { store: true }));
  const result = await picked([zipFile]);
  // The native text of the same bytes under plain names, with the names as stored put in.
  const stand = dotted.map((_, i) => `stand-in-${i}.gba`);
  const expected = native(plain(stand));
  let text = expected.text;
  stand.forEach((name, i) => { text = text.replaceAll(name, `dots/${dotted[i]}`); });
  same(result.text, text, 'zip entries with "." and "..": the report, each under its name as stored');
  same(result.links.map(({ name, saved, sha256: sum }) => [name, saved, sum]),
    stand.filter((name) => expected.images[`durk-${name}`]).map((name) => {
      const full = `dots/${dotted[stand.indexOf(name)]}`;
      return [`durk-${full}`, `durk-${full.slice(full.lastIndexOf('/') + 1)}`, expected.images[`durk-${name}`]];
    }), 'zip entries with "." and "..": each image by its name as stored, saved as durk- and its last part');
  await clickZip();
  const made = await zipMade();
  same(made.listed, result.links.map(({ name }) => name.split('/').map((part) => (part === '.' || part === '..' ? '_'.repeat(part.length) : part)).join('/')),
    'zip entries with "." and "..": the zip of all images names those parts harmlessly');
  // And the pick after it finds nothing of them left behind.
  const after = await picked([table[0]]);
  same(after.text, native(plain([path.basename(table[0])])).text, 'a pick after them: its report as the native one');
}

// ---- zips inside zips, and a zip that claims more than 64 GiB ----
const tooDeep = 'nested too deep: zips inside zips are unpacked one level deep only';
const tooLarge = 'too large: its files add up to more than 64 GiB';
// A zip whose directory says its one file has 65 GiB, in a Zip64 field.
const claiming = () => zip({ 'huge.gba': new Uint8Array(16) }, { store: true, claims: { 'huge.gba': 65 * 2 ** 30 } });
{
  const bytesOf = (i) => new Uint8Array(fs.readFileSync(table[i]));
  const deep = zip({ 'deepest.gba': bytesOf(2) });
  const nest = path.join(work, 'nest.zip');
  fs.writeFileSync(nest, zip({ 'a.gba': bytesOf(0), 'mid.zip': zip({ 'b.gba': bytesOf(1), 'deep.zip': deep }) }));
  const claims = path.join(work, 'claims.zip');
  fs.writeFileSync(claims, claiming());
  const result = await picked([nest, claims]);
  const expected = native(plain(['stand-a.gba', 'stand-b.gba']));
  const text = expected.text.replaceAll('stand-a.gba', 'nest/a.gba').replaceAll('stand-b.gba', 'nest/mid/b.gba') +
    `'nest/mid/deep.zip' cannot be unpacked: ${tooDeep}\n\n'claims.zip' cannot be unpacked: ${tooLarge}\n\n`;
  same(result.text, text,
    'a zip of zips of zips and a zip of 65 GiB: the middle zip unpacked, one line each for the deepest zip and the huge one');
}

// ---- Stop ----
// A zip that holds a zip of 3 GiB (a zip inside it that is too deep, and 3 GiB of zeros stored),
// deflated to a few MiB: listing it means unpacking the middle zip, which keeps a worker busy for
// seconds. Made as a stream, never whole in memory.
const zeroChunk = Buffer.alloc(64 << 20);
function middleZip(zerosSize) {
  let crc = 0;
  for (let done = 0; done < zerosSize; done += zeroChunk.length) crc = zlib.crc32(zeroChunk, crc);
  function* chunks() {
    for (let done = 0; done < zerosSize; done += zeroChunk.length) yield zeroChunk;
  }
  const deep = zip({ 'x.gba': new Uint8Array([1, 2, 3]) });
  return zipParts({ 'zeros.gba': { size: zerosSize, crc, chunks }, 'deep.zip': deep }, { store: true });
}
async function bombFile(file, zerosSize) {
  const deflate = zlib.createDeflateRaw({ level: 1 });
  const out = [];
  deflate.on('data', (chunk) => out.push(chunk));
  const ended = once(deflate, 'end');
  let crc = 0;
  let size = 0;
  for (const chunk of middleZip(zerosSize)) {
    crc = zlib.crc32(chunk, crc);
    size += chunk.length;
    if (!deflate.write(chunk)) await once(deflate, 'drain');
  }
  deflate.end();
  await ended;
  fs.writeFileSync(file, zip({ 'middle.zip': { deflated: Buffer.concat(out), size, crc } }));
}
{
  const bomb = path.join(work, 'bomb.zip');
  await bombFile(bomb, 3 * (1 << 30));
  const extractors = () => new Set(page.workers().filter((worker) => worker.url().endsWith('/workers/extractor.js')));
  const startedWith = extractors();
  const before = await handled();
  await (await page.$('#file-picker')).uploadFile(bomb);
  await page.waitForFunction(() => document.body.dataset.state === 'working' && !document.getElementById('stop').hidden,
    { timeout: 60000, polling: 'mutation' });
  // A second for the worker to be well into the middle zip.
  await new Promise((resolve) => setTimeout(resolve, 1000));
  await page.click('#stop');
  await settled(before);
  const stopped = await page.evaluate(() => ({ text: document.getElementById('output').textContent,
    summary: document.getElementById('summary').textContent, stop: document.getElementById('stop').hidden }));
  const banner = bannerOf(native(plain(['any.gba'])).text);
  same(stopped, { text: `${banner}Stopped: 1 file not handled\n\n`, summary: 'Stopped: 0 files, 0 images written, 1 file not handled', stop: true },
    'Stop during a zip of zips: the zip counted as not handled, Stop gone');
  // The next pick, at once on the workers there are.
  const next = await picked(table.slice(0, 6));
  const expected = native(table.slice(0, 6).map((file) => ({ path: file, name: path.basename(file) })));
  same({ text: next.text, images: linksOf(next) }, expected, 'the pick right after Stop: its report and images whole and right');
  // A terminated worker leaves Chromium's list of workers a little later.
  for (let tries = 0; tries < 60 && extractors().size > startedWith.size; ++tries) await new Promise((resolve) => setTimeout(resolve, 500));
  const now = extractors();
  same({ kept: [...startedWith].filter((worker) => now.has(worker)).length, count: now.size },
    { kept: startedWith.size - 1, count: startedWith.size }, 'the worker busy on the zip was replaced by a new one');
  fs.rmSync(bomb);
}

checkOrigin(requests, server.origin);
const unexpected = errors.filter((error) => !/sw\.js|404/.test(error));
check(unexpected.length === 0, 'the page reports no error');
for (const error of unexpected) console.log(`      ${error}`);
await page.close();
await server.close();

// ---- a module that does not load ----
async function failed(site, intercept = null) {
  const watched = await watchedPage(browser);
  if (intercept !== null) {
    await watched.page.setRequestInterception(true);
    watched.page.on('request', (request) => {
      if (new URL(request.url()).pathname === '/durk.wasm') intercept(request);
      else request.continue();
    });
  }
  await watched.page.goto(`${site.origin}/`, { waitUntil: 'load' });
  await watched.page.waitForFunction(() => document.body.dataset.state !== 'loading', { timeout: 60000 });
  const state = await watched.page.evaluate(() => ({ state: document.body.dataset.state,
    alerts: [...document.querySelectorAll('[role=alert]:not([hidden])')].map((alert) => alert.textContent) }));
  await watched.page.close();
  return state;
}
{
  const site = await serveSite(options.site, { hidden: ['/sw.js'] });
  same(await failed(site, (request) => request.abort('blockedbyclient')),
    { state: 'failed', alerts: ['The page could not load durk.wasm: Failed to fetch'] },
    'durk.wasm blocked: the page failed, and says which file');
  same(await failed(site, () => {}), { state: 'failed', alerts: ['The page could not load durk.wasm: no answer within 10 seconds'] },
    'durk.wasm never answered: the page failed, and says which file');
  await site.close();
  const noLoader = await serveSite(options.site, { hidden: ['/sw.js', '/durk.js'] });
  const got = await failed(noLoader);
  same({ state: got.state, alerts: got.alerts.map((alert) => alert.split(':')[0]) },
    { state: 'failed', alerts: ['The page could not load durk.js'] }, 'a site without durk.js: the page failed, and says which file');
  await noLoader.close();
}

await browser.close();
finish('stop_test');
