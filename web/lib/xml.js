// A small, strict XML reader, enough for the DAT files of ROM managers: elements, attributes,
// the five predefined entities and character references, comments, processing instructions,
// the XML declaration, CDATA, and a DOCTYPE, which is skipped (with its internal subset) and
// never fetched. Entities that a DOCTYPE declares are not expanded: a reference to one is an
// error. A document that is not well-formed gives one short reason, with its line.
//
//   readXml(text) -> element | { error }
//     text: the document, decoded already (a byte order mark is dropped);
//     element: { name, attributes: { name: value }, children: [element], text }, where text is
//       all the character data directly inside the element (CDATA included), in order.

// The characters XML 1.0 can hold (a CR only from a reference, as line ends are LF by then).
const forbidden = /[^\t\n\r\x20-\uD7FF\uE000-\uFFFD\u{10000}-\u{10FFFF}]/u;
const nameStart = ':A-Z_a-z\\u00C0-\\u00D6\\u00D8-\\u00F6\\u00F8-\\u02FF\\u0370-\\u037D\\u037F-\\u1FFF' +
  '\\u200C-\\u200D\\u2070-\\u218F\\u2C00-\\u2FEF\\u3001-\\uD7FF\\uF900-\\uFDCF\\uFDF0-\\uFFFD\\u{10000}-\\u{EFFFF}';
// The combining marks first: after another character of the class, a linter reads them as
// combined with it.
const nameRest = '\\u0300-\\u036F' + nameStart + '\\-.0-9\\u00B7\\u203F\\u2040';
const namePattern = new RegExp(`[${nameStart}][${nameRest}]*`, 'uy');
const spacePattern = /[ \t\n]*/y;
const markup = /[<&]/g;
const valueEnds = { '"': /["<&]/g, "'": /['<&]/g };
const predefined = { lt: '<', gt: '>', amp: '&', apos: "'", quot: '"' };

class XmlError extends Error {}

export function readXml(text) {
  // XML reads every CR LF and lone CR as LF, before anything else.
  const source = text.replace(/^\uFEFF/, '').replace(/\r\n?/g, '\n');
  try {
    return read(source);
  } catch (error) {
    if (error instanceof XmlError) return { error: error.message };
    throw error;
  }
}

function read(source) {
  let at = 0;
  const lineAt = (place) => {
    let line = 1;
    for (let i = source.indexOf('\n'); i >= 0 && i < place; i = source.indexOf('\n', i + 1)) line += 1;
    return line;
  };
  const fail = (reason, place = at) => {
    throw new XmlError(`line ${lineAt(place)}: ${reason}`);
  };
  const bad = forbidden.exec(source);
  if (bad) {
    const code = bad[0].codePointAt(0).toString(16).toUpperCase().padStart(4, '0');
    fail(`U+${code} is a character XML cannot hold`, bad.index);
  }

  const startsWith = (token) => source.startsWith(token, at);
  // Where the next match of a global pattern begins, from at on; -1 for none.
  const next = (pattern) => {
    pattern.lastIndex = at;
    const found = pattern.exec(source);
    return found ? found.index : -1;
  };
  const skipSpace = () => {
    spacePattern.lastIndex = at;
    spacePattern.exec(source);
    const skipped = spacePattern.lastIndex > at;
    at = spacePattern.lastIndex;
    return skipped;
  };
  const name = (what) => {
    namePattern.lastIndex = at;
    const found = namePattern.exec(source);
    if (!found) fail(`${what} has no valid name`);
    at = namePattern.lastIndex;
    return found[0];
  };
  // Up to and past the token that ends a construct opened at start.
  const through = (token, what, start) => {
    const end = source.indexOf(token, at);
    if (end < 0) fail(`${what} is never closed`, start);
    const inside = source.slice(at, end);
    at = end + token.length;
    return inside;
  };

  // After '&': one reference, as the text it stands for.
  const reference = () => {
    const start = at - 1;
    const end = source.indexOf(';', at);
    const body = end < 0 ? '' : source.slice(at, end);
    if (!/^(#[0-9]+|#x[0-9A-Fa-f]+|[^\s&<;]+)$/.test(body)) fail("bad entity: '&' starts no reference (write &amp;)", start);
    at = end + 1;
    if (body[0] !== '#') {
      if (!Object.hasOwn(predefined, body)) fail(`unknown entity &${body};`, start);
      return predefined[body];
    }
    const code = body[1] === 'x' ? parseInt(body.slice(2), 16) : parseInt(body.slice(1), 10);
    const character = code <= 0x10ffff ? String.fromCodePoint(code) : '';
    if (!character || forbidden.test(character)) fail(`&${body}; is a character XML cannot hold`, start);
    return character;
  };

  const comment = () => {
    const start = at;
    at += 4;
    const inside = through('-->', 'a comment', start);
    if (inside.includes('--') || inside.endsWith('-')) fail("'--' inside a comment", start);
  };
  const instruction = () => {
    const start = at;
    at += 2;
    const target = name('a processing instruction');
    if (target.toLowerCase() === 'xml') fail('an XML declaration that is not at the very start', start);
    if (!skipSpace() && !startsWith('?>')) fail(`the processing instruction <?${target} has no space after its name`);
    through('?>', `the processing instruction <?${target}`, start);
  };
  const cdata = () => {
    const start = at;
    at += 9;
    return through(']]>', 'a CDATA section', start);
  };

  // name="value" pairs up to '>' or '/>'; values with their references replaced, and their
  // literal tabs and line ends read as spaces, as XML normalises them.
  const attributes = (owner) => {
    const found = {};
    for (;;) {
      const spaced = skipSpace();
      if (startsWith('>') || startsWith('/>') || startsWith('?>')) return found;
      if (!spaced) fail(`<${owner}> needs a space before its next attribute`);
      const start = at;
      const key = name(`an attribute of <${owner}>`);
      skipSpace();
      if (!startsWith('=')) fail(`the attribute ${key} of <${owner}> has no '='`);
      at += 1;
      skipSpace();
      const quote = source[at];
      if (quote !== '"' && quote !== "'") fail(`the value of ${key} in <${owner}> is not quoted`);
      at += 1;
      let value = '';
      for (;;) {
        const end = next(valueEnds[quote]);
        if (end < 0) fail(`the value of ${key} in <${owner}> is never closed`, start);
        value += source.slice(at, end).replace(/[\t\n]/g, ' ');
        at = end + 1;
        const stop = source[at - 1];
        if (stop === quote) break;
        if (stop === '<') fail(`'<' inside the value of ${key} in <${owner}>`, at - 1);
        value += reference();
      }
      if (Object.hasOwn(found, key)) fail(`the attribute ${key} is given twice in <${owner}>`, start);
      found[key] = value;
    }
  };

  // After '<!DOCTYPE': its name, an external ID that is not fetched, and an internal subset
  // whose declarations are passed over (their quoted strings, comments and instructions may
  // hold '>' and ']').
  const doctype = () => {
    const start = at;
    at += 9;
    if (!skipSpace()) fail('<!DOCTYPE needs a space before its name');
    name('the DOCTYPE');
    skipSpace();
    for (const keyword of ['SYSTEM', 'PUBLIC']) {
      if (!startsWith(keyword)) continue;
      at += keyword.length;
      for (let i = keyword === 'PUBLIC' ? 2 : 1; i > 0; i -= 1) {
        skipSpace();
        const quote = source[at];
        if (quote !== '"' && quote !== "'") fail(`the DOCTYPE's ${keyword} identifier is not quoted`);
        at += 1;
        through(quote, `the DOCTYPE's ${keyword} identifier`, start);
      }
      skipSpace();
    }
    if (startsWith('[')) {
      at += 1;
      for (;;) {
        if (at >= source.length) fail('the DOCTYPE\'s internal subset is never closed', start);
        const c = source[at];
        if (c === ']') {
          at += 1;
          break;
        }
        if (startsWith('<!--')) comment();
        else if (startsWith('<?')) instruction();
        else if (c === '"' || c === "'") {
          at += 1;
          through(c, 'a quoted string in the DOCTYPE', start);
        } else at += 1;
      }
      skipSpace();
    }
    if (!startsWith('>')) fail('the DOCTYPE is not closed by \'>\'');
    at += 1;
  };

  // The root element and everything in it, without recursion, so that depth costs no stack.
  const element = () => {
    const open = [];
    const opened = [];
    let root;
    for (;;) {
      if (at >= source.length) {
        const last = open.length - 1;
        fail(`unclosed element <${open[last].name}>`, opened[last]);
      }
      if (startsWith('</')) {
        const start = at;
        at += 2;
        const closed = name('an end tag');
        skipSpace();
        if (!startsWith('>')) fail(`the end tag </${closed}> is not closed by '>'`);
        at += 1;
        const node = open.pop();
        const from = opened.pop();
        if (closed !== node.name)
          fail(`mismatched tag </${closed}>, expected </${node.name}> (opened on line ${lineAt(from)})`, start);
        if (open.length === 0) return root;
      } else if (startsWith('<!--')) {
        comment();
      } else if (startsWith('<![CDATA[')) {
        open[open.length - 1].text += cdata();
      } else if (startsWith('<?')) {
        instruction();
      } else if (startsWith('<!')) {
        fail('a declaration inside an element');
      } else if (startsWith('<')) {
        const start = at;
        at += 1;
        const tag = name('a tag');
        const node = { name: tag, attributes: attributes(tag), children: [], text: '' };
        if (startsWith('?>')) fail(`<${tag}> is closed by '?>'`);
        if (open.length > 0) open[open.length - 1].children.push(node);
        else root = node;
        if (startsWith('/>')) {
          at += 2;
          if (open.length === 0) return root;
        } else {
          at += 1;
          open.push(node);
          opened.push(start);
        }
      } else if (startsWith('&')) {
        at += 1;
        open[open.length - 1].text += reference();
      } else {
        let end = next(markup);
        if (end < 0) end = source.length;
        const chunk = source.slice(at, end);
        const cdataEnd = chunk.indexOf(']]>');
        if (cdataEnd >= 0) fail("']]>' in text", at + cdataEnd);
        open[open.length - 1].text += chunk;
        at = end;
      }
    }
  };

  // The prolog: the declaration, then comments, instructions and one DOCTYPE in any order.
  if (/^<\?xml[ \t\n?]/.test(source)) {
    at = 5;
    const declared = attributes('?xml');
    if (!startsWith('?>')) fail('the XML declaration is not closed by \'?>\'');
    const keys = Object.keys(declared);
    const allowed = ['version', 'encoding', 'standalone'];
    if (keys[0] !== 'version' || keys.some((key, i) => i > 0 && allowed.indexOf(key) <= allowed.indexOf(keys[i - 1])))
      fail('the XML declaration gives other than version, encoding, standalone in that order', 0);
    if (!/^1\.[0-9]+$/.test(declared.version)) fail(`XML version ${declared.version} is not 1.x`, 0);
    at += 2;
  }
  let doctypeSeen = false;
  let root;
  while (!root) {
    skipSpace();
    if (at >= source.length) fail('no root element');
    if (startsWith('<!--')) comment();
    else if (startsWith('<?')) instruction();
    else if (startsWith('<!DOCTYPE')) {
      if (doctypeSeen) fail('a second DOCTYPE');
      doctypeSeen = true;
      doctype();
    } else if (startsWith('<!')) fail('a declaration outside a DOCTYPE');
    else if (startsWith('</')) fail('an end tag before any element');
    else if (startsWith('<')) root = element();
    else fail('text outside the root element');
  }
  // After the root: comments, instructions and space only.
  for (;;) {
    skipSpace();
    if (at >= source.length) return root;
    if (startsWith('<!--')) comment();
    else if (startsWith('<?')) instruction();
    else if (startsWith('<!DOCTYPE')) fail('a DOCTYPE after the root element');
    else if (startsWith('</')) fail(`an end tag after the root element </${root.name}>`);
    else if (startsWith('<')) fail(`two root elements: another after </${root.name}>`);
    else fail('text outside the root element');
  }
}
