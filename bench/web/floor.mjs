// The browser's floor for the page's benchmark: how fast a minimal page of the benchmark's own
// (floor/) gets every byte out of the same picked files in the same Chromium, and the means to
// time the page, the floor and the native durk alike, on all cores or pinned to a few.
//
//   startFloorServer()                   the floor page, served from 127.0.0.1: { origin, close }
//   launchOn(puppeteer, profile, cores)  the harness's headless Chromium, run under
//                                        `taskset -c cores` when cores is given ('0,1')
//   timedPick(page, files, selector)     picks files in the page's picker (#files); the seconds from the
//                                        uploadFile call until data-handled has grown and
//                                        data-state is "done" (the page's own signals too)
//   floorOf(browser, origin, files)      the floor: { seconds, fromInput, way, ways, cores }, the
//                                        best of the main thread and workers (as many as cores,
//                                        and 2), each way a median of runs; fromInput is the
//                                        best way's seconds from the page's input event
//   nativeOf(durk, files, cores)         the native durk for files, in a folder of its own, under
//                                        taskset when cores is given: { seconds, text }, the
//                                        median of runs and what it printed
//   pageOf(browser, origin, files)       the page itself: { seconds, fromPick, catalogued, text },
//                                        the seconds as timedPick times them, the page's own
//                                        data-elapsed (from its pick event), and the seconds
//                                        from the report's end until its catalogue is ready,
//                                        each a median of runs; and its report's text
//   benchCases(fixtures, folder, quick)  the benchmark's four picks, written into folder by the
//                                        fixture writer; quick: a few files of each
//   zippedSet(count, folder)             count per-game zips of a scaled set (images of 4, 8, 16
//                                        and 32 MiB in turn, whose bytes deflate to about half),
//                                        made by Debian's zip -6 in folder (a zip already
//                                        there, whole, is used again): their paths
//   floorOf(..., { inflate: true })      the floor for zips: every entry inflated, not only read
//   unpackedSize(zips)                   what the zips' entries unpack to, in bytes
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { launchBrowser, nativeDurk, serveSite } from '../../tests/web/harness.mjs';

const here = path.dirname(new URL(import.meta.url).pathname);
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

export const startFloorServer = () => serveSite(path.join(here, 'floor'));

// Chromium and every process it starts inherit the affinity of the one launched, so the
// harness's own launch is kept and only the program it starts is a script that execs Chromium
// through taskset (the process id stays Chromium's, for puppeteer to close).
export async function launchOn(puppeteer, profile, cores = null) {
  if (!cores) return launchBrowser(puppeteer, profile);
  const real = process.env.CHROMIUM ||
    spawnSync('sh', ['-c', 'command -v chromium || command -v chromium-browser']).stdout.toString().trim();
  fs.mkdirSync(profile, { recursive: true });
  const wrapper = path.join(profile, '..', `chromium-on-${cores.replace(/\D/g, '-')}.sh`);
  fs.writeFileSync(wrapper, `#!/bin/sh\nexec taskset -c ${cores} '${real}' "$@"\n`, { mode: 0o755 });
  const saved = process.env.CHROMIUM;
  process.env.CHROMIUM = wrapper;
  try {
    return await launchBrowser(puppeteer, profile);
  } finally {
    if (saved === undefined) delete process.env.CHROMIUM;
    else process.env.CHROMIUM = saved;
  }
}

// From the uploadFile call, so that Chromium's own making of the file list counts, as it does
// for a user; to the page's signal, seen by a mutation observer rather than by polling.
export async function timedPick(page, files, selector = '#files') {
  const before = await page.evaluate(() => Number(document.body.dataset.handled ?? 0));
  const input = await page.$(selector);
  const started = performance.now();
  const settled = page.waitForFunction((until) => Number(document.body.dataset.handled ?? 0) >= until &&
    document.body.dataset.state === 'done', { polling: 'mutation', timeout: 600000 }, before + 1);
  await input.uploadFile(...files);
  await settled;
  const seconds = (performance.now() - started) / 1000;
  await input.dispose();
  return seconds;
}

// The floor page, in a new tab of browser, reading files the given way a few times, each
// checked to have read every byte: the median seconds from the uploadFile call, and from the
// page's input event.
async function floorWay(browser, origin, files, workers, runs, inflate) {
  const page = await browser.newPage();
  try {
    await page.goto(`${origin}/?workers=${workers}${inflate ? '&inflate=1' : ''}`, { waitUntil: 'load' });
    await page.waitForFunction(() => document.body.dataset.state === 'ready', { timeout: 60000 });
    const bytes = inflate ? unpackedSize(files) : files.reduce((sum, file) => sum + fs.statSync(file).size, 0);
    const times = [];
    const inPage = [];
    for (let run = 0; run < runs; ++run) {
      times.push(await timedPick(page, files));
      const { read, elapsed } = await page.evaluate(() =>
        ({ read: Number(document.body.dataset.bytes), elapsed: Number(document.body.dataset.elapsed) }));
      if (read !== bytes) throw new Error(`the floor page read ${read} bytes of ${bytes}`);
      inPage.push(elapsed / 1000);
    }
    return { seconds: median(times), fromInput: median(inPage) };
  } finally {
    await page.close();
  }
}

// What the zips' entries unpack to, as Debian's zipinfo totals them.
export function unpackedSize(zips) {
  return zips.reduce((sum, zip) => sum + Number(/([0-9]+) bytes uncompressed/.exec(spawnSync('zipinfo', ['-t', zip]).stdout.toString())[1]), 0);
}

export async function floorOf(browser, origin, files, { runs = 3, inflate = false } = {}) {
  const probe = await browser.newPage();
  const cores = await probe.evaluate(() => navigator.hardwareConcurrency);
  await probe.close();
  const ways = { 'main thread': await floorWay(browser, origin, files, 0, runs, inflate) };
  for (const workers of new Set([cores, 2])) ways[`${workers} workers`] = await floorWay(browser, origin, files, workers, runs, inflate);
  const [way, best] = Object.entries(ways).sort(([, a], [, b]) => a.seconds - b.seconds)[0];
  return { seconds: best.seconds, fromInput: best.fromInput, way, ways, cores };
}

// The page at origin, in a new tab of browser, given the same files a few times, each run
// waited for until its catalogue is ready, so that the next pick starts on a quiet page.
export async function pageOf(browser, origin, files, { runs = 3 } = {}) {
  const page = await browser.newPage();
  try {
    await page.goto(`${origin}/`, { waitUntil: 'load' });
    await page.waitForFunction(() => document.body.dataset.state === 'ready', { timeout: 60000 });
    const times = [];
    const fromPick = [];
    const catalogued = [];
    for (let run = 0; run < runs; ++run) {
      times.push(await timedPick(page, files, '#file-picker'));
      const reported = performance.now();
      await page.waitForFunction(() => document.getElementById('catalogue').dataset.ready === 'true',
        { polling: 'mutation', timeout: 600000 });
      catalogued.push((performance.now() - reported) / 1000);
      fromPick.push(await page.evaluate(() => Number(document.body.dataset.elapsed)) / 1000);
    }
    const text = await page.evaluate(() => document.getElementById('output').textContent);
    return { seconds: median(times), fromPick: median(fromPick), catalogued: median(catalogued), text };
  } finally {
    await page.close();
  }
}

// As the page's benchmark runs it: each file linked under its own name into a new folder, durk
// run there with the names in order, so that it writes its images beside them.
export function nativeOf(durk, files, cores = null, { runs = 3 } = {}) {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'durk-floor-native-'));
  try {
    const native = nativeDurk(durk, work, { digest: null, prefix: cores ? ['taskset', '-c', cores] : [] });
    const times = [];
    let text = '';
    for (let run = 0; run < runs; ++run) {
      const result = native(files);
      if (result.status !== 0) throw new Error(`durk did not run: ${result.status}`);
      times.push(result.seconds);
      text = result.text;
      spawnSync('sync'); // what it wrote settled before what is timed next, not during it
    }
    return { seconds: median(times), text };
  } finally {
    fs.rmSync(work, { recursive: true, force: true });
  }
}

// The fixture writer's 500 × 256 KiB, 3,000 × 64 KiB, 200 × 4 MiB and 32 MiB worst case; quick,
// the first few of each (5, 20 and 2), for a smoke run.
export function benchCases(fixtures, folder, quick = false) {
  const sets = quick ? ['small:5', 'tiny:20', 'many:2', 'worst'] : ['small', 'tiny', 'many', 'worst'];
  const written = spawnSync(fixtures, [folder, ...sets], { stdio: 'inherit' });
  if (written.status !== 0) throw new Error(`the fixture writer failed: ${written.error ?? written.signal ?? written.status}`);
  spawnSync('sync');
  const listed = (set) => fs.readdirSync(path.join(folder, set)).sort().map((name) => path.join(folder, set, name));
  const cases = [
    { size: '256 KiB', files: listed('small') },
    { size: '64 KiB', files: listed('tiny') },
    { size: '4 MiB', files: listed('many') },
  ].map(({ size, files }) => ({ name: `${files.length.toLocaleString('en')} × ${size}`, files }));
  return [...cases, { name: '32 MiB worst case', files: listed('worst') }];
}

// The images of a scaled set: image i is 4, 8, 16 or 32 MiB in turn, the first part of one
// 32 MiB body of bytes below 2^bits in which no two neighbours are equal (so that no padding run
// ends an intro early), with its own entry branch and an intro of 40,000 bytes in its last
// 64 KiB, whose last byte is lastByte, ended by 0xFF padding.
export function scaledImages({ seed, bits, lastByte }) {
  const MiB = 1 << 20;
  const body = Buffer.alloc(32 * MiB);
  const mask = (1 << bits) - 1;
  let state = seed;
  for (let i = 0, previous = -1; i < body.length; ++i) {
    state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
    let byte = state >>> (32 - bits);
    if (byte === previous) byte = (byte + 1) & mask;
    body[i] = previous = byte;
  }
  const sizes = [4, 8, 16, 32];
  return (i) => {
    const size = sizes[i % sizes.length] * MiB;
    const image = Buffer.from(body.subarray(0, size));
    const introAt = size - 64 * 1024 + 4 * (i % 64);
    image.writeUInt32LE((0xea000000 | ((introAt - 8) / 4)) >>> 0, 0);
    image[introAt + 39999] = lastByte;
    image.fill(0xff, introAt + 40000);
    return image;
  };
}

// The set benchmark's images, but of bytes 0 to 15, which deflate to about half, as cartridge
// images do; zipped eight at a time, each image removed once in its zip.
export async function zippedSet(count, folder) {
  fs.mkdirSync(folder, { recursive: true });
  const imageOf = scaledImages({ seed: 54321, bits: 4, lastByte: 0x20 });
  const zips = [];
  const zipOne = (i) => new Promise((resolve, reject) => {
    const name = `game${String(i).padStart(4, '0')}`;
    zips[i] = path.join(folder, `${name}.zip`);
    // zip -m removes the image only once its zip is whole
    if (fs.existsSync(zips[i]) && !fs.existsSync(path.join(folder, `${name}.gba`))) return resolve();
    fs.writeFileSync(path.join(folder, `${name}.gba`), imageOf(i));
    const zip = spawn('zip', ['-6', '-q', '-m', `${name}.zip`, `${name}.gba`], { cwd: folder });
    zip.on('exit', (status) => (status === 0 ? resolve() : reject(new Error(`zip failed for ${name}`))));
  });
  let next = 0;
  await Promise.all(Array.from({ length: 8 }, async () => {
    while (next < count) await zipOne(next++);
  }));
  return zips;
}
