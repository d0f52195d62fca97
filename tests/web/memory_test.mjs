// The page's memory for a pick, in real headless Chromium, checked by what it holds, never by
// times: while the report waits for one late file (its extractor's answer held back in the
// worker), the page holds the bytes read and written for the files still to be hashed within
// its budget (made small here, ?held-at-most=), never every file's; the pick's results are then
// exactly those of the same pick on a page with the budget as it ships, every file with its
// checksums; and once the pick is done, every extractor is a fresh one (the memory that grew for
// the pick goes back with the old ones). On two cores, where the checksums wait for the report,
// and on eight, where they are worked out alongside it.
//
//   node memory_test.mjs --site DIR --npm DIR --fixtures WEB_FIXTURES
import path from 'node:path';
import { answerHolder, check, checkOrigin, extractors, finish, fixtureImages, holdAnswer, launchBrowser, packagesIn, parseOptions, same, serveSite, shownResults, watchedPage } from './harness.mjs';

const options = parseOptions(['site', 'npm', 'fixtures']);
const puppeteer = packagesIn(options.npm)('puppeteer-core');

const { work, folder } = fixtureImages(options.fixtures, 'durk-memory-', ['many']);
const many = folder('many'); // 200 images of 4 MiB: 800 MiB read
const budget = 32 << 20;
// What may be live beyond the budget: an answer or two just come and not let go yet (the bytes
// of one that does not fit are let go at once, its file read again later), and slack.
const beyond = 48 << 20;

const server = await serveSite(options.site, { hidden: ['/sw.js'] });
const browser = await launchBrowser(puppeteer, path.join(work, 'profile'));

async function open(query, cores) {
  const watched = await watchedPage(browser);
  const cdp = await watched.page.createCDPSession();
  await cdp.send('Emulation.setHardwareConcurrencyOverride', { hardwareConcurrency: cores });
  await watched.page.goto(`${server.origin}/${query}`, { waitUntil: 'load' });
  await watched.page.waitForFunction(() => document.body.dataset.state === 'ready', { timeout: 60000 });
  return { ...watched, cdp };
}

// The bytes of every ArrayBuffer alive in the page, after a garbage collection: V8's backing
// stores of its main thread.
async function liveBytes(cdp) {
  await cdp.send('HeapProfiler.enable');
  await cdp.send('HeapProfiler.collectGarbage');
  return (await cdp.send('Runtime.getHeapUsage')).backingStorageSize;
}

// The pick's report, images by name, catalogue and checksums, once the catalogue is ready.
async function results(page) {
  await page.waitForFunction(() => document.getElementById('catalogue').dataset.ready === 'true', { timeout: 300000 });
  return shownResults(page);
}

// The pick as the page ships, for what every pick below must show.
const plain = await open('', 2);
await (await plain.page.$('#file-picker')).uploadFile(...many);
const expected = await results(plain.page);
check(expected.summary === 'Done: 200 files, 200 images written' && !Object.values(expected.lists).some((values) => values.includes('cannot be read')),
  'as it ships: 200 images, every checksum worked out');
await plain.page.close();

for (const cores of [2, 8]) {
  const { page, cdp, requests, errors } = await open(`?held-at-most=${budget}`, cores);
  const before = new Set(extractors(page));
  // The last file's answer is held back in its worker until the test lets it go.
  const last = `durk-${path.basename(many.at(-1))}`;
  await holdAnswer(page, last);
  await (await page.$('#file-picker')).uploadFile(...many);
  const holder = await answerHolder(page);
  // Every other file checked and hashed meanwhile: the page waits only for the last one.
  await page.waitForFunction(() => document.getElementById('progress').value >= 199, { timeout: 120000 });
  await new Promise((resolve) => setTimeout(resolve, 3000));
  const live = await liveBytes(cdp);
  check(live <= budget + beyond,
    `${cores} cores: while the report waits for its last file, the page holds ${(live / 2 ** 20).toFixed(1)} MiB of bytes ` +
    `(at most ${(budget + beyond) / 2 ** 20} MiB), not the 800 MiB read`);
  await holder.evaluate(() => self.release());
  same(await results(page), expected, `${cores} cores, a budget of ${budget >> 20} MiB: the report, images, catalogue and checksums as the page ships`);
  await page.waitForFunction((count) => document.querySelectorAll('#files details').length === count, {}, many.length);
  const renewed = extractors(page);
  check(renewed.length === before.size && renewed.every((worker) => !before.has(worker)),
    `${cores} cores: after a pick of 800 MiB every extractor is a fresh one (${renewed.length})`);
  checkOrigin(requests, server.origin);
  check(errors.filter((error) => !/sw\.js|404/.test(error)).length === 0, `${cores} cores: the page reports no error`);
  await page.close();
}

await browser.close();
await server.close();
finish('memory_test');
