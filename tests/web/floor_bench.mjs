// The browser's floor against the native durk, for the page benchmark's four picks, on all of
// this machine's cores and pinned to two (Chromium and durk alike under `taskset -c 0,1`), in
// one run. It prints a table and asserts nothing: a benchmark, not a test.
//
//   node floor_bench.mjs --npm DIR --durk DURK --fixtures WEB_FIXTURES [--runs N] [--cores 0,1]
//
// The floor: from the uploadFile call to the floor page's last byte read, the better of the
// main thread and workers; native: durk's wall time in a folder of its own. Medians of N runs
// (3 unless told).
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { benchCases, floorOf, launchOn, nativeOf, startFloorServer } from './floor.mjs';
import { packagesIn, parseOptions } from './harness.mjs';

const options = parseOptions(['npm', 'durk', 'fixtures']);
const runs = Number(options.runs ?? 3);
const pinnedTo = options.cores ?? '0,1';
const puppeteer = packagesIn(options.npm)('puppeteer-core');

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'durk-floor-'));
process.on('exit', () => fs.rmSync(work, { recursive: true, force: true }));
const cases = benchCases(options.fixtures, path.join(work, 'fixtures'));
const server = await startFloorServer();

const rows = [];
for (const cores of [null, pinnedTo]) {
  const browser = await launchOn(puppeteer, path.join(work, `profile-${cores ?? 'all'}`), cores);
  for (const { name, files } of cases) {
    const floor = await floorOf(browser, server.origin, files, { runs });
    const native = nativeOf(options.durk, files, cores, { runs });
    rows.push({ name, cores: cores ? `${floor.cores} (taskset -c ${cores})` : `${floor.cores}`, floor, native });
    const ways = Object.entries(floor.ways).map(([way, { seconds }]) => `${way} ${seconds.toFixed(3)} s`).join(', ');
    console.log(`floor: ${name}, ${rows.at(-1).cores} cores: ${ways}; native ${native.toFixed(3)} s`);
  }
  await browser.close();
}
await server.close();

const table = [['case', 'cores', 'floor s', 'from input s', 'floor way', 'native s', 'floor / native'],
  ...rows.map(({ name, cores, floor, native }) => [name, cores, floor.seconds.toFixed(3),
    floor.fromInput.toFixed(3), floor.way, native.toFixed(3), (floor.seconds / native).toFixed(2)])];
const widths = table[0].map((_, column) => Math.max(...table.map((row) => row[column].length)));
console.log(`\nmedians of ${runs} runs; floor: from the uploadFile call (from input: from the page's input event) ` +
  'to the last byte read, by the fastest way; native: durk\'s wall time');
for (const row of table) console.log(row.map((cell, column) => cell.padEnd(widths[column])).join('  '));
