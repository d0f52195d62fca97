// The files of a set to look at (#set-problems): one row a bad, unknown or missing entry, a file
// verified under another name than the DAT's (the DAT's name beside it) and a file whose bytes an
// earlier file of the pick has too (tr[data-status]); buttons [data-filter] show one kind alone,
// or all. A set checked against a DAT of thousands of games may lack thousands of roms: the rows
// are made a hundred at a time as they come near the view of the table's own box, and taken away
// again once far from it, each hundred a <tbody> (data-chunk, its place) holding one row of their
// height while they are not made, so that the table never holds more than a few hundred rows
// to lay out.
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

// One row of the height of rows not made: as they were when made, else about as they will be.
function standIn(rows, height = 0) {
  const stand = document.createElement('tr');
  stand.className = 'placeholder';
  const cell = document.createElement('td');
  cell.colSpan = 5;
  cell.style.height = height > 0 ? `${height}px` : `${rows * rowHeight}rem`;
  stand.append(cell);
  return stand;
}

export function problemsView({ box, table, filters }) {
  let entries = [];
  let observer = null;
  const buttons = new Map();
  for (const [kind, label] of [['all', 'All'], ...kinds]) {
    const button = document.createElement('button');
    button.type = 'button';
    button.className = 'button'; // the page's own secondary look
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
      for (const { isIntersecting, target: body } of seen) {
        if (isIntersecting && !body.made) {
          body.replaceChildren(...body.chunk.map(rowOf));
          body.made = true;
        } else if (!isIntersecting && body.made) {
          body.replaceChildren(standIn(body.chunk.length, body.getBoundingClientRect().height));
          body.made = false;
        }
      }
    }, { root: box, rootMargin: '800px 0px' });
    for (let at = 0; at < chosen.length; at += rowsPerChunk) {
      const body = document.createElement('tbody');
      body.dataset.chunk = String(at / rowsPerChunk);
      body.chunk = chosen.slice(at, at + rowsPerChunk);
      body.made = false;
      body.append(standIn(body.chunk.length));
      table.append(body);
      observer.observe(body);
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
