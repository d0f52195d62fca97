// The clrmamepro text format of DATs, as its syntax alone: blocks of `key ( ... )`, inside them
// pairs of a key and its value, the value a word, a "quoted" text (no escapes: a quote ends it)
// or a block of its own. lib/dat.js makes games and roms of them.
//
//   clrmameproBlocks(text) -> [{ key, line, fields }] | { error }
//     text: the file, decoded already; fields: [[key, value]] in order, value a string or the
//     fields of a block; line: where the block begins. A file that does not hold to the syntax
//     gives one short reason, with its line.

class SyntaxFailure extends Error {}

// Words, quoted texts and parentheses, each with its line.
function tokens(text) {
  const found = [];
  const pattern = /[ \t\f\v\r]+|\n|"([^"\n]*)("?)|(\()|(\))|([^\s()"]+)/gy;
  let line = 1;
  for (let match; (match = pattern.exec(text)) !== null;) {
    if (match[0] === '\n') line += 1;
    else if (match[1] !== undefined) {
      if (match[2] !== '"') throw new SyntaxFailure(`line ${line}: a quoted text is never closed`);
      found.push({ text: match[1], line });
    } else if (match[3] || match[4]) found.push({ mark: match[0], line });
    else if (match[5]) found.push({ text: match[5], line });
  }
  return { found, line };
}

export function clrmameproBlocks(text) {
  try {
    const { found, line: lastLine } = tokens(text);
    let at = 0;
    const endOf = (open) => {
      throw new SyntaxFailure(`line ${open}: '(' is never closed`);
    };
    // The fields of a block whose '(' was at found[at - 1], up to and past its ')'.
    const block = (open) => {
      const fields = [];
      for (;;) {
        const key = found[at++];
        if (key === undefined) endOf(open);
        if (key.mark === ')') return fields;
        if (key.mark === '(') throw new SyntaxFailure(`line ${key.line}: '(' where a key is expected`);
        const value = found[at++];
        if (value === undefined) endOf(open);
        if (value.mark === ')') throw new SyntaxFailure(`line ${key.line}: '${key.text}' has no value`);
        fields.push([key.text, value.mark === '(' ? block(value.line) : value.text]);
      }
    };
    const blocks = [];
    while (at < found.length) {
      const key = found[at++];
      if (key.mark !== undefined) throw new SyntaxFailure(`line ${key.line}: '${key.mark}' where a block's name is expected`);
      const open = found[at++];
      if (open?.mark !== '(') throw new SyntaxFailure(`line ${open?.line ?? lastLine}: '${key.text}' is not followed by '('`);
      blocks.push({ key: key.text, line: key.line, fields: block(open.line) });
    }
    return blocks;
  } catch (error) {
    if (error instanceof SyntaxFailure) return { error: error.message };
    throw error;
  }
}
