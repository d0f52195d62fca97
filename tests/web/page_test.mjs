// The page in real headless Chromium, driven through its own file picker: for every pick, the
// page's text and every image it offers must be byte for byte what the native durk prints and
// writes for the same files in the same order. Also a drop, the zip, a check that no request
// leaves 127.0.0.1, the screenshot for the README and the 32 MiB benchmark against native durk.
//
//   node page_test.mjs --site DIR --npm DIR --durk DURK --fixtures WEB_FIXTURES [--screenshot PNG]
//
// --npm names a folder where `npm ci` installed web/package.json's packages (puppeteer-core,
// fflate). Chromium is found on PATH (chromium, chromium-browser) or in CHROMIUM.
import { execFileSync, spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';

const options = {};
for (let i = 2; i < process.argv.length; i += 2) options[process.argv[i].slice(2)] = process.argv[i + 1];
for (const name of ['site', 'npm', 'durk', 'fixtures'])
  if (!options[name]) throw new Error(`--${name} is missing`);
const require = createRequire(path.join(path.resolve(options.npm), 'package.json'));
const puppeteer = require('puppeteer-core');
const { unzipSync } = require('fflate');

let failures = 0;
function check(condition, what) {
  if (condition) {
    console.log(`ok    ${what}`);
  } else {
    failures += 1;
    console.log(`FAIL  ${what}`);
  }
}
function same(actual, expected, what) {
  const equal = actual === expected;
  check(equal, what);
  if (!equal) {
    const at = [...actual].findIndex((c, i) => c !== expected[i]);
    console.log(`      differ at ${at}: page ${JSON.stringify(actual.slice(at, at + 80))}`);
    console.log(`      native ${JSON.stringify(expected.slice(at, at + 80))}`);
  }
}
const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');

// The images, made by the same table that the native end-to-end tests use.
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'durk-web-'));
process.on('exit', () => fs.rmSync(work, { recursive: true, force: true }));
const fixtures = path.join(work, 'fixtures');
execFileSync(options.fixtures, [fixtures]);
const folder = (part) =>
  fs.readdirSync(path.join(fixtures, part)).sort().map((name) => path.join(fixtures, part, name));

// What the native durk prints and writes for these files, in this order, in a folder of its own.
function native(files) {
  const dir = fs.mkdtempSync(path.join(work, 'native-'));
  // Links where the file system has them: 200 images of 4 MiB need not be there twice.
  for (const file of files) {
    const target = path.join(dir, path.basename(file));
    try {
      fs.linkSync(file, target);
    } catch {
      fs.copyFileSync(file, target);
    }
  }
  const names = files.map((file) => path.basename(file));
  const started = process.hrtime.bigint();
  const run = spawnSync(options.durk, names, { cwd: dir, maxBuffer: 1 << 30 });
  const seconds = Number(process.hrtime.bigint() - started) / 1e9;
  const images = {};
  for (const name of names) {
    const image = path.join(dir, 'durk-' + name);
    if (fs.existsSync(image)) images['durk-' + name] = sha256(fs.readFileSync(image));
  }
  fs.rmSync(dir, { recursive: true, force: true });
  return { text: run.stdout.toString('utf8'), images, seconds };
}

// The site, served from 127.0.0.1 only; every request is kept.
const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css',
  '.wasm': 'application/wasm', '.png': 'image/png' };
const served = [];
const site = path.resolve(options.site);
const server = http.createServer((request, response) => {
  served.push(request.url);
  const file = path.join(site, decodeURIComponent(new URL(request.url, 'http://x').pathname));
  const target = file.endsWith(path.sep) ? path.join(file, 'index.html') : file;
  if (!target.startsWith(site) || !fs.existsSync(target) || fs.statSync(target).isDirectory()) {
    response.writeHead(404).end();
    return;
  }
  response.writeHead(200, { 'Content-Type': types[path.extname(target)] ?? 'application/octet-stream' });
  fs.createReadStream(target).pipe(response);
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const origin = `http://127.0.0.1:${server.address().port}`;

function chromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const name of ['chromium', 'chromium-browser']) {
    const found = spawnSync('sh', ['-c', `command -v ${name}`]).stdout.toString().trim();
    if (found) return found;
  }
  throw new Error('no chromium on PATH: install chromium or set CHROMIUM');
}
const browser = await puppeteer.launch({
  executablePath: chromium(),
  headless: true,
  userDataDir: path.join(work, 'profile'),
  args: [
    '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--disable-default-apps',
    // Chromium's sandbox does not start for root; users run it as themselves.
    ...(process.getuid?.() === 0 ? ['--no-sandbox'] : []),
  ],
});
const requests = [];
const page = await browser.newPage();
page.on('request', (request) => requests.push(request.url()));
const pageErrors = [];
page.on('pageerror', (error) => pageErrors.push(String(error)));
page.on('console', (message) => {
  if (message.type() === 'error') pageErrors.push(message.text());
});
await page.setViewport({ width: 1100, height: 900 });
await page.goto(origin + '/', { waitUntil: 'load' });
await page.waitForFunction(() => document.body.dataset.state === 'ready', { timeout: 60000 });
// By keyboard: the picker is the first stop of the tab order.
await page.keyboard.press('Tab');
check(await page.evaluate(() => document.activeElement?.id === 'files'), 'Tab reaches the picker first');

// What the page shows and offers after one pick or drop: the report's text, and every offered
// image's name and hash, read back from its blob URL.
async function shown() {
  return page.evaluate(async () => {
    const hex = (buffer) => [...new Uint8Array(buffer)].map((b) => b.toString(16).padStart(2, '0')).join('');
    const images = {};
    for (const link of document.querySelectorAll('#downloads a[download]')) {
      const data = await (await fetch(link.href)).arrayBuffer();
      images[link.download] = hex(await crypto.subtle.digest('SHA-256', data));
    }
    return { text: document.getElementById('output').textContent, images,
      elapsed: Number(document.body.dataset.elapsed) };
  });
}

async function pick(files) {
  await page.evaluate(() => { document.body.dataset.state = 'picking'; });
  const input = await page.$('#files');
  await input.uploadFile(...files);
  await page.waitForFunction(() => document.body.dataset.state === 'done', { timeout: 600000 });
  return shown();
}

function compare(what, files, got) {
  const want = native(files);
  same(got.text, want.text, `${what}: the page's text is the console's`);
  same(JSON.stringify(got.images), JSON.stringify(want.images), `${what}: the offered images are durk's`);
  return want;
}

// A table of images in one pick: every result a pick can give.
const table = folder('table');
const tableShown = await pick(table);
compare(`${table.length} images of the table`, table, tableShown);
check(Object.keys(tableShown.images).length > 5, 'the table gives images to download');

// The zip of all of them, made when asked for.
await page.click('#zip');
await page.waitForFunction(() => document.getElementById('zip').dataset.ready === 'true', { timeout: 120000 });
const zip = await page.evaluate(async () => {
  const link = document.getElementById('zip');
  const data = new Uint8Array(await (await fetch(link.href)).arrayBuffer());
  let text = '';
  for (let i = 0; i < data.length; i += 8192) text += String.fromCharCode(...data.subarray(i, i + 8192));
  return { name: link.download, data: btoa(text) };
});
const entries = unzipSync(new Uint8Array(Buffer.from(zip.data, 'base64')));
const zipped = Object.fromEntries(Object.entries(entries).map(([name, bytes]) => [name, sha256(bytes)]));
same(JSON.stringify(zipped), JSON.stringify(tableShown.images), 'the zip holds every offered image');
check(zip.name === 'durk-images.zip', 'the zip has a name');

// A drop of two files, the second the sample cartridge.
const dropped = [table[0], path.resolve(path.dirname(options.durk), 'sample', 'game.gba')];
const sample = path.join(work, 'game.gba');
fs.copyFileSync(dropped[1], sample);
dropped[1] = sample;
await page.evaluate(() => { document.body.dataset.state = 'picking'; });
await page.evaluate((files) => {
  const transfer = new DataTransfer();
  for (const { name, data } of files)
    transfer.items.add(new File([Uint8Array.from(atob(data), (c) => c.charCodeAt(0))], name));
  document.dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
}, dropped.map((file) => ({ name: path.basename(file), data: fs.readFileSync(file).toString('base64') })));
await page.waitForFunction(() => document.body.dataset.state === 'done', { timeout: 60000 });
compare('a drop of two files', dropped, await shown());
if (options.screenshot) {
  await page.screenshot({ path: options.screenshot, fullPage: true });
  console.log(`      screenshot: ${options.screenshot}`);
}
// On a phone's screen the page does not scroll sideways; only the report may, inside its box.
// (A viewport that claims to be a phone would reload the page, and empty it.)
await page.setViewport({ width: 360, height: 740 });
check(await page.evaluate(() => document.getElementById('output').textContent.length > 0 &&
  document.documentElement.scrollWidth <= window.innerWidth),
  'a phone-sized screen shows the report without sideways scrolling');
await page.setViewport({ width: 1100, height: 900 });

// 200 images of 4 MiB in one pick: one at a time in memory.
const many = folder('many');
compare(`${many.length} images of 4 MiB in one pick`, many, await pick(many));

// The 32 MiB worst case, timed in the page against the native durk, alternately.
const worst = folder('worst');
const pageTimes = [];
const nativeTimes = [];
for (let run = 0; run < 5; ++run) {
  const got = await pick(worst);
  if (run === 0) compare('the 32 MiB worst case', worst, got);
  pageTimes.push(got.elapsed / 1000);
  nativeTimes.push(native(worst).seconds);
}
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const ratio = median(pageTimes) / median(nativeTimes);
console.log(`bench: 32 MiB worst case: page ${median(pageTimes).toFixed(4)} s, native ` +
  `${median(nativeTimes).toFixed(4)} s, ratio ${ratio.toFixed(2)} (goal: at most 2.5)`);

// Nothing but the site's own address was asked.
const foreign = requests.filter((url) => !url.startsWith(origin + '/') && !url.startsWith('blob:') && !url.startsWith('data:'));
check(foreign.length === 0, `no request leaves ${origin} (${requests.length} requests)`);
for (const url of foreign) console.log(`      ${url}`);
check(pageErrors.length === 0, 'the page reports no error');
for (const error of pageErrors) console.log(`      ${error}`);

await browser.close();
server.close();
console.log(failures === 0 ? 'page_test: all checks passed' : `page_test: ${failures} checks failed`);
process.exit(failures === 0 ? 0 : 1);
