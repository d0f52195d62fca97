// What the browser tests share: their command line, the tally of checks, the site served from
// 127.0.0.1 only, and headless Chromium launched for it.
import { execFileSync, spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';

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
// Ends the test: its last line, and its exit status.
export function finish(name) {
  console.log(failures === 0 ? `${name}: all checks passed` : `${name}: ${failures} checks failed`);
  process.exit(failures === 0 ? 0 : 1);
}

// A scratch folder of the test's own, gone when it ends, holding the images that the fixture
// writer (tests/web/web_fixtures.cpp) makes with the native end-to-end tests' table; folder(part)
// lists one of its folders (table, many, small, worst) in name order.
export function fixtureImages(writer, prefix) {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  process.on('exit', () => fs.rmSync(work, { recursive: true, force: true }));
  const fixtures = path.join(work, 'fixtures');
  execFileSync(writer, [fixtures]);
  const folder = (part) =>
    fs.readdirSync(path.join(fixtures, part)).sort().map((name) => path.join(fixtures, part, name));
  return { work, folder };
}

export const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');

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
// test's own server.
export function launchBrowser(puppeteer, profile, extraArgs = []) {
  return puppeteer.launch({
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
