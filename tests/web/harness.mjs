// What the browser tests share: their command line, the tally of checks (and node:test cases made
// of them), their fixtures, the native durk they are held against, the zips they pick, the site
// served from 127.0.0.1 only, and headless Chromium launched for it.
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import zlib from 'node:zlib';

// --name value pairs; every name in required must be given.
export function parseOptions(required) {
  const options = {};
  for (let i = 2; i < process.argv.length; i += 2) options[process.argv[i].slice(2)] = process.argv[i + 1];
  for (const name of required) if (!options[name]) throw new Error(`--${name} is missing`);
  return options;
}

// The packages that `npm ci` installed from web/package.json into the folder npm.
export const packagesIn = (npm) => createRequire(path.join(path.resolve(npm), 'package.json'));

// Every check prints one line; the test's status is the number that failed.
let failures = 0;
export function check(condition, what) {
  console.log(`${condition ? 'ok  ' : 'FAIL'}  ${what}`);
  if (!condition) failures += 1;
}
// Whole values compared: strings as they stand, anything else as JSON; a difference is shown
// where it begins.
export function same(actual, expected, what) {
  const text = (value) => (typeof value === 'string' ? value : JSON.stringify(value));
  const [a, e] = [text(actual), text(expected)];
  check(a === e, what);
  if (a !== e) {
    const at = [...a].findIndex((c, i) => c !== e[i]);
    const from = Math.max(0, at - 20);
    console.log(`      differ at ${at}: got ${JSON.stringify(a.slice(from, at + 100))}`);
    console.log(`      expected ${JSON.stringify(e.slice(from, at + 100))}`);
  }
}
// How many checks have failed so far.
export const failedChecks = () => failures;
// A node:test case made of checks: they print as everywhere, and the case fails when one of them
// failed or it threw; the cases after it run all the same.
export function checkedTest(name, body) {
  test(name, async () => {
    const before = failures;
    await body();
    assert.equal(failures - before, 0, `${failures - before} of its checks failed`);
  });
}
// Ends the test: its last line, and its exit status.
export function finish(name) {
  console.log(failures === 0 ? `${name}: all checks passed` : `${name}: ${failures} checks failed`);
  process.exit(failures === 0 ? 0 : 1);
}

// A scratch folder of the test's own, gone when it ends, holding the images that the fixture
// writer (tests/web/web_fixtures.cpp) makes with the native end-to-end tests' table: only the
// sets the test names, each as the writer takes it ('table', or 'many:12' for the first 12 of
// many). folder(set) lists one of them in name order.
export function fixtureImages(writer, prefix, sets) {
  if (!sets?.length) throw new Error('fixtureImages: name the sets the test picks');
  const work = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  process.on('exit', () => fs.rmSync(work, { recursive: true, force: true }));
  const fixtures = path.join(work, 'fixtures');
  execFileSync(writer, [fixtures, ...sets]);
  const folder = (set) =>
    fs.readdirSync(path.join(fixtures, set)).sort().map((name) => path.join(fixtures, set, name));
  return { work, folder };
}

export const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');
const sha256OfFile = (file) => sha256(fs.readFileSync(file));
// A link where the file system has them: 200 images of 4 MiB need not be there twice.
function linkOrCopy(file, target) {
  try {
    fs.linkSync(file, target);
  } catch {
    fs.copyFileSync(file, target);
  }
}

// The native durk, run the way the page's results are held against it: native(files) runs durk
// on files, in this order, in a new folder under work that holds each file under its name,
// folders and all (with durk-FOLDER made for each, so that its images can be written), and
// removes the folder after. A file is a path (named by its last part), { path, name } (path
// null: not there) or { name, bytes }. It returns durk's text, status and wall time in seconds,
// and images: each image written, by its output name, as digest(its path) gives it (by default
// the SHA-256 of its bytes; digest null reads none).
export function nativeDurk(durk, work, { digest = sha256OfFile, prefix = [] } = {}) {
  const program = path.resolve(durk); // run from the folder of the files
  return (files) => {
    const dir = fs.mkdtempSync(path.join(work, 'native-'));
    try {
      const entries = files.map((file) => (typeof file === 'string' ? { path: file, name: path.basename(file) } : file));
      for (const { path: file, name, bytes } of entries) {
        const target = path.join(dir, name);
        fs.mkdirSync(path.dirname(target), { recursive: true });
        fs.mkdirSync(path.join(dir, path.dirname('durk-' + name)), { recursive: true });
        if (bytes !== undefined) fs.writeFileSync(target, bytes);
        else if (file !== null) linkOrCopy(file, target);
      }
      const names = entries.map((entry) => entry.name);
      const [command, args] = prefix.length ? [prefix[0], [...prefix.slice(1), program, ...names]] : [program, names];
      const started = process.hrtime.bigint();
      const run = spawnSync(command, args, { cwd: dir, maxBuffer: 1 << 30 });
      const seconds = Number(process.hrtime.bigint() - started) / 1e9;
      if (run.error) throw run.error;
      const images = {};
      for (const name of digest ? names : []) {
        const image = path.join(dir, 'durk-' + name);
        if (fs.existsSync(image) && fs.statSync(image).isFile()) images['durk-' + name] = digest(image);
      }
      return { text: run.stdout.toString('utf8'), status: run.status, seconds, images };
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
  };
}

// Zips made here field by field, so that a test can have any zip it needs, odd ones too.
// files: each entry's name (UTF-8, flagged so; a folder's ends in '/') and its contents: bytes
// (a zip made here for a zip inside), or for more bytes than a test would hold at once
// { size, crc, chunks }, stored, chunks() yielding them in turn, or { deflated, size, crc },
// already deflated. Options: store, every entry stored (else deflated, as zlib's level 6); claims,
// sizes by name that the central directory says those entries have instead of their own (2^32 or
// more in a Zip64 field, as Debian's zip -fz writes it). zipParts yields the zip in pieces, zip
// is them in one Buffer.
const zipSignature = { local: 0x04034b50, central: 0x02014b50, end: 0x06054b50 };
function zipHeader(kind, { name, method, crc, compressed, size, extra = Buffer.alloc(0), offset = 0 }) {
  const raw = Buffer.from(name);
  const central = kind === 'central';
  const bytes = Buffer.alloc(central ? 46 : 30);
  const at = central ? 2 : 0; // the central one has the version it was made by first
  bytes.writeUInt32LE(zipSignature[kind], 0);
  if (central) bytes.writeUInt16LE((3 << 8) | 20, 4); // by Unix
  bytes.writeUInt16LE(20, 4 + at); // the version needed
  bytes.writeUInt16LE(0x800, 6 + at); // names in UTF-8
  bytes.writeUInt16LE(method, 8 + at);
  bytes.writeUInt16LE(0x21, 12 + at); // 1 January 1980
  bytes.writeUInt32LE(crc, 14 + at);
  bytes.writeUInt32LE(compressed, 18 + at);
  bytes.writeUInt32LE(size, 22 + at);
  bytes.writeUInt16LE(raw.length, 26 + at);
  bytes.writeUInt16LE(extra.length, 28 + at);
  if (central) bytes.writeUInt32LE(offset, 42);
  return Buffer.concat([bytes, raw, extra]);
}
export function* zipParts(files, { store = false, claims = {} } = {}) {
  const entries = [];
  let offset = 0;
  for (const [name, contents] of Object.entries(files)) {
    let entry;
    let chunks;
    if (contents.chunks) {
      entry = { name, method: 0, crc: contents.crc, compressed: contents.size, size: contents.size };
      chunks = contents.chunks();
    } else if (contents.deflated) {
      entry = { name, method: 8, crc: contents.crc, compressed: contents.deflated.length, size: contents.size };
      chunks = [contents.deflated];
    } else {
      const bytes = Buffer.from(contents.buffer, contents.byteOffset, contents.byteLength);
      const stored = store || name.endsWith('/');
      const data = stored ? bytes : zlib.deflateRawSync(bytes, { level: 6 });
      entry = { name, method: stored ? 0 : 8, crc: zlib.crc32(bytes), compressed: data.length, size: bytes.length };
      chunks = [data];
    }
    entry.offset = offset;
    const local = zipHeader('local', entry);
    yield local;
    offset += local.length;
    for (const chunk of chunks) {
      yield chunk;
      offset += chunk.length;
    }
    entries.push(entry);
  }
  const central = Buffer.concat(entries.map((entry) => {
    const claim = claims[entry.name];
    if (claim === undefined) return zipHeader('central', entry);
    if (claim < 2 ** 32) return zipHeader('central', { ...entry, size: claim });
    const extra = Buffer.alloc(12);
    extra.writeUInt16LE(0x0001, 0);
    extra.writeUInt16LE(8, 2);
    extra.writeBigUInt64LE(BigInt(claim), 4);
    return zipHeader('central', { ...entry, size: 0xffffffff, extra });
  }));
  const end = Buffer.alloc(22);
  end.writeUInt32LE(zipSignature.end, 0);
  end.writeUInt16LE(entries.length, 8);
  end.writeUInt16LE(entries.length, 10);
  end.writeUInt32LE(central.length, 12);
  end.writeUInt32LE(offset, 16);
  yield central;
  yield end;
}
export const zip = (files, options) => Buffer.concat([...zipParts(files, options)]);


const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css',
  '.wasm': 'application/wasm', '.png': 'image/png', '.svg': 'image/svg+xml',
  '.webmanifest': 'application/manifest+json', '.txt': 'text/plain' };

// The site's folder, served from 127.0.0.1 at port (0: any free one): with the headers that make
// a page cross-origin isolated when isolated, and answering 404 for the paths in hidden. Every
// request served is kept in served, with its path and size.
export async function serveSite(site, { isolated = false, hidden = [], port = 0 } = {}) {
  const root = path.resolve(site);
  const served = [];
  const server = http.createServer((request, response) => {
    const name = decodeURIComponent(new URL(request.url, 'http://x').pathname);
    const file = path.join(root, name);
    const target = file.endsWith(path.sep) ? path.join(file, 'index.html') : file;
    if (!target.startsWith(root) || !fs.existsSync(target) || fs.statSync(target).isDirectory() ||
        hidden.includes(name)) {
      response.writeHead(404).end();
      return;
    }
    served.push({ url: request.url, name, bytes: fs.statSync(target).size });
    const headers = { 'Content-Type': types[path.extname(target)] ?? 'application/octet-stream' };
    if (isolated) {
      headers['Cross-Origin-Opener-Policy'] = 'same-origin';
      headers['Cross-Origin-Embedder-Policy'] = 'require-corp';
    }
    response.writeHead(200, headers);
    fs.createReadStream(target).pipe(response);
  });
  await new Promise((resolve) => server.listen(port, '127.0.0.1', resolve));
  const address = server.address().port;
  // Closed for good: no connection kept alive answers any more.
  const close = () => new Promise((resolve) => {
    server.close(resolve);
    server.closeAllConnections();
  });
  return { served, port: address, origin: `http://127.0.0.1:${address}`, close };
}

function chromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const name of ['chromium', 'chromium-browser']) {
    const found = spawnSync('sh', ['-c', `command -v ${name}`]).stdout.toString().trim();
    if (found) return found;
  }
  throw new Error('no chromium on PATH: install chromium or set CHROMIUM');
}

// Headless Chromium with a new profile in the folder profile, kept off every network but the
// test's own server. What the page downloads goes into the profile's folder, which the test
// removes, never into the user's Downloads.
export async function launchBrowser(puppeteer, profile, extraArgs = []) {
  const browser = await puppeteer.launch({
    executablePath: chromium(),
    headless: true,
    userDataDir: profile,
    args: [
      '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--disable-default-apps', ...extraArgs,
      // Chromium's sandbox does not start for root; users run it as themselves.
      ...(process.getuid?.() === 0 ? ['--no-sandbox'] : []),
    ],
  });
  const session = await browser.target().createCDPSession();
  await session.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: path.join(profile, 'downloads') });
  return browser;
}

// A new page of browser that keeps every request it makes and every error it reports.
export async function watchedPage(browser) {
  const page = await browser.newPage();
  const requests = [];
  const errors = [];
  page.on('request', (request) => requests.push(request.url()));
  page.on('pageerror', (error) => errors.push(String(error)));
  page.on('console', (message) => {
    if (message.type() === 'error') errors.push(message.text());
  });
  return { page, requests, errors };
}

// Nothing but the site's own address, its blobs and data was asked.
export function checkOrigin(requests, origin) {
  const foreign = requests.filter((url) => !url.startsWith(origin + '/') && !url.startsWith('blob:') && !url.startsWith('data:'));
  check(foreign.length === 0, `no request leaves ${origin} (${requests.length} requests)`);
  for (const url of foreign) console.log(`      ${url}`);
}

// RFC 4180, as a spreadsheet program reads it.
export function csvRows(text) {
  const found = [];
  let row = [];
  let field = '';
  for (let i = 0, quoted = false; i < text.length; ++i) {
    const c = text[i];
    if (quoted) {
      if (c === '"' && text[i + 1] === '"') field += '"', ++i;
      else if (c === '"') quoted = false;
      else field += c;
    } else if (c === '"') quoted = true;
    else if (c === ',') row.push(field), (field = '');
    else if (c === '\r' && text[i + 1] === '\n') row.push(field), found.push(row), (row = []), (field = ''), ++i;
    else field += c;
  }
  return found;
}

// What the page shows once a pick's catalogue is ready: the report, the summary, every image's
// SHA-256 by its name, the catalogue, and each file's checksums by its name.
export const shownResults = (page) => page.evaluate(async () => {
  const hex = (buffer) => [...new Uint8Array(buffer)].map((b) => b.toString(16).padStart(2, '0')).join('');
  const images = {};
  for (const link of document.querySelectorAll('#files a[download]'))
    images[link.dataset.name] = hex(await crypto.subtle.digest('SHA-256', await (await fetch(link.href)).arrayBuffer()));
  const catalogue = await (await fetch(document.getElementById('catalogue').href)).text();
  const lists = Object.fromEntries([...document.querySelectorAll('#files details')].map((details) =>
    [details.dataset.name, [...details.querySelectorAll('dd')].map((value) => value.textContent)]));
  return { text: document.getElementById('output').textContent, summary: document.getElementById('summary').textContent,
    images, catalogue, lists };
});

// The page's extractor workers.
export const extractors = (page) => page.workers().filter((worker) => worker.url().endsWith('/workers/extractor.js'));

// Holds back the answer that names the image output in whichever extractor gives it; the
// worker that holds it then has self.release(), which lets the answer go.
export async function holdAnswer(page, output) {
  await Promise.all(extractors(page).map((worker) => worker.evaluate((name) => {
    const post = self.postMessage;
    self.postMessage = (message, transfer) => {
      if (message.value?.outputName !== name) return post.call(self, message, transfer);
      self.postMessage = post;
      self.release = () => post.call(self, message, transfer);
      return undefined;
    };
  }, output)));
}

// The extractor that holds an answer back, once one does.
export async function answerHolder(page) {
  for (;;) {
    for (const worker of extractors(page))
      if (await worker.evaluate(() => typeof self.release === 'function')) return worker;
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
}

// axe-core (its source given, since the page's own policy refuses scripts from anywhere but the
// site) over the whole document: no violation, and some rules passed.
export async function axeCheck(page, what, axeSource) {
  if (!(await page.evaluate(() => typeof globalThis.axe === 'object'))) await page.evaluate(axeSource);
  const { violations, passes } = await page.evaluate(async () => {
    const results = await globalThis.axe.run(document, { resultTypes: ['violations'] });
    return { violations: results.violations.map(({ id, nodes }) =>
      ({ id, nodes: nodes.map((node) => `${node.target.join(' ')}: ${node.failureSummary}`) })),
    passes: results.passes.length };
  });
  check(violations.length === 0 && passes > 0, `${what}: axe-core finds no violation (${passes} rules passed)`);
  for (const { id, nodes } of violations) for (const node of nodes) console.log(`      ${id}: ${node}`);
}
