// Writes the site's service worker from its template: the build's name (a content hash of every
// file of the site), the files it keeps for use without a network from the start, and those
// under player/core/, the player's core, which it keeps apart once a page under it is idle. Run after
// every build of the site, so that any file added to the site is in the list.
//
//   node precache.mjs sw.js.in SITE        writes SITE/sw.js, if it changed
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';

const [template, site] = process.argv.slice(2);
if (!template || !site) {
  console.error('usage: node precache.mjs sw.js.in SITE');
  process.exit(2);
}

// Every file below the site, as URL paths relative to it, in code unit order.
function walk(folder, prefix) {
  const files = [];
  for (const entry of fs.readdirSync(folder, { withFileTypes: true })) {
    if (entry.name.startsWith('.')) continue;
    const relative = prefix + entry.name;
    if (entry.isDirectory()) files.push(...walk(path.join(folder, entry.name), relative + '/'));
    else if (entry.isFile()) files.push(relative);
  }
  return files;
}
const files = walk(site, '').filter((file) => file !== 'sw.js').sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));

// The hash covers the files under player/core/ too: a new core is a new build.
const hash = createHash('sha256');
for (const file of files) {
  const bytes = fs.readFileSync(path.join(site, file));
  hash.update(`${file}\0${bytes.length}\0`).update(bytes);
}
const inCore = (file) => file.startsWith('player/core/');
const build = { hash: hash.digest('hex').slice(0, 16), files: files.filter((file) => !inCore(file)),
  core: files.filter(inCore) };

const marker = /^const build = .*;$/m;
const source = fs.readFileSync(template, 'utf8');
if (!marker.test(source)) {
  console.error(`${template}: no line "const build = ...;" to fill in`);
  process.exit(1);
}
const worker = source.replace(marker, () => `const build = ${JSON.stringify(build)};`);
const output = path.join(site, 'sw.js');
if (!fs.existsSync(output) || fs.readFileSync(output, 'utf8') !== worker) fs.writeFileSync(output, worker);
console.log(`sw.js: build ${build.hash}, ${build.files.length} files kept offline, ${build.core.length} of the core after a pick`);
