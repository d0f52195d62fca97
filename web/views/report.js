// The report, as the console prints it: each file's text a block of its own, which the browser
// need not lay out while out of sight, with each line marked by the kind the module gave it
// (ok, warn, err); the text itself stays as printed.
//
//   const report = reportView(pre)   report.show([[text, kind], ...])   report.clear()
export function reportView(output) {
  return {
    show(lines) {
      const block = document.createElement('span');
      block.className = 'file';
      for (const [text, kind] of lines) {
        if (kind === '') {
          block.append(text);
          continue;
        }
        const span = document.createElement('span');
        span.className = kind;
        span.textContent = text;
        block.append(span);
      }
      output.append(block);
    },
    clear() {
      output.textContent = '';
    },
  };
}
