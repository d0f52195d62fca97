// The page on a whole set, by hand: a scaled set of cartridge images of 4 to 32 MiB picked at
// once, on all of this machine's cores and pinned to a few (Chromium and durk alike under
// `taskset -c`), in one run. It prints, for each, the report's time, the catalogue's lag, and
// the renderers' peak and held memory against the idle page, beside durk's own time for the same
// files; it asserts nothing and is no part of ctest.
//
//   node bench/web/set_bench.mjs --site DIR --npm DIR --durk DURK [--count N] [--cores 0,1] [--folder DIR]
//     [--against DIR] [--rounds N] [--query ?Q] [--on all|pinned] [--zip 1] [--zipped 1] [--zips DIR]
//
// --against: a second build of the site (another commit's; or several, apart by commas), run in
// turn with the first in each round on the same set, so that a noisy machine weighs on all
// alike; --rounds: how many rounds (1 unless told), each row then the median of its runs;
// --query: what the first site's page is opened with (?held-at-most=BYTES); --on: only on all
// cores, or only pinned; --zip 1: the zip of all images too, once the memory is measured: from
// the click on #zip until it is ready (a Blob: headless Chromium gives no file to save into),
// and the renderers' peak meanwhile, against `zip -6` of the native durk's images of the same
// files (one run after each of the page's, on the same cores); --zipped 1: the set as per-game zips, each image zipped alone
// by `zip -6` (images of bytes 0 to 15, which deflate to about half, as cartridge images do),
// written into --zips DIR and kept there to be used again where it is given, with no native
// time (durk reads no zips).
//
// The set: N images (400 unless told) of 4, 8, 16 and 32 MiB in turn (4 GB for 400), each with
// its intro of 40,000 bytes in its last 64 KiB, ended by 0xFF padding, written into a folder of
// its own (under --folder, else the system's temporary folder) and removed at the end.
// Report: from the uploadFile call until the page says it is done; catalogue lag: from then
// until the catalogue is ready; memory: the sum of the resident sets of Chromium's renderer
// processes (the page and its workers), read from /proc every 50 ms, less the same sum for
// the idle page just before the pick: its peak from the pick until five seconds after the
// catalogue, and what is held at those five seconds; native: durk's wall time, one run.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { launchOn, nativeOf, scaledImages, timedPick, unpackedSize, zippedSet } from './floor.mjs';
import { packagesIn, parseOptions, serveSite } from '../../tests/web/harness.mjs';

const options = parseOptions(['site', 'npm', 'durk']);
const count = Number(options.count ?? 400);
const pinnedTo = options.cores ?? '0,1';
const puppeteer = packagesIn(options.npm)('puppeteer-core');

const work = fs.mkdtempSync(path.join(options.folder ?? os.tmpdir(), 'durk-set-bench-'));
const cleanUp = () => fs.rmSync(work, { recursive: true, force: true });
process.on('exit', cleanUp);
process.on('SIGINT', () => process.exit(130));

// Each image of the set a scaled one of bytes 0 to 255.
function writeSet(folder) {
  fs.mkdirSync(folder);
  const imageOf = scaledImages({ seed: 12345, bits: 8, lastByte: 0 });
  const files = [];
  for (let i = 0; i < count; ++i) {
    const file = path.join(folder, `set${String(i).padStart(4, '0')}.gba`);
    fs.writeFileSync(file, imageOf(i));
    files.push(file);
  }
  return files;
}

// The renderer processes of the browser whose process is root: its descendants started as
// renderers.
function renderers(root) {
  const children = new Map();
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const parent = Number(fs.readFileSync(`/proc/${name}/stat`, 'utf8').replace(/^.*\) /s, '').split(' ')[1]);
      if (!children.has(parent)) children.set(parent, []);
      children.get(parent).push(Number(name));
    } catch { /* gone meanwhile */ }
  }
  const found = [];
  const left = [root];
  while (left.length > 0) {
    const pid = left.pop();
    for (const child of children.get(pid) ?? []) {
      left.push(child);
      try {
        if (fs.readFileSync(`/proc/${child}/cmdline`, 'utf8').includes('--type=renderer')) found.push(child);
      } catch { /* gone meanwhile */ }
    }
  }
  return found;
}
const pageSize = 4096;
function rssOf(pids) {
  let sum = 0;
  for (const pid of pids) {
    try {
      sum += Number(fs.readFileSync(`/proc/${pid}/statm`, 'utf8').split(' ')[1]) * pageSize;
    } catch { /* gone meanwhile */ }
  }
  return sum;
}

// The renderers' resident memory every 50 ms, their list renewed every second (workers come
// and go within them, renderers seldom).
function sampler(root) {
  let pids = renderers(root);
  let listed = Date.now();
  let peak = 0;
  let last = 0;
  const timer = setInterval(() => {
    if (Date.now() - listed > 1000) {
      pids = renderers(root);
      listed = Date.now();
    }
    last = rssOf(pids);
    peak = Math.max(peak, last);
  }, 50);
  return {
    now: () => last,
    peak: () => peak,
    resetPeak: () => { peak = last; },
    stop: () => clearInterval(timer),
  };
}
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const zipped = Boolean(options.zipped);
console.log(`bench: writing ${count} ${zipped ? 'zips' : 'images'} into ${zipped && options.zips ? options.zips : work}`);
const files = zipped ? await zippedSet(count, options.zips ?? path.join(work, 'zipped')) : writeSet(path.join(work, 'set'));
const bytes = zipped ? unpackedSize(files) : files.reduce((sum, file) => sum + fs.statSync(file).size, 0);
console.log(`bench: ${count} ${zipped ? 'zips of ' : ''}images, ${(bytes / 2 ** 30).toFixed(2)} GiB`);
const sites = [['site', await serveSite(options.site), options.query ?? '']];
for (const [at, other] of (options.against ? options.against.split(',') : []).entries())
  sites.push([at === 0 ? 'against' : `against ${at + 1}`, await serveSite(other), '']);
const rounds = Number(options.rounds ?? 1);
const median = (values) => [...values].sort((x, y) => x - y)[Math.floor(values.length / 2)];

// The native durk's images of the set, once, for `zip -6`; and that zip's wall time, one run.
let nativeImages = null;
function nativeZip(cores) {
  if (nativeImages === null) {
    nativeImages = path.join(work, 'native');
    fs.mkdirSync(nativeImages);
    for (const file of files) fs.linkSync(file, path.join(nativeImages, path.basename(file)));
    spawnSync(path.resolve(options.durk), files.map((file) => path.basename(file)), { cwd: nativeImages, maxBuffer: 1 << 30 });
    for (const file of files) fs.rmSync(path.join(nativeImages, path.basename(file)));
  }
  const images = fs.readdirSync(nativeImages).filter((name) => name.startsWith('durk-')).sort();
  const zip = path.join(work, 'native.zip');
  const [command, args] = cores ? ['taskset', ['-c', cores, 'zip', '-6', '-q', zip, ...images]] : ['zip', ['-6', '-q', zip, ...images]];
  const started = process.hrtime.bigint();
  const result = spawnSync(command, args, { cwd: nativeImages });
  const seconds = Number(process.hrtime.bigint() - started) / 1e9;
  if (result.status !== 0) throw new Error(`zip did not run: ${result.stderr}`);
  const size = fs.statSync(zip).size;
  fs.rmSync(zip);
  return { seconds, images: images.length, size };
}

// One pick of the whole set on a fresh browser.
async function run(site, query, cores) {
  const browser = await launchOn(puppeteer, path.join(work, `profile-${cores ?? 'all'}`), cores);
  const page = await browser.newPage();
  // The zip's link, clicked once the zip is made, saves nothing.
  await (await page.createCDPSession()).send('Browser.setDownloadBehavior', { behavior: 'deny' });
  await page.goto(`${site.origin}/${query}`, { waitUntil: 'load' });
  await page.waitForFunction(() => document.body.dataset.state === 'ready', { timeout: 60000 });
  const shownCores = await page.evaluate(() => navigator.hardwareConcurrency);
  const memory = sampler(browser.process().pid);
  await sleep(2000);
  const idle = memory.now();
  memory.resetPeak();
  const report = await timedPick(page, files, '#file-picker');
  const reported = performance.now();
  await page.waitForFunction(() => document.getElementById('catalogue').dataset.ready === 'true',
    { polling: 'mutation', timeout: 1200000 });
  const lag = (performance.now() - reported) / 1000;
  await sleep(5000);
  const held = memory.now() - idle;
  const peak = memory.peak() - idle;
  const summary = await page.evaluate(() => document.getElementById('summary').textContent);
  let zip = null;
  if (options.zip) {
    memory.resetPeak();
    const clicked = performance.now();
    await page.$eval('#zip', (link) => link.click());
    await page.waitForFunction(() => ['true', 'saved', 'error'].includes(document.getElementById('zip').dataset.ready),
      { polling: 'mutation', timeout: 1200000 });
    const seconds = (performance.now() - clicked) / 1000;
    const made = await page.evaluate(async () => {
      const link = document.getElementById('zip');
      return link.dataset.ready === 'true' ? `${(await (await fetch(link.href)).blob()).size} bytes`
        : document.getElementById('zip-error').textContent;
    });
    zip = { seconds, peak: memory.peak() - idle, made, native: nativeZip(cores) };
  }
  memory.stop();
  await browser.close();
  fs.rmSync(path.join(work, `profile-${cores ?? 'all'}`), { recursive: true, force: true });
  return { shownCores, report, lag, peak, held, summary, zip };
}

const rows = [];
for (const cores of { all: [null], pinned: [pinnedTo] }[options.on] ?? [null, pinnedTo]) {
  const runs = new Map(sites.map(([name]) => [name, []]));
  for (let round = 0; round < rounds; ++round) {
    for (const [name, site, query] of round % 2 === 0 ? sites : [...sites].reverse()) {
      const one = await run(site, query, cores);
      runs.get(name).push(one);
      console.log(`bench: ${name}, ${one.shownCores} cores${cores ? ` (taskset -c ${cores})` : ''}, round ${round + 1}: ` +
        `${one.summary}; report ${one.report.toFixed(2)} s, catalogue ${one.lag.toFixed(2)} s after; ` +
        `renderers ${(one.peak / 2 ** 30).toFixed(2)} GiB at the peak, ${(one.held / 2 ** 30).toFixed(2)} GiB held` +
        (one.zip === null ? '' : `; zip ${one.zip.seconds.toFixed(2)} s (${one.zip.made}), renderers ` +
          `${(one.zip.peak / 2 ** 30).toFixed(2)} GiB at its peak; zip -6 of ${one.zip.native.images} images ` +
          `${one.zip.native.seconds.toFixed(2)} s (${one.zip.native.size} bytes)`));
    }
  }
  const native = zipped ? NaN : nativeOf(options.durk, files, cores, { runs: 1 }).seconds;
  for (const [name] of sites) {
    const all = runs.get(name);
    const of = (key) => median(all.map((one) => one[key]));
    rows.push({ cores: `${all[0].shownCores}${cores ? ` (taskset -c ${cores})` : ''}${sites.length > 1 ? ` ${name}` : ''}`,
      report: of('report'), lag: of('lag'), peak: of('peak'), held: of('held'), native,
      zip: options.zip ? median(all.map((one) => one.zip.seconds)) : null,
      zip6: options.zip ? median(all.map((one) => one.zip.native.seconds)) : null });
  }
}
for (const [, site] of sites) await site.close();

const zipColumns = options.zip ? ['zip s', 'zip -6 s'] : [];
const table = [['cores', 'report s', 'catalogue after s', 'peak GiB', 'held GiB', 'native s', 'report / native', ...zipColumns],
  ...rows.map(({ cores, report, lag, peak, held, native, zip, zip6 }) => [cores, report.toFixed(2), lag.toFixed(2),
    (peak / 2 ** 30).toFixed(2), (held / 2 ** 30).toFixed(2), native.toFixed(2), `${(report / native).toFixed(2)}×`,
    ...(options.zip ? [zip.toFixed(2), zip6.toFixed(2)] : [])])];
const widths = table[0].map((_, column) => Math.max(...table.map((row) => row[column].length)));
console.log(`\n${count} ${zipped ? 'per-game zips of ' : ''}images of 4 to 32 MiB (${(bytes / 2 ** 30).toFixed(2)} GiB); memory: the renderers' ` +
  'resident sets over the idle page, the peak until five seconds after the catalogue and what is held then' +
  `; the median of ${rounds} run${rounds === 1 ? '' : 's'} each`);
for (const row of table) console.log(row.map((cell, column) => cell.padEnd(widths[column])).join('  '));
