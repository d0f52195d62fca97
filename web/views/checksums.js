// The checksums of every file of a pick and its catalogue: one <details> per file, in the
// report's order, drawn once the report is done, a few milliseconds' worth at a time (drawn
// alongside, they would take the page's thread from the report); each filled in as
// its checksums come, and with its DAT entry once all are in; the catalogue's links ready
// (data-ready="true") once every row is: the CSV at once, the workbook once a worker made it;
// until then each is shown disabled, with its reason in its text.
// A file whose bytes could not be had (wanted.input null) shows its checksums empty; a part whose
// bytes could not be read says "cannot be read"; one whose hashing failed says so with the
// reason, in its place, and the section counts such files (data-failed, and a line above the
// list once every checksum is in).
//
//   const sums = checksumsView({ section, list, catalogueLink, workbookLink, failedNote })
//   await sums.list(files)   files: lib/record.js's, in the report's order: their <details> drawn
//   sums.found(at, sums)     the checksums of files[at] came (workers/hasher.js's answer)
//   sums.complete(records, workbookMaker)   every checksum is in: records, lib/record.js's, with
//     their DAT entries shown and catalogued; workbookMaker: a bridge to workers/workbook.js,
//     ended here once it answered
//   sums.clear(): a new pick; what the last one still works out is dropped
import { catalogueBlob, catalogueColumns } from '../lib/catalogue.js';
import { kinds, parts } from '../lib/record.js';
import { chunked } from './chunks.js';
import { shownName } from './names.js';

const labels = { input: 'file', image: 'image', intro: 'intro' };
const datFields = [['dat_game', 'DAT game'], ['dat_rom', 'DAT rom'], ['dat_status', 'DAT status']];
const drawFor = 8; // ms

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

export function checksumsView({ section, list, catalogueLink, workbookLink, failedNote }) {
  let generation = 0;
  let urls = [];
  let workbookMaker = null;
  let shown = []; // each file's { file, sums, details, row }, in the report's order
  const blocks = chunked(list, 'div');

  // entry: { file, sums, row }; row: the record's, once the DATs were looked up, else none.
  function fillList(details, { file: { wanted }, sums, row }) {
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

  // The <details> of every file, in turns, a few milliseconds' worth each.
  function draw(entries, mine) {
    return new Promise((resolve) => {
      let at = 0;
      const turn = () => {
        if (mine !== generation) return resolve();
        const until = performance.now() + drawFor;
        while (at < entries.length) {
          const entry = entries[at++];
          entry.details = document.createElement('details');
          entry.details.dataset.name = entry.file.name;
          const summary = document.createElement('summary');
          summary.append(shownName(entry.file.name));
          const terms = document.createElement('dl');
          terms.textContent = 'Working them out…';
          entry.details.append(summary, terms);
          if (entry.sums !== undefined) fillList(entry.details, entry);
          blocks.append(entry.details);
          section.hidden = false;
          if (performance.now() > until) break;
        }
        if (at < entries.length) setTimeout(turn, 0);
        else resolve();
      };
      setTimeout(turn, 0);
    });
  }

  return {
    list(files) {
      shown = files.map((file) => ({ file, sums: undefined, details: undefined, row: undefined }));
      return draw(shown, generation);
    },
    found(at, sums) {
      const entry = shown[at];
      entry.sums = sums;
      if (entry.details !== undefined) fillList(entry.details, entry);
    },
    complete(records, workbook) {
      const failures = records.filter(hasFailed).length;
      section.dataset.failed = String(failures);
      if (failedNote && failures > 0) {
        failedNote.textContent = `The checksums of ${failures} file${failures === 1 ? '' : 's'} could not be worked out: ` +
          'each says why in its place.';
        failedNote.hidden = false;
      }
      records.forEach((record, at) => {
        Object.assign(shown[at], { sums: record.sums, row: record.row });
        fillList(shown[at].details, shown[at]);
      });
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
      generation += 1;
      shown = [];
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
      blocks.clear();
      delete section.dataset.failed;
      if (failedNote) {
        failedNote.textContent = '';
        failedNote.hidden = true;
      }
      section.hidden = true;
    },
  };
}
