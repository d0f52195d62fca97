// The catalogue's workbook and the CSV's formula guard, in Node: web/lib/xlsx.js makes a
// workbook of catalogue rows with exceljs's browser build, loaded as the page loads it; the
// workbook is read back twice, with exceljs and as the zip of XML it is, and every cell's type
// and value compared with what the rows say; web/lib/csv.js's guard on a table of cells.
//
//   node xlsx_test.mjs --npm DIR
//
// --npm names a folder where `npm ci` installed web/package.json's packages (exceljs, fflate).
import { check, finish, packagesIn, parseOptions, same } from './harness.mjs';
import { useSiteLibraries } from './site-libraries.mjs';

const options = parseOptions(['npm']);
const packages = packagesIn(options.npm);
const ExcelJS = packages('exceljs');
const fflate = packages('fflate');
useSiteLibraries(options.npm);

// The page's modules where they are (web/package.json makes Node read them as ES modules), with
// exceljs's browser build under the name the site gives it.
const { catalogueXlsx } = await import('../../web/lib/xlsx.js');
const { guardCsvCell } = await import('../../web/lib/csv.js');
const { catalogueColumns } = await import('../../web/lib/catalogue.js');

// ---- xlsx.js ----

const sums = (crc32, md5, sha1) => ({ crc32, md5, sha1 });
const prefixed = (prefix, checksums) =>
  Object.fromEntries(Object.entries(checksums).map(([key, value]) => [prefix + key, value]));
const real = sums('706e0549', '8f3a5b2c0d9e41f7a6b3c2d1e0f9a8b7', '0812e00355f1a9c04b7e6d2a1f3c8b9e0d7a6c5b');
const image = sums('0812e003', '00000000ffffffff00000000ffffffff', '1e5a0b7c9d2f4e6a8b0c1d3e5f7a9b0c2d4e6f80');
const intro = sums('00000000', 'd0c1b2a3948576675849302112233445', '00000000000000000000000000000000000000ff');
const found = { start_address: 0x08000000 + 0xf00000, intro_start_address: 0x08000000,
  intro_file_offset: 0, intro_length: 0x4a20 };

// Each case: a catalogue row, and the cells that its row in the workbook must hold, column by
// column: a string is a text cell, a number a number cell, and a column left out an empty cell.
const cases = [
  [{ name: 'Sky Racer (Europe).gba', size: 8388608, result: 0,
    message: "'durk-Sky Racer (Europe).gba' successfully created ...", ...found, ...real,
    ...prefixed('image_', image), ...prefixed('intro_', intro) },
  { name: 'Sky Racer (Europe).gba', size: 8388608, result: 0,
    message: "'durk-Sky Racer (Europe).gba' successfully created ...", start_address: '0x08f00000',
    intro_start_address: '0x08000000', intro_file_offset: '0x00000000', intro_length: '0x00004a20',
    ...real, ...prefixed('image_', image), ...prefixed('intro_', intro) }],
  // A name that a spreadsheet would run as a formula, and no intro: nothing but the input's sums.
  [{ name: '=2+3.gba', size: 4194304, result: 2, start_address: 0x08000000,
    message: '***WARNING: Start address is the original game address\n            (seems no intro is included in this ROM!)',
    ...real, image_crc32: null, image_md5: undefined, intro_crc32: '', intro_md5: '', intro_sha1: '' },
  { name: '=2+3.gba', size: 4194304, result: 2,
    message: '***WARNING: Start address is the original game address\n            (seems no intro is included in this ROM!)',
    start_address: '0x08000000', ...real }],
  // A file that could not be read: no size, no checksums.
  [{ name: 'gone.gba', result: 5, message: "***ERROR: Can't open inputfile (gone.gba)" },
    { name: 'gone.gba', result: 5, message: "***ERROR: Can't open inputfile (gone.gba)" }],
  // A line feed in the name, and so in the message: both whole; an empty file's checksums.
  [{ name: 'two\nlines.gba', size: 0, result: 3, message: "***ERROR: Zeroised start address of ROM",
    crc32: '00000000', md5: 'd41d8cd98f00b204e9800998ecf8427e', sha1: 'da39a3ee5e6b4b0d3255bfef95601890afd80709' },
  { name: 'two\nlines.gba', size: 0, result: 3, message: "***ERROR: Zeroised start address of ROM",
    crc32: '00000000', md5: 'd41d8cd98f00b204e9800998ecf8427e', sha1: 'da39a3ee5e6b4b0d3255bfef95601890afd80709' }],
  [{ name: 'set/three\nlines\n.gba', size: 16777216, result: 0, message: "'durk-three\nlines\n.gba' successfully created ...", ...found },
  { name: 'set/three\nlines\n.gba', size: 16777216, result: 0, message: "'durk-three\nlines\n.gba' successfully created ...",
    start_address: '0x08f00000', intro_start_address: '0x08000000', intro_file_offset: '0x00000000', intro_length: '0x00004a20' }],
  // Right-to-left override, leading and trailing spaces, other formula starts.
  [{ name: 'set/\u202eabg.gba', size: 33554432, result: 0, ...found },
    { name: 'set/\u202eabg.gba', size: 33554432, result: 0, start_address: '0x08f00000',
      intro_start_address: '0x08000000', intro_file_offset: '0x00000000', intro_length: '0x00004a20' }],
  [{ name: ' spaced .gba', size: 1, result: 3 }, { name: ' spaced .gba', size: 1, result: 3 }],
  [{ name: '+1-2@3.gba', message: '-1' }, { name: '+1-2@3.gba', message: '-1' }],
  [{ name: '@sum(A1).gba', message: '\tindented' }, { name: '@sum(A1).gba', message: '\tindented' }],
  // Characters the file's XML cannot hold as they are, and text that looks like their escape.
  [{ name: 'bell\u0007\u001b\u007f\u0085.gba', message: 'line\r\nend\rcr' }, { name: 'bell\u0007\u001b\u007f\u0085.gba', message: 'line\r\nend\rcr' }],
  [{ name: 'a_x0041_b_x00e9_.gba', message: '_x005F_' }, { name: 'a_x0041_b_x00e9_.gba', message: '_x005F_' }],
  // Hex that reads as a number or an exponent, and the largest values.
  [{ name: '0812e003', size: 2 ** 40, result: 0, start_address: 0xffffffff, intro_start_address: 0,
    intro_file_offset: 0x01ffffff, intro_length: 0xffffffff, crc32: '1e10', md5: '00000000000000000000000000000000' },
  { name: '0812e003', size: 2 ** 40, result: 0, start_address: '0xffffffff', intro_start_address: '0x00000000',
    intro_file_offset: '0x01ffffff', intro_length: '0xffffffff', crc32: '1e10', md5: '00000000000000000000000000000000' }],
];
const rows = cases.map(([row]) => row);

check(globalThis.ExcelJS === undefined, 'importing xlsx.js loads no exceljs');
const bytes = await catalogueXlsx(catalogueColumns, rows);
check(bytes instanceof Uint8Array && bytes.constructor === Uint8Array, 'the workbook is a Uint8Array');
check(typeof globalThis.ExcelJS?.Workbook === 'function', 'making a workbook loads exceljs\'s browser build');

// The sheet as [kind, value] by cell reference, from the header row down, empty cells left out.
const columnLetter = (index) =>
  (index >= 26 ? columnLetter(Math.floor(index / 26) - 1) : '') + String.fromCharCode(65 + (index % 26));
const expected = {};
const put = (sheet, row, values) => catalogueColumns.forEach((column, index) => {
  const value = values[column];
  if (value !== undefined) sheet[columnLetter(index) + row] = [typeof value === 'number' ? 'number' : 'text', value];
});
put(expected, 1, Object.fromEntries(catalogueColumns.map((column) => [column, column])));
cases.forEach(([, cells], index) => put(expected, index + 2, cells));

// Read back with exceljs.
const workbook = new ExcelJS.Workbook();
await workbook.xlsx.load(bytes);
same(workbook.worksheets.length, 1, 'one sheet');
const kinds = { [ExcelJS.ValueType.String]: 'text', [ExcelJS.ValueType.Number]: 'number' };
const readBack = {};
workbook.worksheets[0].eachRow({ includeEmpty: true }, (row) => row.eachCell({ includeEmpty: true }, (cell) => {
  if (cell.type !== ExcelJS.ValueType.Null) readBack[cell.address] = [kinds[cell.type] ?? `type ${cell.type}`, cell.value];
}));
same(readBack, expected, 'exceljs reads back every cell as the rows give it: text, number or empty');

// Read back as the zip of XML it is: the sheet's cells, their types, and the shared strings
// they point to, with the XML's and the format's escapes undone.
const files = fflate.unzipSync(bytes);
const text = (name) => new TextDecoder().decode(files[name]);
same((text('xl/workbook.xml').match(/<sheet /g) ?? []).length, 1, 'the workbook lists one sheet');
const unescape = (xml) => xml
  .replace(/&(lt|gt|amp|quot|apos|#(\d+)|#x([0-9a-f]+));/gi, (all, name, decimal, hex) =>
    decimal ? String.fromCodePoint(Number(decimal)) : hex ? String.fromCodePoint(parseInt(hex, 16))
      : { lt: '<', gt: '>', amp: '&', quot: '"', apos: "'" }[name])
  .replace(/_x([0-9a-f]{4})_/gi, (all, code) => String.fromCharCode(parseInt(code, 16)));
const strings = [...text('xl/sharedStrings.xml').matchAll(/<si>(.*?)<\/si>/gs)].map(([, item]) =>
  unescape([...item.matchAll(/<t(?: [^>]*)?>(.*?)<\/t>|<t\/>/gs)].map(([, part]) => part ?? '').join('')));
const inXml = {};
for (const [, ref, attributes, body] of text('xl/worksheets/sheet1.xml').matchAll(/<c r="([A-Z]+\d+)"([^>]*?)(?:\/>|>(.*?)<\/c>)/gs)) {
  const type = attributes.match(/ t="(\w+)"/)?.[1] ?? 'n';
  const value = body?.match(/<v>(.*?)<\/v>/s)?.[1];
  if (type === 's') inXml[ref] = ['text', strings[Number(value)]];
  else if (type === 'inlineStr') inXml[ref] = ['text', unescape(body.match(/<t(?: [^>]*)?>(.*?)<\/t>/s)[1])];
  else if (type === 'n' && value !== undefined) inXml[ref] = ['number', Number(value)];
  else if (value !== undefined || type !== 'n') inXml[ref] = [`t="${type}"`, value];
}
same(inXml, expected, 'the sheet\'s XML stores every name, hash, address and message as a string (t="s"), counts as numbers');

// A value that the catalogue cannot hold is refused before anything is made.
const refused = [
  ['start_address', -1], ['intro_length', 2 ** 32], ['intro_file_offset', 1.5], ['intro_start_address', '0x08000000'],
  ['size', 2 ** 53], ['result', '0'],
];
const refusals = [];
for (const [column, value] of refused) {
  try {
    await catalogueXlsx(catalogueColumns, [{ name: 'x.gba', [column]: value }]);
    refusals.push('made');
  } catch (error) {
    refusals.push(error instanceof RangeError ? 'RangeError' : String(error));
  }
}
same(refusals, refused.map(() => 'RangeError'), 'addresses out of 32 bits and counts that are not whole numbers are refused');

// ---- csv.js ----

const guarded = [
  ['=2+3.gba', "'=2+3.gba"], ['+1.gba', "'+1.gba"], ['-1.gba', "'-1.gba"], ['@sum(A1)', "'@sum(A1)"],
  ['\tx.gba', "'\tx.gba"], ['\rx.gba', "'\rx.gba"], ['=', "'="], ["'=x", "'=x"],
  ['x=1.gba', 'x=1.gba'], [' =1.gba', ' =1.gba'], ['\nx.gba', '\nx.gba'], ['\uff1d1.gba', '\uff1d1.gba'],
  ['706e0549', '706e0549'], ['0x08000000', '0x08000000'], ['Sky Racer (Europe).gba', 'Sky Racer (Europe).gba'], ['', ''],
];
same(guarded.map(([cell]) => guardCsvCell(cell)), guarded.map(([, cell]) => cell),
  'the CSV guard: a leading \' before =, +, -, @, a tab or a carriage return, and nothing else');

finish('xlsx_test');
