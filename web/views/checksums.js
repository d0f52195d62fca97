// The checksums of every file of a pick and its catalogue: one <details> per file, in the
// report's order, drawn once the report is done, a few milliseconds' worth at a time (drawn
// alongside, they would take the page's thread from the report); each filled in as
// its checksums come, and with its DAT entry once all are in; the catalogue's links ready
// (data-ready="true") once every row is: the CSV at once, the workbook once a worker made it;
// until then each is shown disabled, with its reason in its text.
// A file whose bytes could not be had (job.input null) shows its checksums empty; a part whose
// bytes could not be read says "cannot be read"; one whose hashing failed says so with the
// reason, in its place, and the section counts such files (data-failed, and a line above the
// list once every checksum is in).
//
//   const sums = checksumsView({ section, list, catalogueLink, workbookLink })
//   await sums.fill(files, sumsOf, looked) -> whether the pick is still the page's
//     files: [{ row, job }], row a catalogue row without its checksums, job what sumsOf hashes
//     ({ input, image, intro }, see workers/hasher.js); sumsOf(job) -> a promise of
//     { input, image, intro }, each part as workers/hasher.js gives it; a promise that fails
//     fails every part that was asked, with its reason; looked(files): called once
//     every checksum is in, before the catalogue is made, to add the rows' dat_ fields
//   sums.clear(): a new pick; what the last one still works out is dropped
import { catalogueBlob, catalogueColumns } from '../lib/catalogue.js';
import { connect } from '../workers/bridge.js';
import { chunked } from './chunks.js';
import { shownName } from './names.js';

const parts = [['input', '', 'file'], ['image', 'image_', 'image'], ['intro', 'intro_', 'intro']];
const kinds = ['crc32', 'md5', 'sha1'];
const datFields = [['dat_game', 'DAT game'], ['dat_rom', 'DAT rom'], ['dat_status', 'DAT status']];
const drawFor = 8; // ms

const failedText = (part) => `failed: ${part.failed}`;
const hasFailed = ({ job, found }) => parts.some(([part]) => job[part] !== null && found?.[part]?.failed !== undefined);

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
  const blocks = chunked(list, 'div');

  const asked = (job, part) => job[part] !== null;
  function fillList(details, { job, row }, found) {
    const terms = details.querySelector('dl');
    terms.textContent = '';
    const add = (label, text) => {
      const term = document.createElement('dt');
      term.textContent = label;
      const value = document.createElement('dd');
      value.textContent = text;
      terms.append(term, value);
    };
    for (const [part, , label] of parts) {
      // The file's own are listed even when it could not be read: empty, never made up.
      if (!asked(job, part) && part !== 'input') continue;
      const sums = found[part];
      for (const kind of kinds) {
        const text = !asked(job, part) ? '' : sums?.failed !== undefined ? failedText(sums) : sums?.[kind] ?? 'cannot be read';
        add(`${label} ${kind.toUpperCase()}`, text);
      }
    }
    for (const [field, label] of datFields) if (row.dat_status !== undefined) add(label, row[field] ?? '');
    if (row.dat_status !== undefined) details.dataset.datStatus = row.dat_status;
  }

  // The <details> of every file, in turns, a few milliseconds' worth each.
  function draw(files, mine) {
    return new Promise((resolve) => {
      let at = 0;
      const turn = () => {
        if (mine !== generation) return resolve();
        const until = performance.now() + drawFor;
        while (at < files.length) {
          const file = files[at++];
          file.details = document.createElement('details');
          file.details.dataset.name = file.row.name;
          const summary = document.createElement('summary');
          summary.append(shownName(file.row.name));
          const terms = document.createElement('dl');
          terms.textContent = 'Working them out…';
          file.details.append(summary, terms);
          if (file.found !== undefined) fillList(file.details, file, file.found);
          blocks.append(file.details);
          section.hidden = false;
          if (performance.now() > until) break;
        }
        if (at < files.length) setTimeout(turn, 0);
        else resolve();
      };
      setTimeout(turn, 0);
    });
  }

  return {
    async fill(files, sumsOf, looked) {
      const mine = generation;
      const hashed = Promise.all(files.map(async (file) => {
        const found = await sumsOf(file.job).catch((error) => {
          const failed = { failed: String(error?.message ?? error) };
          return { input: failed, image: failed, intro: failed };
        });
        if (mine !== generation) return;
        for (const [part, prefix] of parts)
          if (asked(file.job, part)) for (const kind of kinds) file.row[prefix + kind] = found[part]?.[kind];
        file.found = found;
        if (file.details !== undefined) fillList(file.details, file, found);
      }));
      await Promise.all([hashed, draw(files, mine)]);
      if (mine !== generation) return false;
      if (files.length === 0) return true;
      const failures = files.filter(hasFailed).length;
      section.dataset.failed = String(failures);
      if (failedNote && failures > 0) {
        failedNote.textContent = `The checksums of ${failures} file${failures === 1 ? '' : 's'} could not be worked out: ` +
          'each says why in its place.';
        failedNote.hidden = false;
      }
      looked(files);
      for (const file of files) fillList(file.details, file, file.found);
      const rows = files.map((file) => file.row);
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
      const worker = connect(new URL('../workers/workbook.js', import.meta.url), 'the workbook maker');
      workbookMaker = worker;
      workbookLink.dataset.ready = 'working';
      unavailable(workbookLink, ' (being made)');
      worker.call('workbook', [catalogueColumns, rows]).then((bytes) => {
        if (workbookMaker !== worker) return;
        link(workbookLink, new Blob([bytes], { type: 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet' }));
      }, (error) => {
        if (workbookMaker !== worker) return;
        workbookLink.dataset.ready = 'error';
        workbookLink.title = `The workbook could not be made: ${error.message}`;
        unavailable(workbookLink, ` (could not be made: ${error.message})`);
      }).finally(() => worker.terminate());
      return true;
    },
    clear() {
      generation += 1;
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
