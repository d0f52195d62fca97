// The checksums of a pick's files and its catalogue. Each file's checksums are a <details> of
// its card (sumsBlock, filled in by fillSums as they come, and with the file's DAT entry once
// all are in). A file whose bytes could not be had (wanted.input null) shows its checksums
// empty; a part whose bytes could not be read says "cannot be read"; one whose hashing failed
// says so with the reason, in its place. The catalogue's links are ready (data-ready="true") once
// every row is: the CSV at once, the workbook once a worker made it; until then each is shown
// disabled, with its reason in its text; the box counts the files whose hashing failed
// (data-failed, and a line once every checksum is in).
//
//   sumsBlock(file) -> the <details> of a file (lib/record.js's), its checksums to come
//   fillSums(details, file, sums, row)   sums: workers/hasher.js's answer; row: the record's,
//     once the DATs were looked up, else undefined
//   const catalogue = catalogueView({ box, catalogueLink, workbookLink, failedNote })
//   catalogue.complete(records, workbookMaker)   every checksum is in: records, lib/record.js's;
//     workbookMaker: a bridge to workers/workbook.js, ended here once it answered
//   catalogue.clear(): a new pick; what the last one still works out is dropped
import { catalogueBlob, catalogueColumns } from '../lib/catalogue.js';
import { kinds, parts } from '../lib/record.js';
import { shownName } from './names.js';

const labels = { input: 'file', image: 'image', intro: 'intro' };
const datFields = [['dat_game', 'DAT game'], ['dat_rom', 'DAT rom'], ['dat_status', 'DAT status']];

const failedText = (part) => `failed: ${part.failed}`;
const hasFailed = ({ wanted, sums }) => parts.some(([part]) => wanted[part] !== null && sums?.[part]?.failed !== undefined);

// A catalogue's link with no file behind it yet, or none to come: a disabled link (role link,
// aria-disabled), its reason at the end of its text; why null makes it a plain link again.
function unavailable(link, why) {
  link.querySelector('.why')?.remove();
  if (why === null) {
    link.removeAttribute('aria-disabled');
    link.removeAttribute('role');
    return;
  }
  link.setAttribute('role', 'link');
  link.setAttribute('aria-disabled', 'true');
  const reason = document.createElement('span');
  reason.className = 'why';
  reason.textContent = why;
  link.append(reason);
}

export function sumsBlock(file) {
  const details = document.createElement('details');
  details.dataset.name = file.name;
  const summary = document.createElement('summary');
  summary.append('Checksums of ', shownName(file.name));
  const terms = document.createElement('dl');
  terms.textContent = 'Working them out…';
  details.append(summary, terms);
  return details;
}

export function fillSums(details, { wanted }, sums, row) {
  const terms = details.querySelector('dl');
  terms.textContent = '';
  const add = (label, text) => {
    const term = document.createElement('dt');
    term.textContent = label;
    const value = document.createElement('dd');
    value.textContent = text;
    terms.append(term, value);
  };
  for (const [part] of parts) {
    const asked = wanted[part] !== null;
    // The file's own are listed even when it could not be read: empty, never made up.
    if (!asked && part !== 'input') continue;
    const found = sums[part];
    for (const kind of kinds) {
      const text = !asked ? '' : found?.failed !== undefined ? failedText(found) : found?.[kind] ?? 'cannot be read';
      add(`${labels[part]} ${kind.toUpperCase()}`, text);
    }
  }
  if (row?.dat_status === undefined) return;
  for (const [field, label] of datFields) add(label, row[field] ?? '');
  details.dataset.datStatus = row.dat_status;
}

export function catalogueView({ box, catalogueLink, workbookLink, failedNote }) {
  let urls = [];
  let workbookMaker = null;

  return {
    complete(records, workbook) {
      const failures = records.filter(hasFailed).length;
      box.dataset.failed = String(failures);
      if (failedNote && failures > 0) {
        failedNote.textContent = `The checksums of ${failures} file${failures === 1 ? '' : 's'} could not be worked out: ` +
          'each says why in its place.';
        failedNote.hidden = false;
      }
      const rows = records.map((record) => record.row);
      const link = (element, blob) => {
        const url = URL.createObjectURL(blob);
        urls.push(url);
        element.href = url;
        element.dataset.ready = 'true';
        unavailable(element, null);
      };
      link(catalogueLink, catalogueBlob(rows));
      // The workbook in a worker of its own: exceljs is a megabyte of script, and writing it
      // would hold the page.
      workbookMaker = workbook;
      workbookLink.dataset.ready = 'working';
      unavailable(workbookLink, ' (being made)');
      workbook.call('workbook', [catalogueColumns, rows]).then((bytes) => {
        if (workbookMaker !== workbook) return;
        link(workbookLink, new Blob([bytes], { type: 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet' }));
      }, (error) => {
        if (workbookMaker !== workbook) return;
        workbookLink.dataset.ready = 'error';
        workbookLink.title = `The workbook could not be made: ${error.message}`;
        unavailable(workbookLink, ` (could not be made: ${error.message})`);
      }).finally(() => workbook.terminate());
    },
    clear() {
      workbookMaker?.terminate();
      workbookMaker = null;
      for (const url of urls) URL.revokeObjectURL(url);
      urls = [];
      for (const element of [catalogueLink, workbookLink]) {
        element.removeAttribute('href');
        element.removeAttribute('title');
        delete element.dataset.ready;
        unavailable(element, ' (being worked out: the checksums come first)');
      }
      delete box.dataset.failed;
      if (failedNote) {
        failedNote.textContent = '';
        failedNote.hidden = true;
      }
    },
  };
}
