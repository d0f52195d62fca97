// The files of a set to look at (#set-problems): one row a bad, unknown or missing entry, a file
// verified under another name than the DAT's (the DAT's name beside it) and a file whose bytes an
// earlier file of the pick has too (tr[data-status]); buttons [data-filter] show one kind alone,
// or all. A set checked against a DAT of thousands of games may lack thousands of roms: the rows
// are made a hundred at a time as they scroll into view of the table's own box, each hundred a
// <tbody> holding one row of their height until then.
//
//   const problems = problemsView({ box, table, filters })
//     box: the table's scrolling box; filters: the element holding the buttons, made here
//   problems.show(entries)   entries: lib/games.js problems(); none: no table
//   problems.clear()
import { shownName } from './names.js';

const kinds = [['bad', 'Bad'], ['unknown', 'Unknown'], ['verified', 'Named otherwise'], ['missing', 'Missing'],
  ['duplicate', 'Duplicates']];
const rowsPerChunk = 100;
const rowHeight = 1.9; // rem, about one row's, so that the scroll bar is right before the rows are made
const notes = {
  verified: (entry) => `the DAT names it ${entry.rom}`,
  duplicate: (entry) => `the same bytes as ${entry.note}`,
};

function rowOf(entry) {
  const row = document.createElement('tr');
  row.dataset.status = entry.status;
  for (const content of [entry.status, shownName(entry.name), entry.game, entry.rom, notes[entry.status]?.(entry) ?? '']) {
    const cell = document.createElement('td');
    cell.append(content);
    row.append(cell);
  }
  return row;
}

export function problemsView({ box, table, filters }) {
  let entries = [];
  let observer = null;
  const buttons = new Map();
  for (const [kind, label] of [['all', 'All'], ...kinds]) {
    const button = document.createElement('button');
    button.type = 'button';
    button.dataset.filter = kind;
    button.dataset.label = label;
    button.addEventListener('click', () => shown(kind));
    buttons.set(kind, button);
    filters.append(button);
  }

  function empty() {
    observer?.disconnect();
    observer = null;
    for (const body of [...table.tBodies]) body.remove();
  }

  // The entries of the kind, in chunks each drawn once it comes near the box's view.
  function shown(kind) {
    empty();
    for (const [name, button] of buttons) button.setAttribute('aria-pressed', String(name === kind));
    const chosen = kind === 'all' ? entries : entries.filter((entry) => entry.status === kind);
    table.dataset.shown = kind;
    table.dataset.rows = String(chosen.length);
    observer = new IntersectionObserver((seen) => {
      for (const { isIntersecting, target } of seen) {
        if (!isIntersecting) continue;
        observer.unobserve(target);
        const body = target.parentElement;
        body.replaceChildren(...body.chunk.map(rowOf));
      }
    }, { root: box, rootMargin: '800px 0px' });
    for (let at = 0; at < chosen.length; at += rowsPerChunk) {
      const body = document.createElement('tbody');
      body.chunk = chosen.slice(at, at + rowsPerChunk);
      const stand = document.createElement('tr');
      stand.className = 'placeholder';
      const cell = document.createElement('td');
      cell.colSpan = 5;
      cell.style.height = `${body.chunk.length * rowHeight}rem`;
      stand.append(cell);
      body.append(stand);
      table.append(body);
      observer.observe(stand);
    }
  }

  return {
    show(found) {
      entries = found;
      const counts = { all: found.length };
      for (const entry of found) counts[entry.status] = (counts[entry.status] ?? 0) + 1;
      for (const [kind, button] of buttons) {
        const count = counts[kind] ?? 0;
        button.dataset.count = String(count);
        button.textContent = `${button.dataset.label} (${count})`;
      }
      shown('all');
      box.hidden = filters.hidden = found.length === 0; // nothing to look at: no empty table
      table.dataset.ready = 'true';
    },
    clear() {
      empty();
      entries = [];
      box.hidden = filters.hidden = true;
      delete table.dataset.ready;
      delete table.dataset.shown;
      delete table.dataset.rows;
    },
  };
}
