// The report, as the console prints it: each file's text a block of its own, in chunks which the
// browser need not lay out while out of sight (views/chunks.js), with each line marked by the
// kind the module gave it (ok, warn, err); the text itself stays as printed. The file's names in it are bidi-isolated
// (<bdi>): a name with a right-to-left override would otherwise reverse the rest of its line.
//
//   const report = reportView(pre)   report.show([[text, kind], ...], names)   report.clear()
//     names: the names to isolate wherever they occur in the text (the file's, its output's)
//   report.settle(): the report is whole for now: its last blocks measured (views/chunks.js)
//   isolated(text, names) -> the text as nodes, each name in it in a <bdi>
//   appendLines(element, lines, names): the lines appended to element, each kind in its span
import { chunked } from './chunks.js';
import { shownName } from './names.js';

// The text as nodes, each occurrence of a name in a <bdi> of its own: the longest name first
// where one holds another, and only where no letter or digit adjoins it (a file named "e" leaves
// "please" alone).
const wordy = /[\p{L}\p{N}]/u;
function occurrence(text, name, from) {
  for (let at = text.indexOf(name, from); at !== -1; at = text.indexOf(name, at + 1)) {
    const before = text[at - 1] ?? '';
    const after = text[at + name.length] ?? '';
    if (!wordy.test(before) && !wordy.test(after)) return at;
  }
  return -1;
}
export function isolated(text, names) {
  const nodes = [];
  let from = 0;
  for (;;) {
    let at = -1;
    let found = '';
    for (const name of names) {
      const i = occurrence(text, name, from);
      if (i !== -1 && (at === -1 || i < at || (i === at && name.length > found.length))) [at, found] = [i, name];
    }
    if (at === -1) break;
    if (at > from) nodes.push(text.slice(from, at));
    nodes.push(shownName(found));
    from = at + found.length;
  }
  if (from < text.length) nodes.push(text.slice(from));
  return nodes;
}

// The lines of a file's report appended to element: plain text as it is, a line of a kind in a
// span of that class.
export function appendLines(element, lines, names) {
  for (const [text, kind] of lines) {
    if (kind === '') {
      element.append(...isolated(text, names));
      continue;
    }
    const span = document.createElement('span');
    span.className = kind;
    span.append(...isolated(text, names));
    element.append(span);
  }
}

export function reportView(output) {
  const blocks = chunked(output, 'span');
  // Folded away (in a closed <details>), the report is not laid out: its chunks are measured
  // once it is shown.
  output.closest('details')?.addEventListener('toggle', () => blocks.measureAll());
  return {
    show(lines, names = []) {
      const wanted = names.filter((name) => name);
      const block = document.createElement('span');
      block.className = 'file';
      appendLines(block, lines, wanted);
      blocks.append(block);
    },
    settle: () => blocks.settle(),
    clear() {
      blocks.clear();
    },
  };
}
