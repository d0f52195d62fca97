// The pictures of the page that the documentation shows, made from the built site in headless
// Chromium, so that they show the page as it is: after "Try the sample cartridge", on a desktop
// (1280 px wide) and on a phone (360 px, touch), and the player open on the sample's intro.
// Run by hand, or through the build's web_screenshots target, which writes them into
// doc/screens/ of the sources.
//
//   node screenshots.mjs --site DIR --npm DIR --out DIR
//
// --npm names a folder where `npm ci` installed web/package.json's packages (puppeteer-core).
// Writes page-desktop.png, page-phone.png and player-desktop.png into --out.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { launchBrowser, packagesIn, parseOptions, serveSite } from './harness.mjs';

const options = parseOptions(['site', 'npm', 'out']);
const puppeteer = packagesIn(options.npm)('puppeteer-core');
const out = path.resolve(options.out);
fs.mkdirSync(out, { recursive: true });
const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'durk-screens-'));
process.on('exit', () => fs.rmSync(profile, { recursive: true, force: true }));

// Cross-origin isolated as the service worker makes it, without the worker's first-visit reload.
const server = await serveSite(options.site, { isolated: true, hidden: ['/sw.js'] });
const browser = await launchBrowser(puppeteer, profile, ['--enable-unsafe-swiftshader', '--force-color-profile=srgb',
  '--hide-scrollbars']);

// A page at this viewport, the sample tried, its report, checksums and set all in.
async function sampled(viewport) {
  const page = await browser.newPage();
  await page.setViewport(viewport);
  await page.emulateMediaFeatures([{ name: 'prefers-color-scheme', value: 'light' }]);
  await page.goto(server.origin + '/', { waitUntil: 'load' });
  await page.waitForFunction(() => document.body.dataset.state === 'ready', { timeout: 60000 });
  await page.click('#try-sample');
  await page.waitForFunction(() => document.body.dataset.state === 'done' &&
    document.getElementById('catalogue').dataset.ready === 'true' &&
    document.getElementById('catalogue-xlsx').dataset.ready === 'true' &&
    document.getElementById('intros').dataset.ready === 'true', { timeout: 60000 });
  // Every strip of the map drawn, as it would be once scrolled to.
  await page.evaluate(async () => {
    for (const figure of document.querySelectorAll('#files figure')) {
      if (figure.querySelector('svg') !== null) continue;
      figure.scrollIntoView();
      while (figure.isConnected) await new Promise((resolve) => requestAnimationFrame(resolve));
    }
    window.scrollTo(0, 0);
    document.activeElement?.blur();
    // A picture of the whole page paints what is out of sight too.
    for (const chunk of document.querySelectorAll('.chunk')) chunk.style.contentVisibility = 'visible';
  });
  await page.mouse.move(0, 0);
  return page;
}

const shot = async (page, name, settings) => {
  const file = path.join(out, name);
  await page.screenshot({ path: file, ...settings });
  console.log(`screenshot: ${file}`);
};

const desktop = await sampled({ width: 1280, height: 800 });
await shot(desktop, 'page-desktop.png', { fullPage: true });
// The player, opened from the sample's image, at the frame where the intro is on screen.
await desktop.$eval('button[data-play="durk-game.gba"]', (button) => button.click());
await desktop.waitForFunction(() => Number(document.getElementById('player')?.dataset.frames) >= 90, { timeout: 60000 });
await desktop.$eval('#player [data-action="pause"]', (button) => button.click());
await desktop.evaluate(() => document.activeElement?.blur());
await shot(desktop, 'player-desktop.png', {});
await desktop.close();

const phone = await sampled({ width: 360, height: 740, hasTouch: true, isMobile: true, deviceScaleFactor: 1 });
await shot(phone, 'page-phone.png', { fullPage: true });
await phone.close();

await browser.close();
await server.close();
