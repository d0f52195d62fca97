// The page for everyone, in real headless Chromium: axe-core finds no violation with nothing
// picked, after a pick with warnings and errors and with a DAT kept and the files to look at (in
// the light and the dark scheme), and with the player open; every button is at least 24 px high on a screen 360 px wide; a Play button that
// cannot play is reached by keyboard with its reason, and does nothing when pressed; a name with
// a right-to-left override (U+202E) is isolated wherever it is shown, so that neither the rest of
// its report line nor its buttons are reordered; the folder picker gives a folder's files named
// and ordered as a dropped folder's, the report and images the native durk's for them; and
// Lighthouse's accessibility, best-practices and SEO scores are 100. Asserts no time.
//
//   node access_test.mjs --site DIR --npm DIR --durk DURK --sample DIR
//
// --npm names a folder where `npm ci` installed web/package.json's packages (puppeteer-core,
// axe-core, lighthouse). --sample is the sample folder (game.gba, game-only.gba). Chromium is
// found on PATH (chromium, chromium-browser) or in CHROMIUM.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { axeCheck, check, checkOrigin, finish, launchBrowser, nativeDurk, packagesIn, parseOptions, same, serveSite, watchedPage } from './harness.mjs';

const options = parseOptions(['site', 'npm', 'durk', 'sample']);
for (const name of ['durk', 'sample']) options[name] = path.resolve(options[name]);
const require = packagesIn(options.npm);
const puppeteer = require('puppeteer-core');
const axeSource = fs.readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');
const { default: lighthouse } = await import(pathToFileURL(require.resolve('lighthouse')).href);

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'durk-access-'));
process.on('exit', () => fs.rmSync(work, { recursive: true, force: true }));

// The files picked: the sample game (an image written), the game without its intro (a
// warning), a file of three bytes (an error), and the sample again under a name with U+202E.
const game = path.join(options.sample, 'game.gba');
const bidiName = 'evil\u202Egpj.gba';
const picked = path.join(work, 'picked');
fs.mkdirSync(picked);
const files = {
  game: path.join(picked, 'game.gba'), plain: path.join(picked, 'game-only.gba'),
  short: path.join(picked, 'short.gba'), bidi: path.join(picked, bidiName),
};
fs.copyFileSync(game, files.game);
fs.copyFileSync(path.join(options.sample, 'game-only.gba'), files.plain);
fs.writeFileSync(files.short, 'abc');
fs.copyFileSync(game, files.bidi);

// A folder to pick whole: names that a plain sort of the paths would misorder (the folder `a`
// before `a.gba`, capitals before small letters), a subfolder's subfolder and an empty folder.
const tree = path.join(work, 'tree');
const folder = path.join(tree, 'Set');
const inFolder = { 'a.gba': game, 'a/x.gba': path.join(options.sample, 'game-only.gba'), 'a/b/deep.gba': game,
  'B.gba': game, 'a-b.gba': files.short, 'z/\u202Ename.gba': game };
for (const [name, from] of Object.entries(inFolder)) {
  fs.mkdirSync(path.dirname(path.join(folder, name)), { recursive: true });
  fs.copyFileSync(from, path.join(folder, name));
}
fs.mkdirSync(path.join(folder, 'empty'));
// The order of a dropped folder, worked out here on its own: depth first, each folder's entries
// in name order by UTF-16 code unit, files and folders together.
function walk(dir, name) {
  const entries = fs.readdirSync(dir).sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
  return entries.flatMap((entry) => {
    const full = path.join(dir, entry);
    return fs.statSync(full).isDirectory() ? walk(full, `${name}/${entry}`) : [`${name}/${entry}`];
  });
}
const folderNames = walk(folder, 'Set');

// What the native durk prints for the folder's files, run in the folder above it, and the
// SHA-256 of every image it writes.
const native = nativeDurk(options.durk, work);

const browser = await launchBrowser(puppeteer, path.join(work, 'profile'), [
  // The player's core draws with WebGL, which needs Chromium's software renderer here.
  '--enable-unsafe-swiftshader',
]);

async function openPage(origin, viewport = { width: 1100, height: 900 }) {
  const watched = await watchedPage(browser);
  await watched.page.setViewport(viewport);
  await watched.page.goto(origin + '/', { waitUntil: 'load' });
  await watched.page.waitForFunction(() => document.body.dataset.state === 'ready', { timeout: 60000 });
  return watched;
}

// One pick through a picker, until its report and its catalogue are done.
async function pick(page, selector, ...paths) {
  const before = await page.evaluate(() => Number(document.body.dataset.handled ?? 0));
  await (await page.$(selector)).uploadFile(...paths);
  await page.waitForFunction((until) => Number(document.body.dataset.handled ?? 0) > until &&
    document.body.dataset.state === 'done' && document.getElementById('catalogue').dataset.ready === 'true',
  { timeout: 120000 }, before);
}


// Every button in sight (and every link or label drawn as one) with its height, at the viewport
// the page has.
const shortButtons = (page) => page.evaluate(() =>
  [...document.querySelectorAll('button, .button, [role="button"]')].filter((button) => button.checkVisibility())
    .map((button) => ({ text: button.textContent.trim().slice(0, 40), height: button.getBoundingClientRect().height }))
    .filter(({ height }) => height < 24));
async function buttonsCheck(page, what) {
  const count = await page.evaluate(() =>
    [...document.querySelectorAll('button, .button')].filter((button) => button.checkVisibility()).length);
  const short = await shortButtons(page);
  check(count > 0 && short.length === 0, `${what}: every one of the ${count} buttons in sight is at least 24 px high at 360 px`);
  for (const button of short) console.log(`      ${JSON.stringify(button)}`);
}

// The cross-origin-isolated page (without the service worker, whose first-visit reload is the
// offline test's).
const isolated = await serveSite(options.site, { isolated: true, hidden: ['/sw.js'] });
const { page, requests, errors } = await openPage(isolated.origin);
await axeCheck(page, 'the empty page', axeSource);
await page.emulateMediaFeatures([{ name: 'prefers-color-scheme', value: 'dark' }]);
await axeCheck(page, 'the empty page, dark', axeSource);
await page.emulateMediaFeatures([]);

await pick(page, '#file-picker', files.game, files.plain, files.short, files.bidi);
const kinds = await page.$$eval('#output .warn, #output .err, #output .ok', (spans) => [...new Set(spans.map((span) => span.className))].sort());
same(kinds.join(' '), 'err ok warn', 'the pick has lines of every kind: ok, warnings and errors');
// Every checksum block open, so that its contents are checked too.
await page.$$eval('#files details', (list) => list.forEach((details) => { details.open = true; }));
await axeCheck(page, 'after a pick with warnings', axeSource);
await page.emulateMediaFeatures([{ name: 'prefers-color-scheme', value: 'dark' }]);
await axeCheck(page, 'after a pick with warnings, dark', axeSource);
await page.emulateMediaFeatures([]);

// The report unfolded, so that its lines are laid out.
await page.$eval('#report details', (details) => { details.open = true; });
// Bidi: the name with U+202E in a <bdi>, isolated, in its report lines, its link, its
// checksum block and its map; the text after it in the line and the buttons after its link
// stay where they were, to its right and in their order.
const isolation = await page.evaluate((name) => {
  const isolatedIn = (element) => !!element && [...element.querySelectorAll('bdi')].some((bdi) =>
    bdi.textContent === name && getComputedStyle(bdi).unicodeBidi === 'isolate');
  const bdi = [...document.querySelectorAll('#output bdi')].find((element) => element.textContent === name);
  const after = bdi?.nextSibling;
  const range = document.createRange();
  if (after) range.selectNodeContents(after);
  const nameBox = bdi?.getBoundingClientRect();
  const afterBox = after ? range.getClientRects()[0] : null;
  const link = document.querySelector(`#files a[data-name="durk-${name}"]`);
  const item = link?.closest('p');
  const [play, original] = item ? [...item.querySelectorAll('button[data-play]')] : [];
  const box = (element) => element?.getBoundingClientRect();
  return {
    report: [...document.querySelectorAll('#output bdi')].filter((element) => element.textContent === name ||
      element.textContent === `durk-${name}`).length,
    lineAfter: !!afterBox && Math.abs(afterBox.top - nameBox.top) < 2 && afterBox.left >= nameBox.right - 1 &&
      after.textContent.startsWith("' now, please wait"),
    link: isolatedIn(link) || [...(link?.querySelectorAll('bdi') ?? [])].some((element) => element.textContent === `durk-${name}`),
    buttons: !!original && box(link).right <= box(play).left && box(play).right <= box(original).left &&
      play.textContent === 'Play' && original.textContent === 'Play the original',
    checksums: isolatedIn(document.querySelector(`#files details[data-name="${name}"] summary`)),
    map: [...document.querySelectorAll('#files figcaption')].some(isolatedIn),
  };
}, bidiName);
check(isolation.report === 2 && isolation.lineAfter,
  `bidi: the name with U+202E and its output's isolated in the report (${isolation.report}), the rest of its line after it`);
check(isolation.link && isolation.buttons, 'bidi: its link isolated, Play and Play the original after it, in order');
check(isolation.checksums && isolation.map, 'bidi: its checksum block and its map isolated');

// A phone's screen, 360 px wide.
await page.setViewport({ width: 360, height: 740 });
await buttonsCheck(page, 'after a pick');

// A DAT kept and the files to look at: the DATs kept, the summary, the table and its filters.
{
  const setDat = path.join(work, 'access.dat');
  fs.writeFileSync(setDat, '<?xml version="1.0"?>\n<datafile><header><name>Access set</name><version>1</version></header>' +
    '<game name="Lost (World)"><rom name="lost.gba" size="4" crc="01234567"/></game></datafile>\n');
  await page.setViewport({ width: 1100, height: 900 });
  await pick(page, '#file-picker', setDat, files.game, files.bidi);
  await page.waitForFunction(() => document.getElementById('set-problems').dataset.ready === 'true');
  same(await page.evaluate(() => [...document.querySelectorAll('#set-problems tr[data-status]')].map((row) => row.dataset.status)),
    ['unknown', 'unknown', 'duplicate', 'missing'], 'with a DAT: the files to look at are shown');
  await axeCheck(page, 'with a DAT kept and the files to look at', axeSource);
  await page.emulateMediaFeatures([{ name: 'prefers-color-scheme', value: 'dark' }]);
  await axeCheck(page, 'with a DAT kept and the files to look at, dark', axeSource);
  await page.emulateMediaFeatures([]);
  await page.setViewport({ width: 360, height: 740 });
  await buttonsCheck(page, 'with a DAT kept and the files to look at');
  await page.evaluate(() => document.getElementById('dat-forget').click());
}

// The player open, on the image of the name with U+202E: its title isolates the name.
await page.setViewport({ width: 1100, height: 900 });
await page.$eval(`button[data-play="durk-${bidiName}"]`, (button) => button.click());
await page.waitForFunction((name) => {
  const player = document.getElementById('player');
  return player?.dataset.playing === name && Number(player.dataset.frames) >= 30;
}, { timeout: 60000 }, `durk-${bidiName}`);
check(await page.$eval('#player-heading', (heading, name) => {
  const bdi = heading.querySelector('bdi');
  return heading.textContent === `Playing ${name}` && bdi?.textContent === name && getComputedStyle(bdi).unicodeBidi === 'isolate';
}, `durk-${bidiName}`), 'bidi: the player\'s title isolates the name');
await axeCheck(page, 'with the player open', axeSource);
await page.setViewport({ width: 360, height: 740 });
await buttonsCheck(page, 'with the player open');
await page.setViewport({ width: 1100, height: 900 });

// The folder picker: the folder's files named and ordered as the same folder dropped, the
// report and the images the native durk's, run in the folder above it.
await pick(page, '#folder', folder);
const folderShown = await page.evaluate(async () => {
  const hex = (buffer) => [...new Uint8Array(buffer)].map((b) => b.toString(16).padStart(2, '0')).join('');
  const images = {};
  for (const link of document.querySelectorAll('#files a[download]'))
    images[link.dataset.name] = hex(await crypto.subtle.digest('SHA-256', await (await fetch(link.href)).arrayBuffer()));
  return { text: document.getElementById('output').textContent, images };
});
const folderNative = native(folderNames.map((name) => ({ path: path.join(tree, name), name })));
same(folderShown.text, folderNative.text, `the folder picker: the report is the console's for ${folderNames.join(', ')}`);
same(folderShown.images, folderNative.images, 'the folder picker: the images are durk\'s, under their full names');
checkOrigin(requests, isolated.origin);
// The service worker is not served here: its registration fails, and that is all.
const otherErrors = errors.filter((error) => !/sw\.js|404/.test(error));
check(otherErrors.length === 0, 'the page reports no error beyond the missing service worker');
for (const error of otherErrors) console.log(`      ${error}`);
await page.close();

// Without cross-origin isolation: the Play buttons cannot play. By keyboard, Tab reaches the
// first, whose name and description give the reason; Enter and Space do nothing.
const plain = await serveSite(options.site, { hidden: ['/sw.js'] });
const notIsolated = await openPage(plain.origin);
const other = notIsolated.page;
await pick(other, '#file-picker', files.game);
let reached = null;
for (let step = 0; step < 40 && reached === null; ++step) {
  await other.keyboard.press('Tab');
  reached = await other.evaluate(() => (document.activeElement?.matches('button[data-play]') ? document.activeElement.dataset.play : null));
}
const cdp = await other.createCDPSession();
const focused = await cdp.send('Accessibility.queryAXTree', {
  backendNodeId: (await cdp.send('DOM.describeNode', { objectId: (await cdp.send('Runtime.evaluate', { expression: 'document.activeElement' })).result.objectId })).node.backendNodeId,
});
const node = focused.nodes[0];
const property = (name) => node?.properties?.find((entry) => entry.name === name)?.value.value;
check(reached === 'durk-game.gba' && node?.role.value === 'button' && property('disabled') === true &&
  /not cross-origin isolated/.test(node?.name.value) && /cross-origin-isolated page/.test(node?.description?.value ?? ''),
`a Play button that cannot play is reached by Tab, disabled, with its reason (${JSON.stringify(node?.name.value)})`);
await other.keyboard.press('Enter');
await other.keyboard.press('Space');
await new Promise((resolve) => setTimeout(resolve, 500));
check(await other.$('#player') === null && !plain.served.some(({ name }) => name.startsWith('/player/core/') || name.startsWith('/player/player.')),
  'Enter and Space on it do nothing: no player, nothing of it fetched');
await axeCheck(other, 'a pick in a page that is not isolated', axeSource);
await other.setViewport({ width: 360, height: 740 });
await buttonsCheck(other, 'a pick in a page that is not isolated');
await other.close();

// Lighthouse, in the same Chromium, on the site as a static host serves it (with its service
// worker).
const deployed = await serveSite(options.site);
const port = Number(new URL(browser.wsEndpoint()).port);
const categories = ['accessibility', 'best-practices', 'seo'];
const run = await lighthouse(deployed.origin + '/', { port, output: 'json', logLevel: 'error' },
  { extends: 'lighthouse:default', settings: { onlyCategories: categories } });
const scores = Object.fromEntries(categories.map((id) => [id, Math.round((run?.lhr.categories[id]?.score ?? 0) * 100)]));
check(categories.every((id) => scores[id] === 100), `Lighthouse scores 100 in each (${JSON.stringify(scores)})`);
for (const id of categories) {
  for (const { id: audit } of run?.lhr.categories[id]?.auditRefs ?? []) {
    const result = run.lhr.audits[audit];
    if (result.score !== null && result.score < 1 && result.scoreDisplayMode !== 'informative' &&
        result.scoreDisplayMode !== 'notApplicable') console.log(`      ${id}: ${audit}: ${result.title}`);
  }
}
console.log(`bench: Lighthouse ${run?.lhr.lighthouseVersion}: ${JSON.stringify(scores)}`);

await browser.close();
await Promise.all([isolated.close(), plain.close(), deployed.close()]);
finish('access_test');
