// The checksums of every file of a pick and its catalogue: one <details> per file, in the
// report's order, drawn once the report is done, a few milliseconds' worth at a time (for 500
// small files, drawing them alongside cost the report a sixth of its time); each filled in as
// its checksums come; the catalogue's link ready (data-ready="true") once every row is.
//
//   const sums = checksumsView({ section, list, catalogueLink })
//   await sums.fill(files, sumsOf)   files: [{ row, job }], row a catalogue row without its
//     checksums, job what sumsOf hashes ({ input, image, intro }, see workers/hasher.js);
//     sumsOf(job) -> a promise of { input, image, intro }; one that fails fails every part
//   sums.clear(): a new pick; what the last one still works out is dropped
import { catalogueBlob } from '../lib/catalogue.js';
import { shownName } from './names.js';

const parts = [['input', '', 'file'], ['image', 'image_', 'image'], ['intro', 'intro_', 'intro']];
const kinds = ['crc32', 'md5', 'sha1'];
const drawFor = 8; // ms

export function checksumsView({ section, list, catalogueLink }) {
  let generation = 0;
  let url = null;

  const asked = (job, part) => job[part] !== null;
  function fillList(details, job, found) {
    const terms = details.querySelector('dl');
    terms.textContent = '';
    for (const [part, , label] of parts) {
      if (!asked(job, part)) continue;
      for (const kind of kinds) {
        const term = document.createElement('dt');
        term.textContent = `${label} ${kind.toUpperCase()}`;
        const value = document.createElement('dd');
        value.textContent = found[part]?.[kind] ?? 'cannot be read';
        terms.append(term, value);
      }
    }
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
          if (file.found !== undefined) fillList(file.details, file.job, file.found);
          list.append(file.details);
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
    async fill(files, sumsOf) {
      const mine = generation;
      const failed = { input: null, image: null, intro: null };
      const hashed = Promise.all(files.map(async (file) => {
        const found = await sumsOf(file.job).catch(() => failed);
        if (mine !== generation) return;
        for (const [part, prefix] of parts)
          if (asked(file.job, part)) for (const kind of kinds) file.row[prefix + kind] = found[part]?.[kind];
        file.found = found;
        if (file.details !== undefined) fillList(file.details, file.job, found);
      }));
      await Promise.all([hashed, draw(files, mine)]);
      if (mine !== generation || files.length === 0) return;
      url = URL.createObjectURL(catalogueBlob(files.map((file) => file.row)));
      catalogueLink.href = url;
      catalogueLink.dataset.ready = 'true';
    },
    clear() {
      generation += 1;
      if (url !== null) URL.revokeObjectURL(url);
      url = null;
      catalogueLink.removeAttribute('href');
      delete catalogueLink.dataset.ready;
      list.textContent = '';
      section.hidden = true;
    },
  };
}
