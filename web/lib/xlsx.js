// The catalogue as a workbook, for spreadsheet programs: the CSV's columns and rows on one
// sheet, each cell typed so that it shows as it is. A spreadsheet reading the CSV guesses, and
// turns CRC32 706e0549 into 1.797E+308, 0812e003 into 812000 and a file named =2+3.gba into 5;
// here names, checksums, addresses and messages are strings, whole (line feeds and all), and
// only the plain counts are numbers.
//
//   catalogueXlsx(columns, rows) -> Promise<Uint8Array>, the bytes of durk-catalogue.xlsx
//     columns and rows as the CSV takes them (catalogueColumns, and one plain object a file):
//       size and result are numbers; start_address, intro_start_address, intro_file_offset
//       and intro_length (whole numbers from 0 to 0xffffffff) are strings 0x%08x; every other
//       value is a string as it stands. A missing, null, undefined or empty value leaves its
//       cell empty.
//
// exceljs is a megabyte, so it is loaded only when a workbook is made, by loadExcel.
const hexColumns = new Set(['start_address', 'intro_start_address', 'intro_file_offset', 'intro_length']);
const numberColumns = new Set(['size', 'result']);

// exceljs's browser build (dist/exceljs.min.js), served as lib/exceljs.js beside this file. It
// is a UMD bundle, not an ES module: imported, it finds neither a module system nor a loader
// and leaves the library in the global ExcelJS (window's in the page, self's in a worker,
// Node's global in the tests). It needs no eval, so the page's script-src 'self' lets it run.
async function loadExcel() {
  await import('./exceljs.js');
  return globalThis.ExcelJS;
}

// A string cell's text, as the file must hold it. The file's XML cannot hold most control
// characters (exceljs drops them), and an XML reader turns a carriage return into a line feed:
// control characters but the tab and the line feed are written as the format's escape _xHHHH_,
// and an underscore that would begin such an escape is escaped itself, so that a spreadsheet
// reads back the very text.
function stored(text) {
  return text
    .replace(/_(?=x[0-9a-f]{4}_)/gi, '_x005F_')
    .replace(/[\p{Cc}\ufffe\uffff]/gu, (c) => (c === '\t' || c === '\n' ? c
      : '_x' + c.charCodeAt(0).toString(16).toUpperCase().padStart(4, '0') + '_'));
}

function cell(column, value) {
  if (value === undefined || value === null || value === '') return null;
  if (hexColumns.has(column)) {
    if (!Number.isInteger(value) || value < 0 || value > 0xffffffff)
      throw new RangeError(`${column} is not a 32-bit address: ${value}`);
    return '0x' + value.toString(16).padStart(8, '0');
  }
  if (numberColumns.has(column)) {
    if (!Number.isSafeInteger(value)) throw new RangeError(`${column} is not a whole number: ${value}`);
    return value;
  }
  return stored(String(value));
}

export async function catalogueXlsx(columns, rows) {
  // The cells first, so that a bad row throws before the library is fetched.
  const cells = rows.map((row) => columns.map((column) => cell(column, row[column])));
  const ExcelJS = await loadExcel();
  const workbook = new ExcelJS.Workbook();
  workbook.creator = 'DURK';
  const sheet = workbook.addWorksheet('catalogue', { views: [{ state: 'frozen', ySplit: 1 }] });
  sheet.addRow(columns);
  sheet.addRows(cells);
  const bytes = await workbook.xlsx.writeBuffer();
  return new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.byteLength);
}
