// The player in real headless Chromium, against the sample cartridge and the image durk
// extracts from it: the page's own Play buttons boot each on the mGBA core, the screen shows
// what the native boot test's libmgba shows (the same two colours of the intro's checkerboard
// in the same proportions, the game's stripes after the hand-over, none in the extracted
// image), and the frames that "Show frames" records hash as the native frames do, exactly.
// Also: nothing of the player is fetched before the first press, one image plays at a time,
// closing ends the core's threads, frees its memory and gives the focus back to the Play
// button, the strip's frames are shown at a whole multiple of the core's size, the on-screen
// buttons of a touch screen reach the core as the keys do, and a page that is not cross-origin
// isolated still extracts while its play buttons say why they cannot play. Prints the bytes
// fetched before and after the first press, the core's start time and its frames per second
// at 1×; asserts no time.
//
//   node player_test.mjs --site DIR --npm DIR --durk DURK --emulator GBA_SCREEN --sample GBA
//                        [--screenshot PNG]
//
// --npm names a folder where `npm ci` installed web/package.json's packages (puppeteer-core).
// GBA_SCREEN is emulator/gba_screen, which prints the hash of every frame on the native core.
// Chromium is found on PATH (chromium, chromium-browser) or in CHROMIUM.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';
import { check, finish, launchBrowser, packagesIn, parseOptions, serveSite, watchedPage } from './harness.mjs';

const options = parseOptions(['site', 'npm', 'durk', 'emulator', 'sample']);
for (const name of ['durk', 'emulator', 'sample']) options[name] = path.resolve(options[name]);
const puppeteer = packagesIn(options.npm)('puppeteer-core');

// A PNG's pixels as 8-bit red, green and blue, row by row (8-bit RGB or RGBA, not interlaced:
// what libpng, the core and Chromium write).
function decodePng(bytes) {
  let at = 8;
  let width = 0;
  let height = 0;
  let channels = 0;
  const data = [];
  while (at < bytes.length) {
    const length = bytes.readUInt32BE(at);
    const type = bytes.toString('latin1', at + 4, at + 8);
    const body = bytes.subarray(at + 8, at + 8 + length);
    if (type === 'IHDR') {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      if (body[8] !== 8 || body[12] !== 0 || (body[9] !== 2 && body[9] !== 6))
        throw new Error(`a PNG this test does not read: depth ${body[8]}, colour type ${body[9]}`);
      channels = body[9] === 6 ? 4 : 3;
    }
    if (type === 'IDAT') data.push(body);
    at += 12 + length;
  }
  const raw = zlib.inflateSync(Buffer.concat(data));
  const stride = width * channels;
  const pixels = Buffer.alloc(height * stride);
  for (let y = 0; y < height; ++y) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    const row = pixels.subarray(y * stride, (y + 1) * stride);
    const above = y > 0 ? pixels.subarray((y - 1) * stride, y * stride) : Buffer.alloc(stride);
    for (let i = 0; i < stride; ++i) {
      const left = i >= channels ? row[i - channels] : 0;
      const up = above[i];
      const corner = i >= channels ? above[i - channels] : 0;
      let predicted = 0;
      if (filter === 1) predicted = left;
      else if (filter === 2) predicted = up;
      else if (filter === 3) predicted = (left + up) >> 1;
      else if (filter === 4) {
        const p = left + up - corner;
        const [a, b, c] = [Math.abs(p - left), Math.abs(p - up), Math.abs(p - corner)];
        predicted = a <= b && a <= c ? left : b <= c ? up : corner;
      }
      row[i] = (line[i] + predicted) & 0xff;
    }
  }
  const rgb = Buffer.alloc(width * height * 3);
  for (let i = 0; i < width * height; ++i) pixels.copy(rgb, 3 * i, channels * i, channels * i + 3);
  return { width, height, rgb };
}

// gba_screen's hash of a screen: 64-bit FNV-1a over its red, green and blue bytes.
function screenHash({ rgb }) {
  let value = 0xcbf29ce484222325n;
  for (const byte of rgb) value = ((value ^ BigInt(byte)) * 0x100000001b3n) & 0xffffffffffffffffn;
  return value.toString(16).padStart(16, '0');
}

// How many pixels of each colour a screen has, most first.
function colours({ rgb }) {
  const counts = new Map();
  for (let i = 0; i < rgb.length; i += 3) {
    const colour = rgb.subarray(i, i + 3).toString('hex');
    counts.set(colour, (counts.get(colour) ?? 0) + 1);
  }
  return new Map([...counts].sort((a, b) => b[1] - a[1]));
}
const describe = (counts) => [...counts].map(([colour, count]) => `#${colour} ${count}`).join(', ');
// The same colours in the same proportions: what a screen scaled by a whole multiple, without
// smoothing, has against the native one.
function sameProportions(shown, native) {
  const total = (counts) => [...counts.values()].reduce((a, b) => a + b, 0);
  if (shown.size !== native.size) return false;
  for (const [colour, count] of native)
    if ((shown.get(colour) ?? 0) * total(native) !== count * total(shown)) return false;
  return true;
}

// The sample and the image durk extracts from it, and the native core's frames of both.
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'durk-player-'));
process.on('exit', () => fs.rmSync(work, { recursive: true, force: true }));
const sample = path.join(work, 'game.gba');
fs.copyFileSync(options.sample, sample);
execFileSync(options.durk, ['game.gba'], { cwd: work });
const frames = 240;
function onNativeCore(image, pictures) {
  const out = execFileSync(options.emulator,
    [image, String(frames), ...Object.entries(pictures).map(([frame, file]) => `${frame}=${file}`)],
    { cwd: work }).toString();
  const hashes = out.trim().split('\n').map((line) => line.split(' ')[1]);
  const screens = Object.fromEntries(Object.entries(pictures).map(([frame, file]) =>
    [frame, colours(decodePng(fs.readFileSync(path.join(work, file))))]));
  return { hashes, screens };
}
const nativeGame = onNativeCore('game.gba', { 150: 'game-150.png' });
const nativeIntro = onNativeCore('durk-game.gba', { 60: 'intro-60.png', 150: 'intro-150.png' });
const stripeColours = [...nativeGame.screens[150].keys()];
const introColours = [...nativeIntro.screens[60].keys()];
check(introColours.length === 2 && stripeColours.every((colour) => !introColours.includes(colour)),
  `the native intro shows two colours (${describe(nativeIntro.screens[60])}), none of the ` +
  `game's (${describe(nativeGame.screens[150])})`);

// The site, served from 127.0.0.1 only: with the headers that make it cross-origin isolated;
// with neither them nor the service worker, which would add them; and, as a static host serves
// it, without the headers but with the service worker. Every request and its bytes are kept.
const site = path.resolve(options.site);
const serve = ({ isolated, worker }) => serveSite(site, { isolated, hidden: worker ? [] : ['/sw.js'] });

const browser = await launchBrowser(puppeteer, path.join(work, 'profile'), [
  // The core draws with WebGL, which needs Chromium's software renderer here; the colours
  // of a screenshot are then the page's own.
  '--enable-unsafe-swiftshader', '--force-color-profile=srgb',
]);

async function openPage(origin, { reloads = false } = {}) {
  const { page, errors } = await watchedPage(browser);
  await page.setViewport({ width: 1100, height: 900 });
  // The service worker reloads a page that it has just made cross-origin isolated, once.
  const reloaded = reloads ? page.waitForNavigation({ timeout: 60000 }) : null;
  await page.goto(origin + '/', { waitUntil: 'load' });
  if (reloaded) await reloaded;
  await page.waitForFunction(() => document.body.dataset.state === 'ready', { timeout: 60000 });
  return { page, errors };
}

async function pickSample(page) {
  await page.evaluate(() => { document.body.dataset.state = 'picking'; });
  const input = await page.$('#file-picker');
  await input.uploadFile(sample);
  await page.waitForFunction(() => document.body.dataset.state === 'done', { timeout: 60000 });
}

const playing = (page) => page.evaluate(() => {
  const player = document.getElementById('player');
  return player && { name: player.dataset.playing, frames: Number(player.dataset.frames),
    state: player.dataset.state, started: Number(player.dataset.started) };
});
async function playUntil(page, name, frame) {
  await page.waitForFunction((name, frame) => {
    const player = document.getElementById('player');
    return player?.dataset.playing === name && Number(player.dataset.frames) >= frame;
  }, { timeout: 60000 }, name, frame);
}
const press = (page, selector) => page.$eval(selector, (button) => button.click());

// What the screen shows, as the page draws it: a screenshot of the canvas (reading the canvas
// back from script gives black, since the core draws with WebGL).
async function screen(page) {
  const canvas = await page.$('#screen');
  const shot = decodePng(Buffer.from(await canvas.screenshot({ type: 'png' })));
  const size = await canvas.evaluate((element) => [element.clientWidth, element.clientHeight]);
  return { ...shot, size, counts: colours(shot) };
}

// The core's threads: the workers that run core/mgba.js, in every page.
const coreThreads = async () =>
  (await browser.targets()).filter((target) => target.url().endsWith('/player/core/mgba.js')).length;

// The isolated page: a pick of the sample, then its own Play buttons.
const isolatedSite = await serve({ isolated: true, worker: false });
const { page, errors } = await openPage(isolatedSite.origin);
check(await page.evaluate(() => crossOriginIsolated), 'the page served with COOP and COEP is cross-origin isolated');
await pickSample(page);
await page.waitForSelector('button[data-play="durk-game.gba"]:not([aria-disabled="true"])', { timeout: 10000 });
await page.waitForSelector('button[data-play="game.gba"]:not([aria-disabled="true"])', { timeout: 10000 });
const before = isolatedSite.served.length;
const fetchedBefore = isolatedSite.served.slice(0, before);
// The service worker may keep player.js for use offline; the page itself loads neither it nor
// the core until Play is pressed.
const loadedBefore = await page.evaluate(() =>
  performance.getEntriesByType('resource').map((entry) => new URL(entry.name).pathname));
check(!fetchedBefore.some(({ name }) => name.startsWith('/player/core/')) &&
  !loadedBefore.some((name) => name.startsWith('/player/core/') || name.startsWith('/player/player.')),
  'neither the player nor its core is loaded before Play is pressed');

// The extracted image: the intro's checkerboard, as the native core draws it at frame 60.
await press(page, 'button[data-play="durk-game.gba"]');
await playUntil(page, 'durk-game.gba', 60);
const firstPlay = isolatedSite.served.slice(before);
await press(page, '#player [data-action="pause"]');
let shown = await screen(page);
const scale = shown.size[0] / 240;
check(Number.isInteger(scale) && shown.size[1] === 160 * scale && shown.width === shown.size[0],
  `the screen is 240 × 160 scaled by a whole multiple (${shown.size.join(' × ')})`);
check(sameProportions(shown.counts, nativeIntro.screens[60]),
  `durk-game.gba at frame ${(await playing(page)).frames}: the intro's checkerboard as the native ` +
  `frame 60 has it (${describe(shown.counts)})`);
const started = (await playing(page)).started;
const threadsOfOne = await coreThreads();
const volume = () => page.$eval('#player', (player) => player.dataset.volume);
const mutedAtStart = await volume();
await press(page, '#player [data-action="sound"]');
const soundOn = await volume();
await press(page, '#player [data-action="sound"]');
check(mutedAtStart === '0' && soundOn === '1' && await volume() === '0',
  `the sound is off until turned on (the core's volume ${mutedAtStart}, then ${soundOn})`);
const pausedAt = (await playing(page)).frames;
await new Promise((resolve) => setTimeout(resolve, 300));
check((await playing(page)).frames === pausedAt, `Pause stops the core (at frame ${pausedAt})`);
await press(page, '#player [data-action="pause"]');
await playUntil(page, 'durk-game.gba', pausedAt + 10);
check((await playing(page)).state === 'playing', 'Resume goes on playing');
await press(page, '#player [data-action="restart"]');
check((await playing(page)).frames < 10, 'Restart starts the image again from its first frame');
// The player's keys, on the focused screen: P pauses and resumes.
await page.focus('#screen');
await page.keyboard.press('KeyP');
const keyPaused = (await playing(page)).state;
await page.keyboard.press('KeyP');
check(keyPaused === 'paused' && (await playing(page)).state === 'playing', 'the P key pauses and resumes');
// Full screen: the screen grows to the largest whole multiple that the screen has room for.
await page.click('#player [data-action="fullscreen"]');
await page.waitForFunction(() => document.fullscreenElement?.classList.contains('stage'), { timeout: 10000 });
await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
const full = await page.evaluate(() => {
  const canvas = document.getElementById('screen');
  return { size: [canvas.clientWidth, canvas.clientHeight], room: [innerWidth, innerHeight] };
});
const fullScale = Math.floor(Math.min(full.room[0] / 240, full.room[1] / 160));
check(full.size[0] === 240 * fullScale && full.size[1] === 160 * fullScale,
  `full screen shows the screen at ${fullScale}× in ${full.room.join(' × ')} (${full.size.join(' × ')})`);
// The controls stay outside full screen; F (or the browser's own Esc) leaves it.
await page.keyboard.press('KeyF');
await page.waitForFunction(() => !document.fullscreenElement, { timeout: 10000 });

// The original: the game's stripes after the intro, as the native core draws them.
await press(page, 'button[data-play="game.gba"]');
await playUntil(page, 'game.gba', 150);
await press(page, '#player [data-action="pause"]');
shown = await screen(page);
check(sameProportions(shown.counts, nativeGame.screens[150]),
  `game.gba at frame ${(await playing(page)).frames}: the game's stripes as the native frame 150 ` +
  `has them (${describe(shown.counts)})`);
const threadsOfTwo = await coreThreads();
check(await page.$$eval('iframe.core-host', (frames) => frames.length) === 1 &&
  await page.$$eval('#screen', (screens) => screens.length) === 1 && threadsOfTwo === threadsOfOne,
  `one image plays at a time (the core's threads: ${threadsOfOne} for the first, ` +
  `${threadsOfTwo} once the second plays)`);
await press(page, '#player [data-action="pause"]');
// Frames per second at 1×, over two seconds of the original's game.
const counted = [await playing(page), performance.now()];
await new Promise((resolve) => setTimeout(resolve, 2000));
const fps = ((await playing(page)).frames - counted[0].frames) / ((performance.now() - counted[1]) / 1000);
// And at 2× and 4×, for the figures only.
const fpsAt = {};
for (const speed of [2, 4]) {
  await press(page, `#player [data-action="speed-${speed}"]`);
  const from = [(await playing(page)).frames, performance.now()];
  await new Promise((resolve) => setTimeout(resolve, 2000));
  fpsAt[speed] = ((await playing(page)).frames - from[0]) / ((performance.now() - from[1]) / 1000);
}
await press(page, '#player [data-action="speed-1"]');

// The extracted image again: past the hand-over it still shows the checkerboard, no stripe.
await press(page, 'button[data-play="durk-game.gba"]');
await playUntil(page, 'durk-game.gba', 150);
await press(page, '#player [data-action="pause"]');
shown = await screen(page);
check(sameProportions(shown.counts, nativeIntro.screens[150]) &&
  stripeColours.every((colour) => !shown.counts.has(colour)),
  `durk-game.gba at frame ${(await playing(page)).frames}: still the checkerboard and no stripe ` +
  `(${describe(shown.counts)})`);
await press(page, '#player [data-action="pause"]');

// The strip of frames: the core's own screenshots, each hashed as gba_screen hashes a frame.
await press(page, '#player [data-action="frames"]');
await page.waitForFunction(() => document.querySelectorAll('#frames .strip').length === 2 &&
  document.getElementById('player').dataset.state === 'playing', { timeout: 120000 });
const strip = await page.evaluate(async () => {
  const rows = {};
  for (const row of document.querySelectorAll('#frames .strip')) {
    rows[row.dataset.image] = [];
    for (const figure of row.querySelectorAll('figure')) {
      const data = new Uint8Array(await (await fetch(figure.querySelector('img').src)).arrayBuffer());
      let text = '';
      for (const byte of data) text += String.fromCharCode(byte);
      rows[row.dataset.image].push({ caption: figure.textContent, png: btoa(text) });
    }
  }
  return rows;
});
check(JSON.stringify(Object.keys(strip)) === '["durk-game.gba","game.gba"]',
  'Show frames records the extracted image above its original');
for (const [name, nativeFrames] of [['durk-game.gba', nativeIntro], ['game.gba', nativeGame]]) {
  for (const { caption, png } of strip[name] ?? []) {
    const frame = Number(caption.replace('frame ', ''));
    const hash = screenHash(decodePng(Buffer.from(png, 'base64')));
    check(hash === nativeFrames.hashes[frame - 1],
      `${name}, ${caption}: the core's screen hashes as the native core's (${hash})`);
  }
}
check((strip['durk-game.gba'] ?? []).length === 4 && (strip['game.gba'] ?? []).length === 4,
  'the strip holds four frames of each');
check((await playing(page)).name === 'durk-game.gba', 'the image at hand goes on playing after the strip');
// Each frame of the strip is shown at the core's size or a whole multiple of it, on a wide
// screen and on a phone's.
for (const viewport of [{ width: 1100, height: 900 }, { width: 360, height: 740 }]) {
  await page.setViewport(viewport);
  const sizes = await page.$$eval('#frames img', (pictures) => pictures.map((picture) =>
    [picture.naturalWidth, picture.naturalHeight, picture.clientWidth, picture.clientHeight]));
  check(sizes.length === 8 && sizes.every(([naturalWidth, naturalHeight, shownWidth, shownHeight]) =>
    naturalWidth === 240 && naturalHeight === 160 && shownWidth % 240 === 0 && shownWidth > 0 &&
    shownHeight === shownWidth / 240 * 160),
  `at ${viewport.width} px the strip shows its frames at a whole multiple of 240 × 160 ` +
    `(${[...new Set(sizes.map((size) => size.join(' ')))].join(', ')})`);
}
await page.setViewport({ width: 1100, height: 900 });
if (options.screenshot) {
  await page.evaluate(() => document.activeElement?.blur());
  fs.mkdirSync(path.dirname(path.resolve(options.screenshot)), { recursive: true });
  await (await page.$('#player')).screenshot({ path: options.screenshot });
  console.log(`      screenshot: ${options.screenshot}`);
}

// On a phone's screen the player fits, at 1×, without sideways scrolling.
await page.setViewport({ width: 360, height: 740 });
await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
const phone = await page.evaluate(() => [document.getElementById('screen').clientWidth,
  document.documentElement.scrollWidth, innerWidth]);
check(phone[0] === 240 && phone[1] <= phone[2],
  `on a phone's screen the player fits (screen ${phone[0]} px wide, page ${phone[1]} of ${phone[2]})`);
await page.setViewport({ width: 1100, height: 900 });

// Closing the player frees the core's memory: its frame goes, and with it the core's threads
// (workers running core/mgba.js) and their 256 MiB of shared memory.
const threadsPlaying = await coreThreads();
await press(page, '#player [data-action="close"]');
await page.waitForFunction(() => !document.getElementById('player'), { timeout: 10000 });
// The browser ends a removed frame's workers on its own time: give it up to ten seconds.
let threadsClosed = await coreThreads();
for (let wait = 0; threadsClosed > 0 && wait < 100; ++wait) {
  await new Promise((resolve) => setTimeout(resolve, 100));
  threadsClosed = await coreThreads();
}
check(threadsPlaying > 0 && threadsClosed === 0 &&
  await page.$$eval('iframe.core-host', (frames) => frames.length) === 0,
  `closing the player removes the core's frame and ends its threads (${threadsPlaying} while ` +
  `playing, ${threadsClosed} after)`);

// Closing the player gives the focus back to the Play button that opened it, whichever way it
// closes.
for (const [how, closing] of [
  ['the Close button', () => page.click('#player [data-action="close"]')],
  ['the Esc key', () => page.keyboard.press('Escape')],
]) {
  await page.click('button[data-play="game.gba"]');
  await playUntil(page, 'game.gba', 1);
  const focusedPlaying = await page.evaluate(() => document.activeElement?.id);
  await closing();
  await page.waitForFunction(() => !document.getElementById('player'), { timeout: 10000 });
  const focused = await page.evaluate(() => document.activeElement?.dataset.play ?? document.activeElement?.tagName);
  check(focusedPlaying === 'screen' && focused === 'game.gba',
    `closed with ${how}, the player gives the focus back to its Play button (from #${focusedPlaying} to ${focused})`);
}

// On a phone's touch screen the player has the console's buttons, each at least 44 × 44 px,
// and each reaches the core as its key does. The cartridge here is the sample with its intro's
// code replaced by a few instructions that fill the screen, every frame, with the buttons held
// (KEYINPUT's bits, inverted, as the colour): each button shows a colour of its own.
const keysImage = path.join(work, 'keys.gba');
{
  const bytes = fs.readFileSync(sample);
  const intro = 8 + (bytes.readUInt32LE(0) & 0xffffff) * 4; // the entry branch's target
  const code = [
    0xe3a00301, // mov r0, #0x04000000        display control: mode 3, background 2
    0xe3a01b01, // mov r1, #0x400
    0xe3811003, // orr r1, r1, #3
    0xe1c010b0, // strh r1, [r0]
    0xe2803e13, // add r3, r0, #0x130         KEYINPUT
    0xe1d320b0, // frame: ldrh r2, [r3]
    0xe1e02002, // mvn r2, r2                 a held button's bit is 0
    0xe1a02b02, // lsl r2, r2, #22            its ten bits only
    0xe1a02b22, // lsr r2, r2, #22
    0xe3a04406, // mov r4, #0x06000000        video memory
    0xe3a05c96, // mov r5, #38400             pixels
    0xe0c420b2, // fill: strh r2, [r4], #2
    0xe2555001, // subs r5, r5, #1
    0x1afffffc, // bne fill
    0xeafffff5, // b frame
  ];
  // After the intro's branch and its 12-byte tag, where its own code began.
  code.forEach((word, i) => bytes.writeUInt32LE(word, intro + 16 + 4 * i));
  fs.writeFileSync(keysImage, bytes);
}
const touch = await watchedPage(browser);
await touch.page.setViewport({ width: 360, height: 740, hasTouch: true, isMobile: true });
await touch.page.goto(isolatedSite.origin + '/', { waitUntil: 'load' });
await touch.page.waitForFunction(() => document.body.dataset.state === 'ready', { timeout: 60000 });
await touch.page.evaluate(() => { document.body.dataset.state = 'picking'; });
await (await touch.page.$('#file-picker')).uploadFile(keysImage);
await touch.page.waitForFunction(() => document.body.dataset.state === 'done', { timeout: 60000 });
await touch.page.waitForSelector('button[data-play="durk-keys.gba"]:not([aria-disabled="true"])', { timeout: 10000 });
await press(touch.page, 'button[data-play="durk-keys.gba"]');
await playUntil(touch.page, 'durk-keys.gba', 10);
const padButtons = ['a', 'b', 'l', 'r', 'start', 'select', 'up', 'down', 'left', 'right'];
const padSizes = await touch.page.$$eval('#player [data-button]', (list) => list.map((button) => {
  const box = button.getBoundingClientRect();
  return [button.dataset.button, Math.round(box.width), Math.round(box.height)];
}));
check(JSON.stringify(padSizes.map(([name]) => name).sort()) === JSON.stringify([...padButtons].sort()) &&
  padSizes.every(([, w, h]) => w >= 44 && h >= 44),
`at 360 px with touch the player has the console's buttons, each at least 44 × 44 px (${padSizes.map((size) => size.join(' ')).join(', ')})`);
const phoneWidth = await touch.page.evaluate(() => [document.documentElement.scrollWidth, innerWidth]);
check(phoneWidth[0] <= phoneWidth[1], `the buttons fit the phone's screen (page ${phoneWidth[0]} of ${phoneWidth[1]} px)`);
// The screen's one colour, once it is no longer the colour it was, the same in two looks in a
// row (a look may catch the canvas between two of its frames): up to 100 looks.
async function screenTurns(from) {
  let last = null;
  for (let look = 0; look < 100; ++look) {
    const { counts } = await screen(touch.page);
    const colour = counts.size === 1 ? [...counts.keys()][0] : null;
    if (colour !== null && colour !== from && colour === last) return colour;
    last = colour;
  }
  return from;
}
// The screen and the buttons in view together, so that looking at the one scrolls neither.
await touch.page.$eval('#player .stage', (stage) => stage.scrollIntoView({ block: 'start' }));
const idle = await screenTurns('');
const consoleKeyOf = { a: 'KeyX', b: 'KeyZ', l: 'KeyA', r: 'KeyS', start: 'Enter', select: 'Backspace',
  up: 'ArrowUp', down: 'ArrowDown', left: 'ArrowLeft', right: 'ArrowRight' };
const seen = {};
for (const name of padButtons) {
  const box = await (await touch.page.$(`#player [data-button="${name}"]`)).boundingBox();
  await touch.page.touchscreen.touchStart(box.x + box.width / 2, box.y + box.height / 2);
  const touched = await screenTurns(idle);
  await touch.page.touchscreen.touchEnd();
  const released = await screenTurns(touched);
  await touch.page.focus('#screen');
  await touch.page.keyboard.down(consoleKeyOf[name]);
  const keyed = await screenTurns(idle);
  await touch.page.keyboard.up(consoleKeyOf[name]);
  await screenTurns(keyed);
  seen[name] = touched;
  check(touched !== idle && touched === keyed && released === idle,
    `the on-screen ${name} reaches the core as its key does (#${idle}, held #${touched}, ` +
    `by the key #${keyed}, released #${released})`);
}
check(new Set(Object.values(seen)).size === padButtons.length, 'each on-screen button is a button of its own to the core');
await touch.page.close();

check(errors.every((error) => /sw\.js|404/.test(error)),
  'the isolated page reports no error beyond the missing service worker');
for (const error of errors) console.log(`      ${error}`);

const sum = (list) => list.reduce((total, { bytes }) => total + bytes, 0);
const core = firstPlay.filter(({ name }) => name.startsWith('/player/core/'));
console.log(`bench: bytes served before the first Play: ${sum(fetchedBefore)} ` +
  `(${fetchedBefore.length} requests, the service worker's included); by the first Play: ` +
  `${sum(firstPlay)} (${firstPlay.length} requests; the core's ${sum(core)} in ` +
  `${new Set(core.map(({ name }) => name)).size} files)`);
console.log(`bench: the core's start, from the press to its first frame: ${started} ms`);
console.log(`bench: frames per second at 1×: ${fps.toFixed(1)}; at 2×: ${fpsAt[2].toFixed(1)}; ` +
  `at 4×: ${fpsAt[4].toFixed(1)}`);

// Without isolation: the page still extracts, and its play buttons say why they cannot play.
const plainSite = await serve({ isolated: false, worker: false });
const plain = await openPage(plainSite.origin);
check(await plain.page.evaluate(() => !crossOriginIsolated), 'the page served without the headers and the service worker is not isolated');
await pickSample(plain.page);
const report = await plain.page.$eval('#output', (output) => output.textContent);
check(report.includes("'durk-game.gba' successfully created ...") &&
  await plain.page.$$eval('a[download="durk-game.gba"]', (links) => links.length) === 1,
  'without isolation the page still extracts and offers the image');
const buttons = await plain.page.$$eval('#files button[data-play]', (list) => list.map((button) =>
  ({ name: button.dataset.play, disabled: button.getAttribute('aria-disabled') === 'true', text: button.innerText })));
check(buttons.length === 2 && buttons.every(({ disabled, text }) => disabled &&
  /not cross-origin isolated/.test(text)),
  `without isolation the play buttons say why they cannot play (${JSON.stringify(buttons.map(({ text }) => text))})`);
await plain.page.$$eval('button[data-play]', (list) => list.forEach((button) => button.click()));
await new Promise((resolve) => setTimeout(resolve, 500));
check(!plainSite.served.some(({ name }) => name.startsWith('/player/core/')) &&
  await plain.page.$('#player') === null, 'without isolation a press loads no core');
check(plain.errors.every((error) => /sw\.js|404/.test(error)),
  'the page without isolation reports no error beyond the missing service worker');
for (const error of plain.errors) console.log(`      ${error}`);

// As a static host serves it: the service worker makes the page cross-origin isolated, the
// player plays, and the core it kept at the first play serves the next without the network.
const staticSite = await serve({ isolated: false, worker: true });
const kept = await openPage(staticSite.origin, { reloads: true });
check(await kept.page.evaluate(() => crossOriginIsolated && navigator.serviceWorker.controller !== null),
  'served without the headers, the page is cross-origin isolated by its service worker');
await pickSample(kept.page);
await kept.page.waitForSelector('button[data-play="durk-game.gba"]:not([aria-disabled="true"])', { timeout: 10000 });
await press(kept.page, 'button[data-play="durk-game.gba"]');
await playUntil(kept.page, 'durk-game.gba', 60);
await press(kept.page, '#player [data-action="pause"]');
shown = await screen(kept.page);
check(sameProportions(shown.counts, nativeIntro.screens[60]),
  `under the service worker durk-game.gba plays: the intro's checkerboard (${describe(shown.counts)})`);
const coreFetches = () => staticSite.served.filter(({ name }) => name.startsWith('/player/core/')).length;
const firstFetches = coreFetches();
await press(kept.page, 'button[data-play="game.gba"]');
await playUntil(kept.page, 'game.gba', 30);
check(firstFetches > 0 && coreFetches() === firstFetches,
  `the second play takes the core from the service worker's cache (${firstFetches} fetches of ` +
  `core/ at the first, none at the second)`);
check(kept.errors.length === 0, 'the page under the service worker reports no error');
for (const error of kept.errors) console.log(`      ${error}`);

await browser.close();
await isolatedSite.close();
await plainSite.close();
await staticSite.close();
finish('player_test');
