// The page against the browser's floor and the native durk, for the benchmark's four picks, on
// all of this machine's cores and pinned to two (Chromium and durk alike under
// `taskset -c 0,1`), in one run. It prints a table and asserts no time: a benchmark, run by hand.
// With --quick, one run of a few files of each pick, as the test suite runs it so that the
// benchmark keeps working: it checks what the benchmark relies on (each page's report is what
// the native durk printed, every figure was measured, every row is there), never a time.
//
//   node floor_bench.mjs --site DIR --npm DIR --durk DURK --fixtures WEB_FIXTURES [--runs N]
//                        [--cores 0,1] [--case TEXT] [--quick] [--zipped N] [--folder DIR]
//                        [--on all|pinned] [--zips DIR]
//
// --on: only on all cores, or only pinned.
// --zipped N: one more pick, N per-game zips of a scaled set of images of 4 to 32 MiB (written
// under --folder, else the system's temporary folder, and removed at the end), against the floor
// that inflates every entry; it has no native time (durk reads no zips). --zips DIR: the zips are
// written into DIR and kept there, and the zips already in it are used again.
//
// The page and the floor: from the uploadFile call until the page says it is done (the page's
// report whole, its images linked; the floor's last byte read, by the better of the main thread
// and workers); the catalogue: from then until the page's catalogue is ready; native: durk's
// wall time in a folder of its own. Medians of N runs (3 unless told); with --case, only the
// picks whose name holds TEXT (for example "worst" or "4 MiB").
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { benchCases, floorOf, launchOn, nativeOf, pageOf, startFloorServer, zippedSet } from './floor.mjs';
import { check, finish, packagesIn, same, serveSite } from '../../tests/web/harness.mjs';

// --name value pairs, and --quick alone.
const options = {};
for (let i = 2; i < process.argv.length; ++i) {
  const name = process.argv[i].slice(2);
  if (name === 'quick') options.quick = true;
  else options[name] = process.argv[++i];
}
for (const name of ['site', 'npm', 'durk', 'fixtures']) if (!options[name]) throw new Error(`--${name} is missing`);
const quick = options.quick === true;
const runs = quick ? 1 : Number(options.runs ?? 3);
const pinnedTo = options.cores ?? '0,1';
const puppeteer = packagesIn(options.npm)('puppeteer-core');

const work = fs.mkdtempSync(path.join(options.folder ?? os.tmpdir(), 'durk-floor-'));
process.on('exit', () => fs.rmSync(work, { recursive: true, force: true }));
process.on('SIGINT', () => process.exit(130));
const cases = benchCases(options.fixtures, path.join(work, 'fixtures'), quick);
if (options.zipped) {
  const zips = await zippedSet(Number(options.zipped), options.zips ?? path.join(work, 'zipped'));
  cases.push({ name: `${zips.length.toLocaleString('en')} per-game zips`, files: zips, inflate: true });
}
for (const [at, { name }] of [...cases.entries()].reverse()) if (options.case !== undefined && !name.includes(options.case)) cases.splice(at, 1);
if (cases.length === 0) throw new Error(`no pick's name holds ${options.case}`);
const server = await startFloorServer();
const site = await serveSite(options.site);

const rows = [];
for (const cores of { all: [null], pinned: [pinnedTo] }[options.on] ?? [null, pinnedTo]) {
  const browser = await launchOn(puppeteer, path.join(work, `profile-${cores ?? 'all'}`), cores);
  for (const { name, files, inflate = false } of cases) {
    const page = await pageOf(browser, site.origin, files, { runs });
    const floor = await floorOf(browser, server.origin, files, { runs, inflate });
    const { seconds: native, text } = inflate ? { seconds: NaN, text: page.text } : nativeOf(options.durk, files, cores, { runs });
    rows.push({ name, cores: cores ? `${floor.cores} (taskset -c ${cores})` : `${floor.cores}`, page, floor, native });
    const ways = Object.entries(floor.ways).map(([way, { seconds }]) => `${way} ${seconds.toFixed(3)} s`).join(', ');
    console.log(`bench: ${name}, ${rows.at(-1).cores} cores: page ${page.seconds.toFixed(3)} s ` +
      `(catalogue ${page.catalogued.toFixed(3)} s after); floor ${ways}; native ${native.toFixed(3)} s`);
    if (quick) {
      same(page.text, text, `${name}, ${rows.at(-1).cores} cores: the page's report is the native durk's`);
      const figures = [page.seconds, page.fromPick, page.catalogued, floor.seconds, floor.fromInput, native,
        ...Object.values(floor.ways).map((way) => way.seconds)];
      check(figures.every((figure) => Number.isFinite(figure) && figure > 0),
        `${name}, ${rows.at(-1).cores} cores: every figure measured`);
    }
  }
  await browser.close();
}
await server.close();
await site.close();

const seconds = (value) => (Number.isNaN(value) ? '–' : value.toFixed(3));
const times = (a, b) => (Number.isNaN(a / b) ? '–' : `${(a / b).toFixed(2)}×`);
const table = [['case', 'cores', 'page s', 'from pick s', 'catalogue after s', 'floor s', 'floor way', 'native s',
  'page / floor', 'page / native', 'floor / native'],
...rows.map(({ name, cores, page, floor, native }) => [name, cores, seconds(page.seconds), seconds(page.fromPick),
  seconds(page.catalogued), seconds(floor.seconds), floor.way, seconds(native),
  times(page.seconds, floor.seconds), times(page.seconds, native), times(floor.seconds, native)])];
const widths = table[0].map((_, column) => Math.max(...table.map((row) => row[column].length)));
console.log(`\nmedians of ${runs} runs; page and floor: from the uploadFile call until the page is done (from pick: ` +
  "the page's own data-elapsed, from its pick event); catalogue after: from then until the catalogue is ready; " +
  "floor by its fastest way; native: durk's wall time");
for (const row of table) console.log(row.map((cell, column) => cell.padEnd(widths[column])).join('  '));
if (quick) {
  // Chromium sees the cores it runs on: all of them, or the pinned ones.
  const expected = [null, pinnedTo].flatMap((cores) => cases.map(({ name }) =>
    [name, cores ? cores.split(',').length : os.availableParallelism()]));
  same(rows.map(({ name, floor }) => [name, floor.cores]), expected,
    'a row for every pick, on all cores and pinned, as many cores as Chromium was given');
  finish('floor_bench --quick');
}
