// A set against its DATs, in real headless Chromium: one pick of a DAT, images of every status
// (verified under the DAT's name and under another, verified by CRC32 and size alone, bad,
// unknown), a DAT that does not parse, a file that is not there, a zip that holds only folders,
// a damaged zip and a zip with a damaged entry; then a zipped set that holds its own DAT. For
// each: the report whole against the native durk's with the page's own lines in their places,
// the count, the catalogue whole (CSV, every column, checksums from Node's crypto and zlib, the
// formula guard) and its workbook read back with exceljs (every cell's type), the summary and
// the missing games, the fixdat, the files to look at, the intros table against the catalogue,
// each file's block, and the DATs DURK writes, read back, their checksums against the native
// durk's images and the originals. Then the DATs kept: a DAT picked alone and the images after
// it, across a reload, forgotten; two DATs sharing games with the same DAT loose and zipped, a
// nodump rom, a game half there and a duplicate; a DAT of thousands of games whose rows are made
// as they scroll into view; saved names that saving would rewrite or that differ in case only,
// in the links, durk-images.dat and the zip of all images; and a set of 160 per-game zips with
// its DAT, picked five times on 15 cores, every row whole.
//
//   node set_test.mjs --site DIR --npm DIR --durk DURK --fixtures WEB_FIXTURES
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import { check, checkOrigin, csvRows, finish, fixtureImages, launchBrowser, nativeDurk, packagesIn, parseOptions, same, serveSite, watchedPage, zip } from './harness.mjs';

const options = parseOptions(['site', 'npm', 'durk', 'fixtures']);
const packages = packagesIn(options.npm);
const puppeteer = packages('puppeteer-core');
const ExcelJS = packages('exceljs');
const { unzipSync } = packages('fflate');
const { work, folder } = fixtureImages(options.fixtures, 'durk-set-', ['table', 'small:160']);
// The DATs the page wrote are read back with the page's own reader, whose Node tests hold it
// against documents of their own (dat_test.mjs), where it is in web/.
const { readDat } = await import('../../web/lib/dat.js');
const table = folder('table');
const sample = path.resolve(path.dirname(options.durk), 'sample');
const hex = (algorithm, bytes) => createHash(algorithm).update(bytes).digest('hex');
const sumsOf = (bytes) => ({ crc32: zlib.crc32(bytes).toString(16).padStart(8, '0'), md5: hex('md5', bytes), sha1: hex('sha1', bytes) });
const escape = (text) => text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
const rom = (name, { size, crc32, md5, sha1 }) =>
  `<rom name="${escape(name)}"${size === undefined ? '' : ` size="${size}"`}${crc32 ? ` crc="${crc32.toUpperCase()}"` : ''}` +
  `${md5 ? ` md5="${md5}"` : ''}${sha1 ? ` sha1="${sha1}"` : ''}/>`;
const datText = (games) => '<?xml version="1.0"?>\n<!DOCTYPE datafile PUBLIC "-//Logiqx//DTD ROM Management Datafile//EN" ' +
  '"http://www.logiqx.com/Dats/datafile.dtd">\n<datafile>\n\t<header><name>Test set</name></header>\n' +
  games.map(([name, roms]) => `\t<game name="${escape(name)}">\n\t\t<description>${escape(name)}</description>\n` +
    roms.map((entry) => `\t\t${entry}\n`).join('') + '\t</game>\n').join('') + '</datafile>\n';

// ---- the files ----
const pickDir = path.join(work, 'pick');
fs.mkdirSync(pickDir);
const write = (name, bytes) => {
  fs.writeFileSync(path.join(pickDir, name), bytes);
  return path.join(pickDir, name);
};
const game = fs.readFileSync(path.join(sample, 'game.gba'));
const altered = Buffer.from(game);
altered[0x1000] ^= 0xff; // in the game, away from its intro: another dump that carries the same intro
const bytesOf = { 'a.gba': game, 'b.gba': fs.readFileSync(table[1]), 'c.gba': fs.readFileSync(path.join(sample, 'game-only.gba')),
  '=2+3.gba': altered };
const alpha = 'Alpha & <Omega> "Deluxe" (World)';
const b = bytesOf['b.gba'];
const dat = datText([
  [alpha, [rom(`${alpha}.gba`, { size: game.length, ...sumsOf(game) })]], // a.gba, verified under another name
  ['Beta (Europe)', [rom('b.gba', { size: b.length, crc32: sumsOf(b).crc32 })]], // b.gba, by CRC32 and size
  ['Gamma (Japan)', [rom('c.gba', { size: 4, ...sumsOf(Buffer.from('gone')) })]], // c.gba: bad
  ['Delta (USA)', [rom('delta.gba', { size: 8, ...sumsOf(Buffer.from('no image')) })]], // missing
]);
const brokenDat = '<?xml version="1.0"?>\n<datafile>\n\t<game name="x">\n</datafile>\n';
const inputs = [write('set.dat', dat), ...Object.entries(bytesOf).map(([name, bytes]) => write(name, bytes)),
  write('broken.dat', brokenDat), path.join(pickDir, 'missing.gba'),
  write('folders.zip', zip({ 'empty/': new Uint8Array(0), 'empty/deeper/': new Uint8Array(0) })),
  write('damaged.zip', zip({ 'x.gba': new Uint8Array(game) }).subarray(0, 200))];
const damagedEntry = new Uint8Array(fs.readFileSync(table[3]));
const stored = zip({ 'ok.gba': new Uint8Array(fs.readFileSync(table[2])), 'bad.gba': damagedEntry }, { store: true });
stored[Buffer.from(stored).indexOf(Buffer.from(damagedEntry.subarray(0, 64))) + 100] ^= 0xff; // its CRC32 no longer holds
inputs.push(write('stored.zip', stored));

// What the native durk prints and writes for these names, in a folder that holds them (null:
// not there): its report cut into its banner and each file's block, each image's bytes.
const durk = nativeDurk(options.durk, work, { digest: (file) => fs.readFileSync(file) });
function native(files) {
  const run = durk(files.map(([name, bytes]) => (bytes === null ? { path: null, name } : { name, bytes })));
  const [banner, ...blocks] = run.text.split(/(?=Checking ')/);
  const images = Object.fromEntries(Object.entries(run.images).map(([output, bytes]) => [output.slice('durk-'.length), bytes]));
  return { banner, blocks, images };
}

// The catalogue's row of a file durk checked, from its native block, its bytes and its image.
const columns = ['name', 'size', 'result', 'message', 'start_address', 'intro_start_address', 'intro_file_offset',
  'intro_length', 'crc32', 'md5', 'sha1', 'image_crc32', 'image_md5', 'image_sha1', 'intro_crc32', 'intro_md5',
  'intro_sha1', 'dat_game', 'dat_rom', 'dat_status'];
function checkedRow(name, bytes, block, image, datFields) {
  const field = (label) => new RegExp(`${label}\\.+: (0x[0-9a-f]+)`).exec(block)[1];
  const lines = block.split('\n');
  const message = lines[lines.findIndex((line) => line.startsWith('Assumed intro length')) + 1];
  const [offset, length] = ['Intro file offset', 'Assumed intro length'].map((label) => parseInt(field(label), 16));
  const none = { crc32: '', md5: '', sha1: '' };
  const own = bytes === null ? none : sumsOf(bytes);
  const made = image ? sumsOf(image) : none;
  const intro = image ? sumsOf(bytes.subarray(offset, offset + length)) : none;
  return [name, bytes === null ? '' : String(bytes.length), image ? '0' : 'not 0', message, field('Start address'),
    field('Intro start address'), field('Intro file offset'), field('Assumed intro length'), own.crc32, own.md5, own.sha1,
    made.crc32, made.md5, made.sha1, intro.crc32, intro.md5, intro.sha1, ...datFields];
}
const lineRow = (name, size, message, datFields) => [name, String(size), '', message, ...Array(13).fill(''), ...datFields];
const guarded = (cell) => (/^[=+\-@\t\r]/.test(cell) ? "'" + cell : cell);

// ---- the page ----
const server = await serveSite(options.site, { hidden: ['/sw.js'] });
const browser = await launchBrowser(puppeteer, path.join(work, 'profile'));
const { page, requests, errors } = await watchedPage(browser);
await page.goto(server.origin + '/', { waitUntil: 'load' });
await page.waitForFunction(() => document.body.dataset.state === 'ready', { timeout: 60000 });

// A pick, and everything the page shows and offers for it once its catalogues are made.
async function pick(files) {
  const before = await page.evaluate(() => Number(document.body.dataset.handled ?? 0));
  await (await page.$('#file-picker')).uploadFile(...files);
  await page.waitForFunction((until) => Number(document.body.dataset.handled ?? 0) > until &&
    document.getElementById('intros').dataset.ready === 'true' &&
    ['true', 'error'].includes(document.getElementById('catalogue-xlsx').dataset.ready), { timeout: 300000 }, before);
  const got = await page.evaluate(async () => {
    const element = (id) => document.getElementById(id);
    const fetched = async (id) => (element(id).hidden || !element(id).href ? null : (await fetch(element(id).href)).text());
    const workbook = element('catalogue-xlsx');
    const xlsx = workbook.dataset.ready === 'true'
      ? [...new Uint8Array(await (await fetch(workbook.href)).arrayBuffer())] : workbook.title;
    const csv = await (await fetch(element('catalogue').href)).text();
    return {
      text: element('output').textContent, done: element('summary').textContent,
      summary: { text: element('set-summary').textContent, ...element('set-summary').dataset },
      csv, xlsx, xlsxName: workbook.download, missing: await fetched('dat-missing'), fixdat: await fetched('dat-fixdat'),
      introsDat: await fetched('intro-dat'), imagesDat: await fetched('images-dat'),
      names: ['dat-missing', 'dat-fixdat', 'intro-dat', 'images-dat'].map((id) => element(id).download),
      intros: [...element('intros').querySelectorAll('tbody tr')].map((row) => ({
        sha1: row.dataset.introSha1, count: row.dataset.count,
        cells: [...row.cells].slice(0, 4).map((cell) => (cell.querySelector('li')
          ? [...cell.querySelectorAll('li')].map((item) => item.textContent) : cell.textContent)),
        play: row.querySelector('button[data-play]')?.dataset.play ?? null })),
      blocks: [...document.querySelectorAll('#files details')].map((details) => [details.dataset.name,
        Object.fromEntries([...details.querySelectorAll('dt')].map((term) => [term.textContent, term.nextElementSibling.textContent]))]),
      saved: Object.fromEntries([...document.querySelectorAll('#files a[download]')].map((link) => [link.dataset.name, link.download])),
    };
  });
  // A BOM the text of a fetch drops.
  return { ...got, rows: csvRows(got.csv.replace(/^\ufeff/, '')), problems: await problemRows(), kept: await keptShown() };
}

// The DATs kept, as #dat-loaded shows them.
const keptShown = () => page.evaluate(() => {
  const loaded = document.getElementById('dat-loaded');
  return { hidden: document.getElementById('kept').hidden, games: loaded.dataset.games, dats: loaded.dataset.dats,
    items: [...loaded.querySelectorAll('li')].map((item) => item.textContent) };
});

// Every row of the files to look at, each hundred read once made as it is scrolled into the
// table's box (those far from it are taken away again); and the filters' counts.
const problemRows = () => page.evaluate(async () => {
  const table = document.getElementById('set-problems');
  const frame = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
  const rows = [];
  for (const body of table.tBodies) {
    for (let turns = 0; body.querySelector('tr.placeholder') !== null && turns < 100; ++turns) {
      body.scrollIntoView({ block: 'nearest' });
      await frame();
    }
    // Each row's status as data-status has it, and its cells but the first, which shows the same.
    rows.push(...[...body.rows].map((row) => {
      const [status, ...cells] = [...row.cells].map((cell) => cell.textContent);
      return [row.dataset.status === status ? status : `${row.dataset.status} shown as ${status}`, ...cells];
    }));
  }
  return {
    rows,
    filters: Object.fromEntries([...document.querySelectorAll('[data-filter]')].map((button) => [button.dataset.filter, button.dataset.count])),
  };
});

// A pick of DATs alone: what the page says of it, and the DATs it keeps.
async function pickDats(files) {
  const before = await page.evaluate(() => Number(document.body.dataset.handled ?? 0));
  await (await page.$('#file-picker')).uploadFile(...files);
  await page.waitForFunction((until) => Number(document.body.dataset.handled ?? 0) > until &&
    document.getElementById('intros').dataset.ready === 'true', { timeout: 300000 }, before);
  const got = await page.evaluate(() => ({ text: document.getElementById('output').textContent,
    done: document.getElementById('summary').textContent, summary: document.getElementById('set-summary').textContent }));
  return { ...got, kept: await keptShown() };
}
const forget = async () => {
  await page.evaluate(() => document.getElementById('dat-forget').click());
  await page.waitForFunction(() => document.getElementById('kept').hidden);
};
// The page loaded anew, once it has read the DATs it keeps.
const reload = async () => {
  await page.reload({ waitUntil: 'load' });
  await page.waitForFunction(() => document.body.dataset.state === 'ready' &&
    document.getElementById('dat-loaded').dataset.dats !== undefined, { timeout: 60000 });
};

// The workbook read back: each cell's type and value, by row, the header's row first.
async function workbookCells(bytes) {
  const workbook = new ExcelJS.Workbook();
  await workbook.xlsx.load(Buffer.from(bytes));
  const cells = [];
  workbook.worksheets[0].eachRow({ includeEmpty: true }, (row, at) => {
    cells[at - 1] = columns.map((_, i) => {
      const cell = row.getCell(i + 1);
      if (cell.type === ExcelJS.ValueType.Null) return null;
      return [cell.type === ExcelJS.ValueType.String ? 'text' : cell.type === ExcelJS.ValueType.Number ? 'number' : `type ${cell.type}`, cell.value];
    });
  });
  return cells;
}
// What the workbook must hold for the catalogue's rows: the counts as numbers, all else as text,
// without the CSV's guard, empty cells where the CSV's are.
const expectedCells = (rows) => [columns.map((column) => ['text', column]), ...rows.map((row) => row.map((value, i) => {
  if (value === '') return null;
  if (columns[i] === 'size' || columns[i] === 'result') return ['number', Number(value)];
  return ['text', value];
}))];

// ---- a DAT and images of every status, and every kind of file that durk does not check ----
const shown = await pick(inputs);
const want = native([...Object.entries(bytesOf), ['missing.gba', null], ['stored/ok.gba', fs.readFileSync(table[2])]]);
// The zip's entries in name order: bad.gba, then ok.gba.
const reason = (name) => new RegExp(`'${name.replace(/[.]/g, '\\.')}' cannot be unpacked: ([^\n]+)\n\n`).exec(shown.text)?.[1];
const damagedReason = reason('damaged.zip');
const entryReason = reason('stored/bad.gba');
check(damagedReason !== undefined && entryReason !== undefined, 'the damaged zip and the damaged entry each get their line');
const brokenLine = `'broken.dat' is no DAT: ${readDat(brokenDat, 'broken.dat').error}`;
same(shown.text, want.banner + want.blocks.slice(0, 4).join('') + brokenLine + '\n\n' + want.blocks[4] +
  "'folders.zip' holds no files\n\n" + `'damaged.zip' cannot be unpacked: ${damagedReason}\n\n` +
  `'stored/bad.gba' cannot be unpacked: ${entryReason}\n\n` + want.blocks[5],
'every status: the report is the console\'s, with one line for the broken DAT, each zip and the damaged entry, none for the DAT');
const imageCount = Object.keys(want.images).length;
same(shown.done, `Done: 10 files, ${imageCount} images written, 1 DAT`, 'every file is counted, the DAT apart');

const dats = { 'a.gba': [alpha, `${alpha}.gba`, 'verified'], 'b.gba': ['Beta (Europe)', 'b.gba', 'verified'],
  'c.gba': ['Gamma (Japan)', 'c.gba', 'bad'], '=2+3.gba': ['', '', 'unknown'] };
const expectedRows = [
  ...Object.entries(bytesOf).map(([name, bytes], i) => checkedRow(name, bytes, want.blocks[i], want.images[name], dats[name])),
  lineRow('broken.dat', brokenDat.length, brokenLine, ['', '', '']),
  checkedRow('missing.gba', null, want.blocks[4], undefined, ['', '', '']),
  lineRow('folders.zip', fs.statSync(inputs[7]).size, "'folders.zip' holds no files", ['', '', '']),
  lineRow('damaged.zip', 200, `'damaged.zip' cannot be unpacked: ${damagedReason}`, ['', '', '']),
  lineRow('stored/bad.gba', damagedEntry.length, `'stored/bad.gba' cannot be unpacked: ${entryReason}`, ['', '', '']),
  checkedRow('stored/ok.gba', fs.readFileSync(table[2]), want.blocks[5], want.images['stored/ok.gba'], ['', '', 'unknown']),
];
const result = columns.indexOf('result');
const comparable = (rows) => rows.map((row) => row.map((value, i) => (i === result && /^[1-9]\d*$/.test(value) ? 'not 0' : value)));
same(comparable(shown.rows), [columns, ...expectedRows.map((row) => row.map(guarded))],
  'every status: the catalogue, every column of every row, a row for every file, no checksum made up, formulas guarded');
same(shown.rows.map((row) => row[0]).filter((name) => name.includes('=')), ["'=2+3.gba"],
  'the name a spreadsheet would run as a formula has its guard');
check(shown.xlsxName === 'durk-catalogue.xlsx' && Array.isArray(shown.xlsx), `the catalogue's workbook is made (${Array.isArray(shown.xlsx) ? 'yes' : shown.xlsx})`);
if (Array.isArray(shown.xlsx)) {
  // The result codes as the catalogue has them, which its comparison above held against the report.
  same(await workbookCells(shown.xlsx), expectedCells(expectedRows.map((row, i) =>
    row.map((value, j) => (j === result ? shown.rows[i + 1][j] : value)))),
  'the workbook: the same rows, counts as numbers, names, checksums, addresses and messages as text, unguarded');
}

// The summary, and the games without a verified dump: Gamma's only image is bad, Delta has none.
same(shown.summary, { text: 'Against the DAT (4 games): 5 files looked up, 2 verified, 1 bad, 2 unknown; ' +
  'games 2 complete, 0 incomplete, 2 missing.',
verified: '2', bad: '1', unknown: '2', complete: '2', incomplete: '0', missing: '2', games: '4', looked: '5' },
'the summary counts the files looked up by status, and the games complete, incomplete and missing');
same(shown.missing, 'Gamma (Japan)\nDelta (USA)\n', 'the missing list: one game a line');
same(shown.names, ['durk-missing.txt', 'durk-fixdat.dat', 'durk-intros.dat', 'durk-images.dat'], 'the downloads are named');
const fixHeader = (dats, games) => ({ name: 'DURK fixdat', description: `The games of ${dats} not complete (${games})`,
  version: new Date().toISOString().slice(0, 10), author: `DURK ${fs.readFileSync(new URL('../../CMakeLists.txt', import.meta.url), 'utf8').match(/project\(durk VERSION (\S+)/)[1]}` });
const datRom = (name, bytes, size = bytes.length) => ({ name, size, ...Object.fromEntries(Object.entries(sumsOf(bytes)).map(([k, v]) => [k === 'crc32' ? 'crc' : k, v])) });
same(readDat(shown.fixdat ?? '', 'durk-fixdat.dat'), { name: 'durk-fixdat.dat', header: fixHeader('Test set', '2 games'), games: [
  { name: 'Gamma (Japan)', roms: [datRom('c.gba', Buffer.from('gone'), 4)] }, { name: 'Delta (USA)', roms: [datRom('delta.gba', Buffer.from('no image'))] },
] }, 'durk-fixdat.dat: the games without a verified dump, each with the roms it lacks');
same(shown.problems, { rows: [
  ['verified', 'a.gba', alpha, `${alpha}.gba`, `the DAT names it ${alpha}.gba`],
  ['bad', 'c.gba', 'Gamma (Japan)', 'c.gba', ''],
  ["unknown", '=2+3.gba', '', '', ''],
  ['unknown', 'stored/ok.gba', '', '', ''],
  ['missing', '', 'Gamma (Japan)', 'c.gba', ''],
  ['missing', '', 'Delta (USA)', 'delta.gba', ''],
], filters: { all: '6', bad: '1', unknown: '2', verified: '1', missing: '2', duplicate: '0' } },
'the files to look at: bad, unknown, named otherwise (the DAT\'s name beside), and the roms missing');
{
  const filtered = [];
  for (const kind of ['unknown', 'missing', 'duplicate', 'all']) {
    await page.click(`[data-filter="${kind}"]`);
    filtered.push([kind, (await problemRows()).rows.map(([status, name]) => `${status} ${name}`)]);
  }
  same(filtered, [['unknown', ['unknown =2+3.gba', 'unknown stored/ok.gba']], ['missing', ['missing ', 'missing ']], ['duplicate', []],
    ['all', shown.problems.rows.map(([status, name]) => `${status} ${name}`)]], 'the filters show one kind alone, or all');
}
same(shown.kept, { hidden: false, games: '4', dats: '1', items: ['Test set (4 games)'] }, 'the pick\'s DAT is kept, and shown');

// Each file's block shows its DAT entry as the catalogue has it (none where it has no checksums to
// look up), and empty checksums where the file could not be read.
same(shown.blocks.map(([name, terms]) => [name, ...['DAT game', 'DAT rom', 'DAT status'].map((term) => terms[term] ?? '')]),
  shown.rows.slice(1).map((row) => [row[0].replace(/^'/, ''), ...row.slice(-3)]), "each file's block shows its DAT entry");
same(shown.blocks.find(([name]) => name === 'missing.gba')[1], { 'file CRC32': '', 'file MD5': '', 'file SHA1': '' },
  'a file that is not there: its block shows no checksums');

// The intros table against the catalogue: one row per distinct intro_sha1, most carried first.
function introsOf(rows) {
  const found = new Map();
  for (const row of rows) {
    const sha1 = row[columns.indexOf('intro_sha1')];
    if (sha1 === '') continue;
    if (!found.has(sha1)) found.set(sha1, { sha1, length: parseInt(row[columns.indexOf('intro_length')], 16), rows: [] });
    found.get(sha1).rows.push(row);
  }
  return [...found.values()].sort((x, y) => y.rows.length - x.rows.length || (x.sha1 < y.sha1 ? -1 : 1));
}
const intros = introsOf(expectedRows);
same(shown.intros, intros.map(({ sha1, length, rows }) => ({ sha1, count: String(rows.length),
  cells: [sha1.slice(0, 12), `${length.toLocaleString('en')} byte${length === 1 ? '' : 's'}`, String(rows.length),
    rows.map((row) => (row[17] ? `${row[0]} [${row[17]}]` : row[0]))], play: 'durk-' + rows[0][0] })),
'the intros table: each intro of the catalogue once, most carried first, its images with their DAT games, Play for the first');
check(intros[0]?.rows.length === 2, 'the sample game and its altered dump carry one intro');

// The DATs DURK wrote, read back; their checksums are those of the native durk's images and of
// the intros' bytes in the originals.
const date = /<version>(\d{4}-\d\d-\d\d)<\/version>/.exec(shown.introsDat ?? '')?.[1];
const version = fs.readFileSync(new URL('../../CMakeLists.txt', import.meta.url), 'utf8').match(/project\(durk VERSION (\S+)/)[1];
const header = (name, what) => ({ name, description: `${what} of set.dat (${imageCount} images)`, version: date, author: `DURK ${version}` });
const rowSums = (row, prefix) => ({ crc: row[columns.indexOf(prefix + 'crc32')],
  md5: row[columns.indexOf(prefix + 'md5')], sha1: row[columns.indexOf(prefix + 'sha1')] });
same(readDat(shown.introsDat ?? '', 'durk-intros.dat'), { name: 'durk-intros.dat', header: header('DURK intros', 'Intros'),
  games: intros.map(({ sha1, length, rows }) => ({ name: `intro-${sha1.slice(0, 12)}`,
    roms: [{ name: `intro-${sha1.slice(0, 12)}.bin`, size: length, ...rowSums(rows[0], 'intro_') }] })) }, 'durk-intros.dat: one game per intro, its bytes\' size and checksums');
// Named as the page's links save them.
const nativeImages = Object.entries(want.images).map(([name, bytes]) => ({ savedName: shown.saved['durk-' + name], bytes }))
  .sort((x, y) => (x.savedName < y.savedName ? -1 : 1));
same(readDat(shown.imagesDat ?? '', 'durk-images.dat'), { name: 'durk-images.dat', header: header('DURK images', 'Images'),
  games: nativeImages.map(({ savedName, bytes }) => {
    const sums = sumsOf(bytes);
    return { name: savedName.replace(/\.[^.]*$/, ''), roms: [{ name: savedName, size: bytes.length, crc: sums.crc32, md5: sums.md5, sha1: sums.sha1 }] };
  }) }, 'durk-images.dat: one game per image, as saved, with the native image\'s size and checksums');
check(shown.introsDat?.includes(`[${escape(alpha)}]`), "durk-intros.dat names an image's DAT game, escaped");
check(date === new Date().toISOString().slice(0, 10), 'the DATs carry the date');

// The same pick again: the same DATs, byte for byte.
const again = await pick(inputs);
same([again.introsDat, again.imagesDat, again.fixdat, again.csv, again.summary, again.kept],
  [shown.introsDat, shown.imagesDat, shown.fixdat, shown.csv, shown.summary, shown.kept],
  'the same pick gives the same DATs, catalogue and summary; its DAT, kept again, counts once');

// ---- a DAT kept: picked alone, then the images; across a reload; forgotten ----
{
  await forget();
  const alone = await pickDats([inputs[0]]);
  same([alone.text, alone.done, alone.kept], [want.banner, 'Done: 0 files, 0 images written, 1 DAT',
    { hidden: false, games: '4', dats: '1', items: ['Test set (4 games)'] }], 'a DAT picked alone: no file, the DAT kept');
  const images = await pick(inputs.slice(1));
  same([images.csv, images.summary, images.missing, images.fixdat, images.problems], [shown.csv, shown.summary, shown.missing, shown.fixdat, shown.problems],
    'the images picked after their DAT: every status, count and list as with the DAT in the pick');
  await reload();
  same(await keptShown(), shown.kept, 'after a reload, the DAT is still kept');
  const reloaded = await pick(inputs.slice(1));
  same([reloaded.csv, reloaded.summary], [shown.csv, shown.summary], 'after a reload, the images are checked against the kept DAT');
  await forget();
  await reload();
  same(await keptShown(), { hidden: true, games: '0', dats: '0', items: [] }, 'a DAT forgotten stays forgotten after a reload');
}

// ---- a zipped set that holds its own DAT ----
const x = fs.readFileSync(path.join(sample, 'game.gba'));
const y = fs.readFileSync(table[1]);
const setZip = write('set.zip', zip({ 'set.dat': new TextEncoder().encode(datText([['Ex (World)', [rom('ex.gba', { size: x.length, ...sumsOf(x) })]],
  ['Zed (World)', [rom('zed.gba', { size: 1, crc32: '00000000' })]]])), 'sub/y.gba': new Uint8Array(y), 'x.gba': new Uint8Array(x) }));
const zipped = await pick([setZip]);
const zippedWant = native([['set/sub/y.gba', y], ['set/x.gba', x]]);
same(zipped.text, zippedWant.banner + zippedWant.blocks.join(''), 'a zipped set: its DAT is read, not reported; its images are');
same(zipped.done, `Done: 2 files, ${Object.keys(zippedWant.images).length} images written, 1 DAT`, 'a zipped set: its DAT is no file of the set');
same(zipped.rows.slice(1).map((row) => [row[0], ...row.slice(-3)]),
  [['set/sub/y.gba', '', '', 'unknown'], ['set/x.gba', 'Ex (World)', 'ex.gba', 'verified']], 'a zipped set: its images looked up in its own DAT');
same([zipped.summary.text, zipped.missing], ['Against the DAT (2 games): 2 files looked up, 1 verified, 0 bad, 1 unknown; ' +
  'games 1 complete, 0 incomplete, 1 missing.', 'Zed (World)\n'], 'a zipped set: its summary and its missing game');


// ---- two DATs that share games, one of them loose and zipped; a nodump rom, a game half there
// and a duplicate ----
{
  await forget();
  const c = bytesOf['c.gba'];
  const other = '<?xml version="1.0"?>\n<datafile>\n\t<header><name>Other set</name><version>2</version></header>\n' +
    `\t<game name="${escape(alpha)}">${rom(`${alpha}.gba`, { size: game.length, ...sumsOf(game) })}</game>\n` +
    `\t<game name="Two roms (World)">${rom('two-1.gba', { size: b.length, ...sumsOf(b) })}${rom('two-2.gba', { size: 6, ...sumsOf(Buffer.from('absent')) })}</game>\n` +
    `\t<game name="Nodumped (World)">${rom('c-real.gba', { size: c.length, ...sumsOf(c) })}<rom name="c-lost.gba" status="nodump"/></game>\n` +
    '</datafile>\n';
  const both = write('both.zip', zip({ 'set.dat': new TextEncoder().encode(dat), 'other.dat': new TextEncoder().encode(other) }));
  const copy = write('a-copy.gba', game);
  const shared = await pick([inputs[0], both, inputs[1], inputs[2], inputs[3], copy]);
  const written = ['a.gba', 'b.gba', 'c.gba'].filter((name) => want.images[name]).length + 1;
  same(shared.done, `Done: 4 files, ${written} images written, 3 DATs`, 'two DATs and one of them again in a zip: 3 DATs read');
  same(shared.kept, { hidden: false, games: '6', dats: '2', items: ['Test set (4 games)', 'Other set, version 2 (3 games)'] },
    'the same DAT loose and zipped is kept once; the games two DATs share count once');
  same(shared.summary, { text: 'Against the DATs (6 games): 4 files looked up, 4 verified, 0 bad, 0 unknown; ' +
    'games 3 complete, 1 incomplete, 2 missing.',
  verified: '4', bad: '0', unknown: '0', complete: '3', incomplete: '1', missing: '2', games: '6', looked: '4' },
  'each game counted once across DATs: a nodump rom never needed, a game with one rom of two incomplete');
  same(shared.missing, 'Gamma (Japan)\nDelta (USA)\n', 'the missing list: the games of neither DAT there at all');
  same(readDat(shared.fixdat ?? '', 'durk-fixdat.dat'), { name: 'durk-fixdat.dat', header: fixHeader('Test set, Other set', '3 games'), games: [
    { name: 'Gamma (Japan)', roms: [datRom('c.gba', Buffer.from('gone'), 4)] }, { name: 'Delta (USA)', roms: [datRom('delta.gba', Buffer.from('no image'))] },
    { name: 'Two roms (World)', roms: [datRom('two-2.gba', Buffer.from('absent'))] },
  ] }, 'durk-fixdat.dat: the missing and incomplete games, each with only the roms still needed');
  same(shared.problems.rows, [
    ['verified', 'a.gba', alpha, `${alpha}.gba`, `the DAT names it ${alpha}.gba`],
    ['verified', 'c.gba', 'Nodumped (World)', 'c-real.gba', 'the DAT names it c-real.gba'],
    ['verified', 'a-copy.gba', alpha, `${alpha}.gba`, `the DAT names it ${alpha}.gba`],
    ['duplicate', 'a-copy.gba', alpha, `${alpha}.gba`, 'the same bytes as a.gba'],
    ['missing', '', 'Gamma (Japan)', 'c.gba', ''],
    ['missing', '', 'Delta (USA)', 'delta.gba', ''],
    ['missing', '', 'Two roms (World)', 'two-2.gba', ''],
  ], 'the files to look at: a file under another name than its DAT\'s, a duplicate, each rom still needed');

  // The same DATs, one kept from a pick of its own and the other in the pick of the images: added
  // to the one kept.
  await forget();
  await pickDats([inputs[0]]);
  const otherOnly = write('other.zip', zip({ 'other.dat': new TextEncoder().encode(other) }));
  const later = await pick([otherOnly, inputs[1], inputs[2], inputs[3], copy]);
  same([later.done, later.kept, later.summary, later.missing, later.fixdat, later.problems],
    [`Done: 4 files, ${written} images written, 1 DAT`, shared.kept, shared.summary, shared.missing, shared.fixdat, shared.problems],
    'a later pick\'s DAT is added to the one kept: the same counts, lists and files to look at');
}

// ---- a DAT of thousands of games: the rows made as they scroll into view ----
{
  await forget();
  const many = 3000;
  const bigDat = write('big.dat', datText(Array.from({ length: many }, (_, i) =>
    [`Game ${String(i).padStart(4, '0')}`, [rom(`game-${i}.gba`, { size: 1024 + i, crc32: (0x10000000 + i).toString(16) })]])));
  const alone = await pickDats([bigDat]);
  same([alone.kept.games, alone.summary], [String(many), `Against the DAT (${many} games): 0 files looked up, 0 verified, 0 bad, 0 unknown; ` +
    `games 0 complete, 0 incomplete, ${many} missing.`], 'a DAT of thousands of games picked alone: every game missing');
  const made = await page.evaluate(() => ({ rows: document.getElementById('set-problems').dataset.rows,
    real: document.querySelectorAll('#set-problems tr[data-status]').length, chunks: document.getElementById('set-problems').tBodies.length }));
  check(made.rows === String(many) && made.chunks === many / 100 && made.real > 0 && made.real <= 1000,
    `the table of ${made.rows} rows makes only those near its view at first (${made.real} made, in ${made.chunks} parts)`);
  const all = await problemRows();
  same(all.rows, Array.from({ length: many }, (_, i) => ['missing', '', `Game ${String(i).padStart(4, '0')}`, `game-${i}.gba`, '']),
    'scrolled through, every row is made, in the DAT\'s order');
  const after = await page.evaluate(() => document.querySelectorAll('#set-problems tr[data-status]').length);
  check(after > 0 && after <= 500, `scrolled to its end, the table holds only the rows near its view (${after})`);
}

// ---- saved names: unique in any case, nothing that saving rewrites ----
{
  await forget();
  const named = path.join(work, 'named');
  const variant = (k) => {
    const bytes = Buffer.from(game);
    bytes[0x2000] ^= k;
    return bytes;
  };
  const files = [['Quest: "Rev 1" <x>|?.gba', variant(1)], ['one/twin.gba', variant(2)], ['two/Twin.GBA', variant(3)],
    ['Game (v1.1).gba', variant(4)], ['end.gba.', variant(5)]].map(([name, bytes]) => {
    fs.mkdirSync(path.dirname(path.join(named, name)), { recursive: true });
    fs.writeFileSync(path.join(named, name), bytes);
    return [path.join(named, name), path.basename(name), bytes];
  });
  const got = await pick(files.map(([file]) => file));
  const saved = ['durk-Quest_ _Rev 1_ _x___.gba', 'durk-twin.gba', 'durk-Twin (2).GBA', 'durk-Game (v1.1).gba', 'durk-end.gba_'];
  same(Object.entries(got.saved), files.map(([, name], i) => [`durk-${name}`, saved[i]]),
    'saved names: the full name in data-name; saved, unique in any case and with nothing saving rewrites');
  const nativeOf = Object.fromEntries(files.map(([, name, bytes]) => [name, native([[name.replace(/[<>:"|?]/g, '_'), bytes]])]));
  const images = readDat(got.imagesDat ?? '', 'durk-images.dat');
  same(images.games?.map((entry) => [entry.name, entry.roms[0].name, entry.roms[0].sha1]),
    files.map(([, name], i) => [saved[i].replace(/\.[^.]*$/, ''), saved[i], sumsOf(Object.values(nativeOf[name].images)[0]).sha1])
      .sort((x, y) => (x[1] < y[1] ? -1 : 1)),
    'durk-images.dat names each image as its link saves it, the game cut at its last dot');
  await page.evaluate(() => document.getElementById('zip').click());
  await page.waitForFunction(() => ['true', 'error'].includes(document.getElementById('zip').dataset.ready), { timeout: 120000 });
  const zipBytes = await page.evaluate(async () => {
    const link = document.getElementById('zip');
    return link.dataset.ready === 'true' ? [...new Uint8Array(await (await fetch(link.href)).arrayBuffer())] : link.dataset.ready;
  });
  const entries = Array.isArray(zipBytes) ? Object.keys(unzipSync(Uint8Array.from(zipBytes))) : zipBytes;
  same(entries, saved, 'the zip of all images holds each image under its saved name');
}

// ---- DATs as DAT sites give them, and files that are no DAT ----
// clrmamepro's text format, UTF-16 with its byte order mark, windows-1252 as declared, behind a
// licence comment longer than any head: each read, its game named in the catalogue; MAME's list,
// a DAT in an encoding no browser reads and a 7z archive: each one line, none a cartridge's report.
{
  const [a, bb, c] = ['a.gba', 'b.gba', 'c.gba'].map((name) => bytesOf[name]);
  const sums = (bytes) => sumsOf(bytes);
  const cmp = write('cmp.dat', `clrmamepro (\r\n\tname "Text"\r\n)\r\n\r\ngame (\r\n\tname "Alpha (clrmamepro)"\r\n` +
    `\trom ( name a.gba size ${a.length} crc ${sums(a).crc32.toUpperCase()} sha1 ${sums(a).sha1} )\r\n)\r\n`);
  const wide = '<?xml version="1.0" encoding="UTF-16"?>\n' + datText([['Beta ゲーム', [rom('b.gba', { size: bb.length, ...sums(bb) })]]])
    .replace(/^<\?xml[^>]*>\n/, '');
  const utf16 = write('utf16.dat', Buffer.concat([Buffer.from([0xff, 0xfe]), Buffer.from(wide, 'utf16le')]));
  const licence = `<!--\n${'Copied whole, this DAT may be shared.\n'.repeat(100)}-->\n`;
  const western = datText([['Gamma \u20ac', [rom('c.gba', { size: c.length, ...sums(c) })]]])
    .replace('<?xml version="1.0"?>\n', `<?xml version="1.0" encoding="windows-1252"?>\n${licence}`);
  const euro = western.indexOf('\u20ac');
  const cp1252 = write('cp1252.dat', Buffer.concat([Buffer.from(western.slice(0, euro), 'latin1'), Buffer.from([0x80]),
    Buffer.from(western.slice(euro + 1), 'latin1')]));
  const mame = write('mame.xml', '<?xml version="1.0"?>\n<!DOCTYPE mame [\n<!ELEMENT mame (machine+)>\n]>\n<mame build="0.1">\n\t<machine name="a"/>\n</mame>\n');
  const odd = write('odd.dat', '<?xml version="1.0" encoding="x-unheard-of"?>\n<datafile/>\n');
  const sevenZip = write('set.7z', Buffer.concat([Buffer.from([0x37, 0x7a, 0xbc, 0xaf, 0x27, 0x1c, 0, 4]), Buffer.alloc(200)]));
  const images = ['a.gba', 'b.gba', 'c.gba'].map((name) => path.join(pickDir, name));
  const told = await pick([cmp, utf16, cp1252, mame, odd, sevenZip, ...images]);
  const toldWant = native(['a.gba', 'b.gba', 'c.gba'].map((name) => [name, bytesOf[name]]));
  same(told.text, toldWant.banner + "'mame.xml' is no DAT: the root element is <mame>, not <datafile>\n\n" +
    "'odd.dat' is no DAT: encoding x-unheard-of is not read\n\n" +
    "'set.7z' cannot be unpacked: 7z archives are not read; unpack it, or zip its files, and pick them\n\n" + toldWant.blocks.join(''),
  'DATs in every format and encoding read, not reported; an XML list, an unknown encoding and a 7z archive one line each');
  same(told.done, `Done: 6 files, ${Object.keys(toldWant.images).length} images written, 3 DATs`, 'the three DATs are counted apart');
  same(told.rows.slice(1).map((row) => [row[0], ...row.slice(-3)]), [
    ['mame.xml', '', '', ''], ['odd.dat', '', '', ''], ['set.7z', '', '', ''],
    ['a.gba', 'Alpha (clrmamepro)', 'a.gba', 'verified'], ['b.gba', 'Beta ゲーム', 'b.gba', 'verified'], ['c.gba', 'Gamma \u20ac', 'c.gba', 'verified'],
  ], 'each image looked up in the DAT of its own format and encoding');
}

// ---- no DAT: the columns stay empty ----
await forget();
const plain = await pick([inputs[1]]);
same([plain.rows[1].slice(-3), plain.summary.text, plain.missing, plain.fixdat],
  [['', '', ''], 'No DAT: pick or drop one, alone or with the images, to check them against it; it is kept for the picks that follow.', null, null],
  'without a DAT, no DAT columns, no missing list, no fixdat');

// ---- a set laid out as sets are: one zip per game, a few with a text file beside the image ----
// Picked with its DAT (a BOM, CR LF, upper-case CRC32s) five times over, on 15 cores: every file
// of every pick gets its checksums, each row whole against the native durk's report and image
// and Node's own checksums, and no checksum fails.
{
  const setDir = path.join(work, 'zipped-set');
  fs.mkdirSync(setDir);
  const readme = Buffer.from('Dumped from the cartridge.\r\n');
  const games = folder('small').slice(0, 160).map((file, i) => ({ game: `Game ${String(i).padStart(3, '0')} (World)`,
    bytes: fs.readFileSync(file), readme: i % 10 === 0 }));
  for (const { game, bytes, readme: withReadme } of games) {
    const files = { [`${game}.gba`]: new Uint8Array(bytes), ...(withReadme ? { 'readme.txt': new Uint8Array(readme) } : {}) };
    fs.writeFileSync(path.join(setDir, `${game}.zip`), zip(files));
  }
  const setDat = '\ufeff' + datText(games.map(({ game, bytes }) => [game, [rom(`${game}.gba`, { size: bytes.length, ...sumsOf(bytes) })]]))
    .replaceAll('\n', '\r\n');
  fs.writeFileSync(path.join(setDir, 'set.dat'), setDat);
  const picked = fs.readdirSync(setDir).sort().map((name) => path.join(setDir, name));
  const entries = games.flatMap(({ game, bytes, readme: withReadme }) =>
    [[`${game}/${game}.gba`, bytes, [game, `${game}.gba`, 'verified']], ...(withReadme ? [[`${game}/readme.txt`, readme, ['', '', 'unknown']]] : [])]);
  const setWant = native(entries.map(([name, bytes]) => [name, bytes]));
  const setRows = [columns, ...entries.map(([name, bytes, datFields], i) =>
    checkedRow(name, bytes, setWant.blocks[i], setWant.images[name], datFields).map(guarded))];
  const cores = 15;
  const watched = await watchedPage(browser);
  const setPage = watched.page;
  await (await setPage.createCDPSession()).send('Emulation.setHardwareConcurrencyOverride', { hardwareConcurrency: cores });
  await setPage.goto(server.origin + '/', { waitUntil: 'load' });
  await setPage.waitForFunction(() => document.body.dataset.state === 'ready', { timeout: 60000 });
  for (let run = 1; run <= 5; ++run) {
    const before = await setPage.evaluate(() => Number(document.body.dataset.handled ?? 0));
    await (await setPage.$('#file-picker')).uploadFile(...picked);
    await setPage.waitForFunction((until) => Number(document.body.dataset.handled ?? 0) > until &&
      document.getElementById('catalogue').dataset.ready === 'true' && document.getElementById('intros').dataset.ready === 'true',
    { timeout: 300000 }, before);
    const got = await setPage.evaluate(async () => ({
      csv: await (await fetch(document.getElementById('catalogue').href)).text(),
      failed: document.getElementById('sums').dataset.failed,
      unread: [...document.querySelectorAll('#files dd')].filter((value) => /cannot be read|failed/.test(value.textContent)).length,
    }));
    same([comparable(csvRows(got.csv.replace(/^\ufeff/, ''))), got.failed, got.unread], [setRows, '0', 0],
      `a set of ${games.length} zips and its DAT, pick ${run} of 5 on ${cores} cores: every row whole, every checksum Node's, none failed`);
  }
  same(watched.errors.filter((error) => !error.includes('(404) was received when fetching the script')), [], 'a set of zips: no page errors');
  await setPage.close();
}

checkOrigin(requests, server.origin);
// The service worker is not served, so that no first visit reloads the page: its one error.
same(errors.filter((error) => !error.includes('(404) was received when fetching the script')), [], 'no page errors');
await browser.close();
await server.close();
finish('set_test');
