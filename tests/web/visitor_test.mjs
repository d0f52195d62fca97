// The page as a first-time visitor meets it, in real headless Chromium, on a desktop (1280 px)
// and on a phone (360 px, touch): its first line says what DURK does and the console's banner
// does not lead the page; Stop is shown only during a pick, each catalogue only once its file is
// there (before, disabled with its reason in its text), the set's controls only with a DAT
// (without one, the one line that says what a DAT gives); "Try the sample cartridge" picks the
// project's sample exactly as the picker picks game.gba (the report the native durk's, byte for
// byte, and everything else shown the same); one main action; the player a modal dialog in the
// upper half of the window, wherever the page was scrolled to, closed by Esc and by Close with
// the focus back on its Play button; on the phone nothing wider than the screen, no word of a
// heading, caption or button broken across lines, targets of 44 px, the picker buttons apart,
// no drop hint and no keyboard legend; axe-core finds no violation in any of these states. Also the zip: a double click
// starts one zip worker, and a zip worker that cannot be loaded gives its reason.
//
//   node visitor_test.mjs --site DIR --npm DIR --durk DURK --sample DIR
//
// --npm names a folder where `npm ci` installed web/package.json's packages (puppeteer-core,
// axe-core). --sample is the sample folder (game.gba). Asserts no time.
import { spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';
import { axeCheck, check, checkOrigin, finish, launchBrowser, packagesIn, parseOptions, same, serveSite, sha256, watchedPage } from './harness.mjs';
import { zipperCount } from '../../web/app/zip-all.js';

const options = parseOptions(['site', 'npm', 'durk', 'sample']);
for (const name of ['durk', 'sample']) options[name] = path.resolve(options[name]);
const require = packagesIn(options.npm);
const puppeteer = require('puppeteer-core');
const axeSource = fs.readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'durk-visitor-'));
process.on('exit', () => fs.rmSync(work, { recursive: true, force: true }));
const sample = path.join(work, 'game.gba');
fs.copyFileSync(path.join(options.sample, 'game.gba'), sample);
check(fs.readFileSync(sample).equals(fs.readFileSync(path.join(options.site, 'sample', 'game.gba'))),
  'the site serves the sample cartridge of the sources');

// What the native durk prints and writes for game.gba, run where it lies.
const run = spawnSync(options.durk, ['game.gba'], { cwd: work });
const nativeText = run.stdout.toString('utf8');
const nativeImage = sha256(fs.readFileSync(path.join(work, 'durk-game.gba')));
const sums = (bytes) => [zlib.crc32(bytes).toString(16).padStart(8, '0'), createHash('md5').update(bytes).digest('hex'),
  createHash('sha1').update(bytes).digest('hex')];

// A DAT that knows the sample (verified) and a game that is not picked (missing).
const [crc, md5, sha1] = sums(fs.readFileSync(sample));
const dat = path.join(work, 'set.dat');
fs.writeFileSync(dat, '<?xml version="1.0"?>\n<datafile>\n\t<header><name>Sample set</name></header>\n' +
  `\t<game name="Sample"><rom name="game.gba" size="262144" crc="${crc}" md5="${md5}" sha1="${sha1}"/></game>\n` +
  '\t<game name="Absent"><rom name="absent.gba" size="4" crc="00000000"/></game>\n</datafile>\n');

// A 7z archive (its signature is enough): a file of the pick that durk does not check.
const archive = path.join(work, 'packed.7z');
fs.writeFileSync(archive, Buffer.from([0x37, 0x7a, 0xbc, 0xaf, 0x27, 0x1c, 0, 4, ...new Array(24).fill(0)]));

// 120 copies of the sample, for a report of three chunks and more.
const many = path.join(work, 'many');
fs.mkdirSync(many);
const manyFiles = Array.from({ length: 120 }, (_, i) => {
  const file = path.join(many, `copy${String(i).padStart(3, '0')}.gba`);
  fs.copyFileSync(sample, file);
  return file;
});

// A pick of some thousands of small files, for the cards scrolled through: names of the sample
// (an image and a map), of its first 200 bytes (a map, no image) and of its first byte (neither),
// in turn, each kind made once and given its names as hard links.
const cardCount = 2001;
const smallKinds = [sample, path.join(work, 'head.gba'), path.join(work, 'byte.gba')];
fs.writeFileSync(smallKinds[1], fs.readFileSync(sample).subarray(0, 200));
fs.writeFileSync(smallKinds[2], fs.readFileSync(sample).subarray(0, 1));
const small = path.join(work, 'small');
fs.mkdirSync(small);
const smallFiles = Array.from({ length: cardCount }, (_, i) => {
  const file = path.join(small, `f${String(i).padStart(4, '0')}.gba`);
  fs.linkSync(smallKinds[i % smallKinds.length], file);
  return file;
});

const browser = await launchBrowser(puppeteer, path.join(work, 'profile'), ['--enable-unsafe-swiftshader']);
const site = await serveSite(options.site, { isolated: true, hidden: ['/sw.js'] });
const viewports = {
  desktop: { width: 1280, height: 800 },
  phone: { width: 360, height: 740, hasTouch: true, isMobile: true },
};

// Each page in a context of its own, as a first visit: nothing kept by an earlier one (a DAT
// picked is kept across reloads).
async function openPage(viewport, origin = site.origin) {
  const watched = await watchedPage(await browser.createBrowserContext());
  await watched.page.setViewport(viewport);
  await watched.page.goto(origin + '/', { waitUntil: 'load' });
  await watched.page.waitForFunction(() => document.body.dataset.state === 'ready', { timeout: 60000 });
  // What is in sight whenever the page's state changes: Stop, and the catalogue's links.
  await watched.page.evaluate(() => {
    window.states = [];
    const link = (id) => {
      const element = document.getElementById(id);
      return { disabled: element.getAttribute('aria-disabled') === 'true', href: element.hasAttribute('href'),
        text: element.textContent };
    };
    new MutationObserver(() => window.states.push({ state: document.body.dataset.state,
      stop: document.getElementById('stop').checkVisibility(), csv: link('catalogue'), xlsx: link('catalogue-xlsx') }))
      .observe(document.body, { attributes: true, attributeFilter: ['data-state'] });
  });
  return watched;
}

// Until the pick started by start() is handled, its catalogues and its set made.
async function handled(page, start) {
  const before = await page.evaluate(() => Number(document.body.dataset.handled ?? 0));
  await start();
  await page.waitForFunction((until) => Number(document.body.dataset.handled ?? 0) > until &&
    document.body.dataset.state === 'done' && document.getElementById('intros').dataset.ready === 'true' &&
    ['true', 'error'].includes(document.getElementById('catalogue-xlsx').dataset.ready), { timeout: 120000 }, before);
}
const pickFiles = (page, ...files) => handled(page, async () => (await page.$('#file-picker')).uploadFile(...files));
const trySample = (page) => handled(page, () => page.click('#try-sample'));


// Everything the page shows of a pick, to compare the sample tried with the sample picked.
const everything = (page) => page.evaluate(async () => {
  const text = (selector) => [...document.querySelectorAll(selector)].map((element) => element.textContent);
  const bytes = async (href) => [...new Uint8Array(await (await fetch(href)).arrayBuffer())];
  const hex = async (href) => [...new Uint8Array(await crypto.subtle.digest('SHA-256', new Uint8Array(await bytes(href))))]
    .map((b) => b.toString(16).padStart(2, '0')).join('');
  const links = [];
  for (const link of document.querySelectorAll('a[download][data-name]'))
    links.push({ name: link.dataset.name, saved: link.download, sha256: await hex(link.href), text: link.closest('p').textContent });
  const csv = new TextDecoder().decode(new Uint8Array(await bytes(document.getElementById('catalogue').href)));
  for (const details of document.querySelectorAll('#files details')) details.open = true;
  return {
    report: document.getElementById('output').textContent, summary: document.getElementById('summary').textContent,
    links, csv, checksums: text('#files details'), intros: text('#intros tbody tr'), maps: text('#files figure'),
    set: text('#set-summary'),
  };
});

// The first card of #files, as it is shown.
const card = (page) => page.evaluate(() => {
  const article = document.querySelector('#files article[data-name]');
  const text = (selector) => article.querySelector(selector)?.textContent.replace(/\s+/g, ' ').trim() ?? null;
  return { name: article.dataset.name, heading: text('h3'), lines: article.querySelector('pre.lines').textContent,
    link: article.querySelector('a[download]')?.dataset.name ?? null, actions: text('.actions'), noImage: text('.no-image'),
    map: article.querySelector('figure svg.strip') !== null || article.querySelector('figure') !== null,
    sums: text('details > summary'), datStatus: article.querySelector('.dat-status').checkVisibility() ? text('.dat-status') : null,
    report: document.querySelector('#report details').open };
});

// On a phone's screen: nothing wider than it; no word of a heading, caption or button across two
// lines; every control at least 44 px high and wide; the picker's buttons apart.
const phoneLayout = (page) => page.evaluate(() => {
  const seen = (element) => element.checkVisibility() && element.getClientRects().length > 0;
  // Wider than the screen, and not held in a box of its own that clips or scrolls it within it.
  const held = (element) => {
    for (let box = element.parentElement; box !== null && box !== document.body; box = box.parentElement)
      if (getComputedStyle(box).overflowX !== 'visible' && box.getBoundingClientRect().right <= innerWidth + 0.5) return true;
    return false;
  };
  const wide = [...document.querySelectorAll('body *')].filter((element) => seen(element) &&
    element.getBoundingClientRect().right > innerWidth + 0.5 && !held(element))
    .map((element) => element.id || element.tagName);
  const broken = [];
  for (const element of document.querySelectorAll('h1, h2, h3, caption, figcaption, summary, button, .button, label')) {
    if (!seen(element)) continue;
    const walker = document.createTreeWalker(element, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      for (const match of node.data.matchAll(/\S+/g)) {
        const range = document.createRange();
        range.setStart(node, match.index);
        range.setEnd(node, match.index + match[0].length);
        const tops = new Set([...range.getClientRects()].map((rect) => Math.round(rect.top)));
        if (tops.size > 1) broken.push(`${element.tagName} "${match[0]}"`);
      }
    }
  }
  const small = [...document.querySelectorAll('button, .button, summary, a[download]')].filter(seen)
    .map((element) => ({ text: element.textContent.trim().slice(0, 30), box: element.getBoundingClientRect() }))
    .filter(({ box }) => box.height < 44 || box.width < 44).map(({ text, box }) => `${text} ${Math.round(box.width)}x${Math.round(box.height)}`);
  const pickers = [...document.querySelectorAll('.pickers .button')].map((element) => element.getBoundingClientRect());
  const apart = pickers.every((a, i) => pickers.every((b, j) => i === j ||
    a.right + 8 <= b.left || b.right + 8 <= a.left || a.bottom + 8 <= b.top || b.bottom + 8 <= a.top));
  return { wide, broken, small, apart, scrollWidth: document.documentElement.scrollWidth, width: innerWidth };
});
function phoneChecks(layout, what) {
  check(layout.wide.length === 0 && layout.scrollWidth <= layout.width,
    `${what}: nothing is wider than the screen (${layout.scrollWidth} of ${layout.width} px)`);
  if (layout.wide.length > 0) console.log(`      ${layout.wide.join(', ')}`);
  check(layout.broken.length === 0, `${what}: no word of a heading, caption or button is broken across lines`);
  if (layout.broken.length > 0) console.log(`      ${layout.broken.join(', ')}`);
  check(layout.small.length === 0, `${what}: every control is at least 44 × 44 px`);
  if (layout.small.length > 0) console.log(`      ${layout.small.join(', ')}`);
  check(layout.apart, `${what}: the picker's buttons are at least 8 px apart`);
}

// The controls drawn filled (a background of their own): the main action, and only it.
const filled = async (page) => {
  await page.mouse.move(0, 0); // nothing hovered
  return page.evaluate(() => [...document.querySelectorAll('.button, button[data-play], button')]
  .filter((element) => element.checkVisibility() && !element.closest('#player'))
  .filter((element) => !/^rgba\(0, 0, 0, 0\)$|transparent/.test(getComputedStyle(element).backgroundColor))
  .map((element) => element.id || element.textContent.trim()));
};
// A Play button looks as the page's other secondary buttons do: their border and text colours.
const playStyle = (page) => page.evaluate(() => {
  const style = (element) => element && [getComputedStyle(element).borderTopColor, getComputedStyle(element).color,
    getComputedStyle(element).borderTopStyle];
  return [style(document.querySelector('#files button[data-play]')), style(document.getElementById('images-dat'))];
});

for (const [kind, viewport] of Object.entries(viewports)) {
  const phone = kind === 'phone';
  const { page, requests, errors } = await openPage(viewport);

  // ---- idle ----
  const idle = await page.evaluate(() => {
    const first = document.querySelector('h1').nextElementSibling;
    return { first: first.className, firstText: first.textContent.replace(/\s+/g, ' ').trim(),
      stop: document.getElementById('stop').checkVisibility(), sample: document.getElementById('try-sample').checkVisibility(),
      hint: document.querySelector('.hint').checkVisibility(),
      shown: [...document.querySelectorAll('main > section')].filter((s) => s.checkVisibility()).map((s) => s.id) };
  });
  same(idle.firstText, 'DURK takes a Game Boy Advance game file, finds the small program that plays before the game ' +
    'starts (its intro), and gives you that program alone as a file you can save or play right here.',
  `${kind}, idle: the first line after the title says what DURK does, in plain words`);
  check(!idle.stop && idle.sample, `${kind}, idle: no Stop; the sample one click away`);
  same(idle.shown, ['drop', 'report'], `${kind}, idle: only the picker and the (empty) report are shown`);
  check(idle.hint === !phone, `${kind}, idle: the drop hint ${phone ? 'is not shown on a touch screen' : 'is shown'}`);
  same(await filled(page), ['Choose cartridge images…'], `${kind}, idle: one main action, the picker`);
  if (phone) phoneChecks(await phoneLayout(page), `${kind}, idle`);
  await axeCheck(page, `${kind}, idle`, axeSource);

  // ---- the sample tried ----
  await trySample(page);
  const tried = await everything(page);
  same(tried.report, nativeText, `${kind}: the sample tried, the report is the console's for game.gba, byte for byte`);
  same(tried.links.map(({ name, saved, sha256: sum }) => [name, saved, sum]), [['durk-game.gba', 'durk-game.gba', nativeImage]],
    `${kind}: the sample tried, its image is durk's`);
  same(await card(page), {
    name: 'game.gba', heading: 'game.gba', lines: nativeText.slice(nativeText.indexOf("Checking 'game.gba'")).replace(/\n+$/, '\n'),
    link: 'durk-game.gba', actions: 'durk-game.gba (262,144 bytes) Play Play the original', noImage: null, map: true,
    sums: 'Checksums of game.gba', datStatus: null, report: false,
  }, `${kind}: the sample tried, its one card: its name, its report lines as durk prints them, its link and Play buttons, ` +
    'its map and its checksums, no DAT status; the whole report folded away');
  const states = await page.evaluate(() => window.states);
  const working = states.filter(({ state }) => state === 'working');
  const done = states.filter(({ state }) => state === 'done');
  check(working.length > 0 && working.every(({ stop }) => stop) && done.length > 0 && done.every(({ stop }) => !stop) &&
    !(await page.$eval('#stop', (stop) => stop.checkVisibility())), `${kind}: Stop is shown during the pick, and only then`);
  check(working.every(({ csv, xlsx }) => csv.disabled && !csv.href && / \(being worked out: the checksums come first\)$/.test(csv.text) &&
    xlsx.disabled && !xlsx.href && / \(being worked out/.test(xlsx.text)),
  `${kind}: during the pick each catalogue is disabled, its reason in its text (${JSON.stringify(working[0]?.csv.text)})`);
  same(await page.evaluate(() => ['catalogue', 'catalogue-xlsx'].map((id) => {
    const link = document.getElementById(id);
    return [link.textContent, link.getAttribute('aria-disabled'), link.getAttribute('role'), link.href.startsWith('blob:')];
  })), [['Download the catalogue (CSV)', null, null, true], ['Download the catalogue (XLSX)', null, null, true]],
  `${kind}: once made, each catalogue is a plain link to its file`);
  const set = await page.evaluate(() => ({
    lines: [...document.querySelectorAll('#set > p:not(:has(.button))')].filter((p) => p.checkVisibility()).map((p) => p.id),
    missing: document.getElementById('dat-missing').checkVisibility(),
    dats: ['intro-dat', 'images-dat'].map((id) => document.getElementById(id).checkVisibility()),
  }));
  check(JSON.stringify(set.lines) === '["set-about"]' && !set.missing && set.dats.every(Boolean),
    `${kind}: without a DAT the set shows the one line of what a DAT gives, not its controls (${JSON.stringify(set)})`);
  const order = await page.evaluate(() => {
    const top = (element) => element.getBoundingClientRect().top;
    return { banner: top(document.getElementById('report')), images: top(document.getElementById('results')),
      lead: top(document.querySelector('.lead')) };
  });
  check(order.lead < order.images && order.images < order.banner, `${kind}: the banner does not lead the page: the images come before the report`);
  same(await filled(page), ['zip'], `${kind}, after a pick: one main action, the zip of all images`);
  for (const scheme of ['light', 'dark']) {
    await page.emulateMediaFeatures([{ name: 'prefers-color-scheme', value: scheme }]);
    const [play, secondary] = await playStyle(page);
    same(play, secondary, `${kind}, ${scheme}: a Play button has the colours and border of the page's own buttons`);
    await axeCheck(page, `${kind}, the sample tried, ${scheme}`, axeSource);
  }
  await page.emulateMediaFeatures([]);
  if (phone) phoneChecks(await phoneLayout(page), `${kind}, the sample tried`);

  // The same file through the picker: everything shown the same.
  await pickFiles(page, sample);
  same(await everything(page), tried, `${kind}: game.gba picked shows all that the sample tried showed`);

  // ---- the player, opened from far down the page ----
  for (const [how, closing] of [['Esc', () => page.keyboard.press('Escape')],
    ['Close', () => page.$eval('#player [data-action="close"]', (button) => button.click())]]) {
    await page.$eval('#intros button[data-play]', (button) => button.scrollIntoView({ block: 'end' }));
    const scrolled = await page.evaluate(() => window.scrollY);
    await page.$eval('#intros button[data-play]', (button) => button.focus());
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => Number(document.getElementById('player')?.dataset.frames) >= 1, { timeout: 60000 });
    const player = await page.evaluate(() => {
      const dialog = document.getElementById('player');
      const box = dialog.getBoundingClientRect();
      const screen = document.getElementById('screen').getBoundingClientRect();
      return { modal: dialog.matches('dialog:modal'), top: box.top, screenTop: screen.top, screenBottom: screen.bottom,
        height: innerHeight, scrollY: window.scrollY, legend: dialog.querySelector('.keys').checkVisibility(),
        pad: dialog.querySelector('.pad')?.checkVisibility() ?? false };
    });
    check(player.modal && player.top >= 0 && player.top < player.height / 2 && player.screenTop >= 0 &&
      player.screenBottom <= player.height && player.scrollY === scrolled,
    `${kind}: Play far down the page opens the player as a modal dialog in the upper half of the window, its screen in sight, ` +
      `the page not scrolled (top ${Math.round(player.top)} of ${player.height} px)`);
    check(player.legend === !phone && player.pad === phone,
      `${kind}: the keyboard legend ${phone ? 'gives way to the console\'s buttons on a touch screen' : 'is shown'}`);
    if (how === 'Esc') {
      await axeCheck(page, `${kind}, the player open`, axeSource);
      if (phone) phoneChecks(await phoneLayout(page), `${kind}, the player open`);
    }
    await closing();
    await page.waitForFunction(() => !document.getElementById('player'), { timeout: 10000 });
    check(await page.evaluate(() => document.activeElement?.matches('#intros button[data-play]')),
      `${kind}: ${how} closes the player and gives the focus back to the Play button that opened it`);
  }

  // ---- with a DAT: the set's controls ----
  await pickFiles(page, sample, dat, archive);
  const withDat = await page.evaluate(() => ({
    summary: document.getElementById('set-summary').checkVisibility(), missing: document.getElementById('dat-missing').checkVisibility(),
  }));
  check(withDat.summary && withDat.missing, `${kind}: with a DAT, how the set stands and its missing games are shown`);
  same(await page.evaluate(() => [...document.querySelectorAll('#files article[data-name]')].map((article) =>
    [article.dataset.name, article.querySelector('.dat-status').textContent, article.querySelector('.dat-status').checkVisibility(),
      article.querySelector('details').dataset.datStatus, article.querySelector('.no-image')?.textContent ?? null,
      article.querySelector('pre.lines').textContent, !!article.querySelector('figure, a[download]')])),
  [['game.gba', 'DAT: verified', true, 'verified', null, nativeText.slice(nativeText.indexOf("Checking 'game.gba'")).replace(/\n+$/, '\n'), true],
    ['packed.7z', '', false, null, "No image: 'packed.7z' cannot be unpacked: 7z archives are not read; unpack it, or zip its files, and pick them",
      "'packed.7z' cannot be unpacked: 7z archives are not read; unpack it, or zip its files, and pick them\n", false]],
  `${kind}: with a DAT and a 7z archive, a card for each file but the DAT, in order: the image's with its status shown; ` +
    'the archive\'s with its one line and why it has no image, in durk\'s words');
  await axeCheck(page, `${kind}, with a DAT`, axeSource);

  checkOrigin(requests, site.origin);
  const unexpected = errors.filter((error) => !/sw\.js|404/.test(error));
  check(unexpected.length === 0, `${kind}: the page reports no error beyond the missing service worker`);
  for (const error of unexpected) console.log(`      ${error}`);
  await page.close();
}

// ---- thousands of cards scrolled through: the page's height holds, every card in sight drawn ----
// Top to bottom, a window's height at a time, so that every card comes into sight; after each
// step, two animation frames (the chunks that came near laid out and their maps drawn), then
// the page's height and the cards in sight: each laid out, with its report lines, its map's
// strip drawn, its link's URL and its checksums.
const scrollThrough = (page) => page.evaluate(async () => {
  const frames = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
  window.scrollTo(0, 0);
  await frames();
  // The chunks are measured while the page is idle, after the report: the heights hold once
  // they all are.
  while (document.getElementById('files').dataset.measured === undefined) await frames();
  const cards = [...document.querySelectorAll('#files article[data-name]')];
  const heights = [document.documentElement.scrollHeight];
  const lacking = [];
  let next = 0; // the first card not yet seen in sight
  for (let y = 0; ; y += innerHeight) {
    window.scrollTo(0, y);
    await frames();
    heights.push(document.documentElement.scrollHeight);
    while (next < cards.length && cards[next].getBoundingClientRect().top < innerHeight) {
      const card = cards[next++];
      if (card.getBoundingClientRect().bottom <= 0) continue; // passed by a height that changed
      const lines = card.querySelector('pre.lines');
      const figure = card.querySelector('figure');
      const link = card.querySelector('a[download][data-name]');
      const why = [];
      if (!lines || lines.getBoundingClientRect().height === 0 || !lines.textContent.startsWith(`Checking '${card.dataset.name}'`))
        why.push('report lines');
      if (figure && !figure.querySelector('svg.strip')) why.push('map');
      if (link && !link.href.startsWith('blob:')) why.push('link');
      if (!card.querySelector('details[data-name] dd')) why.push('checksums');
      if (why.length > 0) lacking.push(`${card.dataset.name}: ${why.join(', ')}`);
    }
    if (window.scrollY + innerHeight >= document.documentElement.scrollHeight - 1) break;
  }
  // Each card's lines, its block of the report but for the empty line that ends it (the first
  // block is the banner).
  const blocks = [...document.querySelectorAll('#output .file')].slice(1).map((block) => block.textContent);
  const unlike = cards.filter((card, i) => `${card.querySelector('pre.lines').textContent}\n` !== blocks[i]).length;
  return { heights, seen: next, count: cards.length, lacking, unlike, names: cards.map((card) => card.dataset.name), kinds: [cards[0], cards[1], cards[2]].map((card) =>
    [!!card.querySelector('a[download]'), !!card.querySelector('figure'), card.querySelector('.no-image')?.textContent ?? null]) };
});
function steadyChecks(scrolled, what) {
  const jumps = scrolled.heights.slice(1).map((height, i) => Math.abs(height - scrolled.heights[i]));
  const largest = Math.max(...jumps);
  check(largest <= 2, `${what}, ${cardCount} cards scrolled through in ${jumps.length} steps: the page's height never changes ` +
    `by more than 2 px from one step to the next (at most ${largest} px; ${scrolled.heights[0]} to ${scrolled.heights.at(-1)} px)`);
  check(scrolled.count === cardCount && scrolled.seen === cardCount && scrolled.lacking.length === 0,
    `${what}: each of the ${scrolled.count} cards came into sight with its report lines, map, link and checksums ` +
    `(${scrolled.seen} seen, ${scrolled.lacking.length} lacking)`);
  for (const line of scrolled.lacking.slice(0, 10)) console.log(`      ${line}`);
}
// The window made tall (the page's widths kept), so that the steps are few. On the desktop, the
// window is then made narrower, which changes every card's height, and scrolled through again.
for (const [kind, viewport] of Object.entries(viewports)) {
  const { page } = await openPage({ ...viewport, height: 3000 });
  await pickFiles(page, ...smallFiles);
  const scrolled = await scrollThrough(page);
  same(scrolled.kinds, [[true, true, null], [false, true, "No image: ***ERROR: Can't calculate intro length"],
    [false, false, "No image: ***ERROR: Can't calculate intro length"]],
  `${kind}, ${cardCount} cards: an image with its map; a map and durk's reason for no image; the reason alone`);
  same(scrolled.names, smallFiles.map((file) => path.basename(file)), `${kind}: the ${cardCount} cards in the pick's order`);
  check(scrolled.unlike === 0, `${kind}: each card's lines are its file's in the report (${scrolled.unlike} unlike)`);
  steadyChecks(scrolled, kind);
  if (kind === 'desktop') {
    await page.setViewport({ ...viewport, width: 700, height: 3000 });
    steadyChecks(await scrollThrough(page), `${kind}, made 700 px wide`);
  }
  await page.close();
}

// ---- the zip: one worker for a double click; a worker that cannot be loaded says why ----
{
  const { page } = await openPage(viewports.desktop);
  const zipWorkers = [];
  page.on('workercreated', (worker) => {
    if (worker.url().endsWith('/workers/zipper.js')) zipWorkers.push(worker.url());
  });
  // Double-clicked while the pick is at work, so that the zip waits for its end: the second
  // click comes while the first is still at the zip.
  const servedBefore = site.served.length;
  const before = await page.evaluate(() => Number(document.body.dataset.handled ?? 0));
  await (await page.$('#file-picker')).uploadFile(...manyFiles);
  await page.waitForSelector('#zip', { visible: true, timeout: 60000 });
  await page.click('#zip', { count: 2 });
  await page.waitForFunction((until) => Number(document.body.dataset.handled ?? 0) > until, { timeout: 120000 }, before);
  await page.waitForFunction(() => ['true', 'error'].includes(document.getElementById('zip').dataset.ready), { timeout: 60000 });
  await new Promise((resolve) => setTimeout(resolve, 500));
    // The workers Chromium started for the page, and the server's count of their script.
  const scripts = site.served.slice(servedBefore).filter(({ name }) => name === '/workers/zipper.js').length;
  // One zip's workers: as many as the zip of these images takes, not twice as many.
  const oneZip = zipperCount(...await page.evaluate(() =>
    [navigator.hardwareConcurrency, document.querySelectorAll('#files a[download][data-name]').length]));
  same([await page.$eval('#zip', (link) => link.dataset.ready), zipWorkers.length, scripts > 0], ['true', oneZip, true],
    "a double click on the zip starts one zip's workers, and the zip is made");
  await page.close();
}
{
  const broken = await serveSite(options.site, { isolated: true, hidden: ['/sw.js', '/workers/zipper.js'] });
  const { page } = await openPage(viewports.desktop, broken.origin);
  await trySample(page);
  await page.click('#zip');
  await page.waitForFunction(() => ['true', 'error'].includes(document.getElementById('zip').dataset.ready), { timeout: 60000 });
  same(await page.evaluate(() => [document.getElementById('zip').dataset.ready, document.getElementById('zip-error').textContent,
    document.getElementById('zip-error').checkVisibility()]),
  ['error', 'The zip could not be made: the zip worker stopped: its script /workers/zipper.js could not be run', true],
  'a zip worker that cannot be loaded: the zip says why');
  await page.close();
  await broken.close();
}

await browser.close();
await site.close();
finish('visitor_test');
