// The catalogue of a pick: one CSV row per file, in the report's order, for spreadsheet
// programs and preservation databases. RFC 4180: fields with a comma, a quote or a line end
// are quoted (quotes doubled), every row ends in CR LF; UTF-8 with a byte order mark, so that
// names in any script are read right. A cell that a spreadsheet would run as a formula gets a
// leading ' (lib/csv.js); scripts read the rest as it is.
//
//   catalogueText(rows) -> string (the BOM first)      catalogueBlob(rows) -> Blob (text/csv)
//     rows: plain objects with the keys of `catalogueColumns`:
//       name (string), size and result (whole numbers, written in decimal), message (written
//       whole, line ends and all, but for its last), start_address, intro_start_address, intro_file_offset,
//       intro_length (whole numbers from 0 to 0xffffffff, written 0x%08x), the nine checksums
//       (lower-case hex strings), dat_game, dat_rom and dat_status (the DAT's entry of the file,
//       see lib/dat-lookup.js). A key that is missing, null or undefined gives an empty field: the
//       addresses where the report gives none, the image_ and intro_ checksums where no image
//       was made, the checksums where the file could not be read, the dat_ fields without a DAT.
import { guardCsvCell } from './csv.js';

export const catalogueColumns = [
  'name', 'size', 'result', 'message', 'start_address', 'intro_start_address', 'intro_file_offset',
  'intro_length', 'crc32', 'md5', 'sha1', 'image_crc32', 'image_md5', 'image_sha1', 'intro_crc32',
  'intro_md5', 'intro_sha1', 'dat_game', 'dat_rom', 'dat_status',
];
const hexColumns = new Set(['start_address', 'intro_start_address', 'intro_file_offset', 'intro_length']);
const decimalColumns = new Set(['size', 'result']);

function field(column, value) {
  if (value === undefined || value === null) return '';
  let text;
  if (hexColumns.has(column)) {
    if (!Number.isInteger(value) || value < 0 || value > 0xffffffff)
      throw new RangeError(`${column} is not a 32-bit address: ${value}`);
    text = '0x' + value.toString(16).padStart(8, '0');
  } else if (decimalColumns.has(column)) {
    if (!Number.isSafeInteger(value)) throw new RangeError(`${column} is not a whole number: ${value}`);
    text = String(value);
  } else {
    text = String(value);
    if (column === 'message') text = text.replace(/(?:\r\n|\n|\r)$/, '');
    text = guardCsvCell(text);
  }
  return /[",\r\n]/.test(text) ? '"' + text.replaceAll('"', '""') + '"' : text;
}

export function catalogueText(rows) {
  let text = '\ufeff' + catalogueColumns.join(',') + '\r\n';
  for (const row of rows) text += catalogueColumns.map((column) => field(column, row[column])).join(',') + '\r\n';
  return text;
}

export function catalogueBlob(rows) {
  return new Blob([catalogueText(rows)], { type: 'text/csv;charset=utf-8' });
}
