// The page when things go wrong, in real headless Chromium: durk.wasm fetched and compiled once
// for all the extractor workers of a first load, which fetches none of the modules that only
// some picks need (the DAT readers, the zip's, the checksums'); a site without durk.wasm says so
// and which file; an extractor worker that throws right after it answered (the error raised in
// the worker through the DevTools protocol, after its first answer) costs no file its report,
// image or catalogue row; and a picked file cut short on disk once durk checked it, before its report and
// its checksums (its extractor's answer held back in the worker until then), keeps the
// checksums of the bytes durk read if it was read whole, and gets "cannot be read" for its own
// checksums only if it was too large for that, while the catalogue finishes and every other
// file keeps its checksums; and a file removed once its size was read, before the extractor
// reads it, small or large, is told as one that cannot be opened and catalogued without that
// size. Each faulty pick is compared whole with the same pick without the fault.
//
//   node faults_test.mjs --site DIR --npm DIR --fixtures WEB_FIXTURES
import fs from 'node:fs';
import path from 'node:path';
import { answerHolder, check, checkOrigin, extractors, finish, fixtureImages, holdAnswer, launchBrowser, packagesIn, parseOptions, same, serveSite, shownResults, watchedPage } from './harness.mjs';

const options = parseOptions(['site', 'npm', 'fixtures']);
const puppeteer = packagesIn(options.npm)('puppeteer-core');

const { work, folder } = fixtureImages(options.fixtures, 'durk-faults-', ['table', 'many:12']);
const table = folder('table');
// The files picked after a changed one: more than the extractors hold at once (five workers, two
// files each), so that the pick queues behind the file held back, and more than the hashers
// (five), so that some are hashed after the changed file failed, by the same workers.
const others = folder('many').slice(0, 12);

// Without the service worker, whose first visit reloads the page: one load, whose requests are
// the page's own. Chromium says the machine has six cores: five extractor workers (too few
// cores to hash alongside them).
const cores = 6;
const browser = await launchBrowser(puppeteer, path.join(work, 'profile'));
async function open(site) {
  const watched = await watchedPage(browser);
  const cdp = await watched.page.createCDPSession();
  await cdp.send('Emulation.setHardwareConcurrencyOverride', { hardwareConcurrency: cores });
  await watched.page.goto(site.origin + '/', { waitUntil: 'load' });
  await watched.page.waitForFunction(() => ['ready', 'failed'].includes(document.body.dataset.state), { timeout: 60000 });
  return watched;
}

// ---- durk.wasm, once ----
const server = await serveSite(options.site, { hidden: ['/sw.js'] });
const { page, requests, errors } = await open(server);
const asked = requests.filter((url) => new URL(url).pathname === '/durk.wasm');
const served = server.served.filter(({ name }) => name === '/durk.wasm');
const extractorCount = cores - 1;
same({ workers: extractors(page).length, asked: asked.length, served: served.length },
  { workers: extractorCount, asked: 1, served: 1 },
  `a first load with ${extractorCount} extractor workers asks for durk.wasm once, and the server serves it once`);
// The modules that only a pick of some kind needs (a DAT, a zip, the checksums, the workbook, the
// player) are not fetched by the first load, neither by the page nor by its extractors; the
// file records' module, which every pick needs, is.
const onlyForPicks = ['/lib/dat.js', '/lib/xml.js', '/lib/clrmamepro.js', '/lib/unzip.js', '/lib/fflate.js',
  '/lib/checksums.js', '/lib/hash-wasm.js', '/lib/xlsx.js', '/lib/exceljs.js', '/player/player.js'];
const firstLoad = server.served.map(({ name }) => name);
same({ onlyForPicks: firstLoad.filter((name) => onlyForPicks.includes(name)), records: firstLoad.includes('/lib/record.js') },
  { onlyForPicks: [], records: true },
  'a first load fetches none of the modules only some picks need (the DAT readers among them), and the records\' module');

// ---- a site without durk.wasm ----
const broken = await serveSite(options.site, { hidden: ['/sw.js', '/durk.wasm'] });
const without = await open(broken);
same(await without.page.evaluate(() => ({ state: document.body.dataset.state,
  shown: !document.getElementById('failure').hidden, message: document.getElementById('failure').textContent })),
{ state: 'failed', shown: true, message: 'The page could not load durk.wasm: the server answered 404' },
'a site without durk.wasm: the page says it failed, naming the file');
await (await without.page.$('#file-picker')).uploadFile(table[0]);
await new Promise((resolve) => setTimeout(resolve, 500));
same(await without.page.evaluate(() => [document.body.dataset.state, document.getElementById('output').textContent]),
  ['failed', ''], 'a site without durk.wasm: a pick then changes nothing');
await without.page.close();
await broken.close();

// What the page shows after a pick: the report, every image's bytes by name, the catalogue.
async function pick(files, { during = async () => {} } = {}) {
  const before = await page.evaluate(() => Number(document.body.dataset.handled ?? 0));
  await (await page.$('#file-picker')).uploadFile(...files);
  await during();
  await page.waitForFunction((until) => Number(document.body.dataset.handled ?? 0) > until &&
    document.getElementById('catalogue').dataset.ready === 'true', { timeout: 300000 }, before);
  return shownResults(page);
}

// ---- workers that throw after answering ----
const plain = await pick(table);
check(plain.text.includes("successfully created") && Object.keys(plain.images).length > 5,
  'the table without faults: reports and images');
const started = new Set(extractors(page));
// One worker raises an error right after its first answer, while it holds its next file: an
// error nothing in the worker catches, which ends it for the page.
{
  await extractors(page)[0].evaluate(() => {
    const post = self.postMessage.bind(self);
    let answered = false;
    self.postMessage = (message, transfer) => {
      post(message, transfer);
      if (answered || message.value?.lines === undefined) return;
      answered = true;
      setTimeout(() => {
        throw new Error('thrown after answering');
      });
    };
  });
}
const faulty = await pick(table);
const replaced = extractors(page).filter((worker) => !started.has(worker)).length;
same(replaced, 1, 'the worker that threw was replaced');
same(faulty, plain, 'a worker that throws after answering: the same report, images, catalogue and checksums');

// ---- files cut short once durk checked them ----
// A changed file is cut short on disk once durk has checked it: the extractor's answer for it is
// held back in the worker until the file is changed, and its report and checksums come only
// after that answer, whatever the timing. Returns the pick with the fault and the same pick
// without it.
async function cutShort(name, size) {
  const changed = path.join(work, name);
  fs.copyFileSync(table[0], changed);
  fs.truncateSync(changed, size);
  const files = [changed, ...others];
  const whole = await pick(files);
  const output = `durk-${name}`;
  await holdAnswer(page, output);
  const failing = await pick(files, {
    during: async () => {
      const worker = await answerHolder(page);
      check(await page.evaluate((name) => !document.getElementById('output').textContent.includes(name), name),
        `${name} cut short: no report before its answer is let go`);
      fs.truncateSync(changed, 1000);
      await worker.evaluate(() => self.release());
    },
  });
  check(await page.evaluate(() => document.body.dataset.state) === 'done', `${name} cut short: the pick is done`);
  same([failing.text, failing.images], [whole.text, whole.images], `${name} cut short: the report and images as without it`);
  return { failing, whole };
}

// A file that durk read whole is hashed as it was read: its checksums are those of the bytes
// its report is about, the change comes too late to alter them.
{
  const { failing, whole } = await cutShort('changed.gba', fs.statSync(table[0]).size);
  same(failing, whole, 'a file read whole and cut short after: the catalogue and checksums as without the change');
}
// A file too large to be read whole is read again for its checksums: those of its own bytes and
// its intro's get "cannot be read", while the catalogue finishes and every other file keeps its
// checksums.
{
  const { failing, whole } = await cutShort('changed-big.gba', 49 << 20);
  const [header, firstRow, ...rest] = whole.catalogue.split('\r\n');
  const cells = firstRow.split(',');
  const columns = header.replace('\ufeff', '').split(',');
  for (const column of ['crc32', 'md5', 'sha1', 'intro_crc32', 'intro_md5', 'intro_sha1']) cells[columns.indexOf(column)] = '';
  same(failing.catalogue, [header, cells.join(','), ...rest].join('\r\n'),
    'a failing checksum: the catalogue complete, empty only where the changed file could not be read');
  const expectedLists = { ...whole.lists };
  const imageSums = whole.lists['changed-big.gba'].slice(3, 6);
  expectedLists['changed-big.gba'] = [...Array(3).fill('cannot be read'), ...imageSums, ...Array(3).fill('cannot be read')];
  same(failing.lists, expectedLists, "a failing checksum: shown for the changed file only, every other file's as before");
}

// ---- files removed after the pick ----
// A file removed once the page read its size, before the extractor reads it (its call held back
// in the worker until then): told as the console tells a file it cannot open, in its place, and
// catalogued without that size and without checksums; every other file as without it. Small
// files are read whole before the check, large ones in pieces as durk asks for them.
for (const [what, size] of [['removed.gba', fs.statSync(table[0]).size], ['removed-big.gba', 49 << 20]]) {
  const removed = path.join(work, what);
  fs.copyFileSync(table[0], removed);
  fs.truncateSync(removed, size);
  const files = [removed, ...others];
  const whole = await pick(files);
  await Promise.all(extractors(page).map((worker) => worker.evaluate((name) => {
    const handle = self.onmessage;
    self.onmessage = (event) => {
      if (event.data.args?.[0]?.name !== name) return handle(event);
      self.onmessage = handle;
      self.release = () => handle(event);
      return undefined;
    };
  }, what)));
  const failing = await pick(files, {
    during: async () => {
      for (let held = null; held === null;) {
        for (const worker of extractors(page))
          if (await worker.evaluate(() => typeof self.release === 'function')) held = worker;
        if (held === null) await new Promise((resolve) => setTimeout(resolve, 10));
        else {
          fs.rmSync(removed);
          await held.evaluate(() => self.release());
        }
      }
    },
  });
  // As the console tells a file it cannot open: no size, every address 0, no checksums.
  const zero = '0x00000000 (0)';
  const block = `Checking '${what}' now, please wait ...\n\nSize of ROM...........: 0.000 Mbit\n` +
    `Size of file..........: 0x00000000 bytes (0 bytes)\nStart address.........: ${zero}\nIntro start address...: ${zero}\n` +
    `Intro file offset.....: ${zero}\nAssumed intro length..: 0x00000000 bytes (0 bytes)\n***ERROR: Can't open inputfile (${what})\n\n`;
  const start = whole.text.indexOf(`Checking '${what}'`);
  const end = whole.text.indexOf('Checking ', start + 1);
  const [header, , ...rest] = whole.catalogue.split('\r\n');
  const row = [what, '', '9', `***ERROR: Can't open inputfile (${what})`, ...Array(4).fill('0x00000000'), ...Array(12).fill('')].join(',');
  same([failing.text, failing.images, failing.catalogue, failing.lists],
    [whole.text.slice(0, start) + block + whole.text.slice(end),
      Object.fromEntries(Object.entries(whole.images).filter(([name]) => name !== `durk-${what}`)), [header, row, ...rest].join('\r\n'),
      { ...whole.lists, [what]: ['', '', ''] }],
    `${what}, removed after its size was read: told as a file that cannot be opened, in its place, catalogued without its size`);
}

checkOrigin(requests, server.origin);
checkOrigin(without.requests, broken.origin);
const unexpected = [...errors, ...without.errors].filter((error) => !/sw\.js|404|thrown after answering/.test(error));
check(unexpected.length === 0, 'the pages report no error but the missing files and the errors thrown');
for (const error of unexpected) console.log(`      ${error}`);

await browser.close();
await server.close();
finish('faults_test');
