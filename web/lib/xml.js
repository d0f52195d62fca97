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
  const reader = new Reader(source);
  reader.checkCharacters();
  reader.declaration();
  const root = reader.prolog();
  reader.afterRoot(root);
  return root;
}

// The document and the place reached in it; each construct is read from there on, and a
// document that is not well-formed throws an XmlError with its line.
class Reader {
  constructor(source) {
    this.source = source;
    this.at = 0;
  }

  lineAt(place) {
    const { source } = this;
    let line = 1;
    for (let i = source.indexOf('\n'); i >= 0 && i < place; i = source.indexOf('\n', i + 1)) line += 1;
    return line;
  }

  fail(reason, place = this.at) {
    throw new XmlError(`line ${this.lineAt(place)}: ${reason}`);
  }

  checkCharacters() {
    const bad = forbidden.exec(this.source);
    if (bad) {
      const code = bad[0].codePointAt(0).toString(16).toUpperCase().padStart(4, '0');
      this.fail(`U+${code} is a character XML cannot hold`, bad.index);
    }
  }

  startsWith(token) {
    return this.source.startsWith(token, this.at);
  }

  // Where the next match of a global pattern begins, from at on; -1 for none.
  next(pattern) {
    pattern.lastIndex = this.at;
    const found = pattern.exec(this.source);
    return found ? found.index : -1;
  }

  skipSpace() {
    spacePattern.lastIndex = this.at;
    spacePattern.exec(this.source);
    const skipped = spacePattern.lastIndex > this.at;
    this.at = spacePattern.lastIndex;
    return skipped;
  }

  name(what) {
    namePattern.lastIndex = this.at;
    const found = namePattern.exec(this.source);
    if (!found) this.fail(`${what} has no valid name`);
    this.at = namePattern.lastIndex;
    return found[0];
  }

  // Up to and past the token that ends a construct opened at start.
  through(token, what, start) {
    const end = this.source.indexOf(token, this.at);
    if (end < 0) this.fail(`${what} is never closed`, start);
    const inside = this.source.slice(this.at, end);
    this.at = end + token.length;
    return inside;
  }

  // After '&': one reference, as the text it stands for.
  reference() {
    const start = this.at - 1;
    const end = this.source.indexOf(';', this.at);
    const body = end < 0 ? '' : this.source.slice(this.at, end);
    if (!/^(#[0-9]+|#x[0-9A-Fa-f]+|[^\s&<;]+)$/.test(body)) this.fail("bad entity: '&' starts no reference (write &amp;)", start);
    this.at = end + 1;
    if (body[0] !== '#') {
      if (!Object.hasOwn(predefined, body)) this.fail(`unknown entity &${body};`, start);
      return predefined[body];
    }
    const code = body[1] === 'x' ? parseInt(body.slice(2), 16) : parseInt(body.slice(1), 10);
    const character = code <= 0x10ffff ? String.fromCodePoint(code) : '';
    if (!character || forbidden.test(character)) this.fail(`&${body}; is a character XML cannot hold`, start);
    return character;
  }

  comment() {
    const start = this.at;
    this.at += 4;
    const inside = this.through('-->', 'a comment', start);
    if (inside.includes('--') || inside.endsWith('-')) this.fail("'--' inside a comment", start);
  }

  instruction() {
    const start = this.at;
    this.at += 2;
    const target = this.name('a processing instruction');
    if (target.toLowerCase() === 'xml') this.fail('an XML declaration that is not at the very start', start);
    if (!this.skipSpace() && !this.startsWith('?>')) this.fail(`the processing instruction <?${target} has no space after its name`);
    this.through('?>', `the processing instruction <?${target}`, start);
  }

  cdata() {
    const start = this.at;
    this.at += 9;
    return this.through(']]>', 'a CDATA section', start);
  }

  // name="value" pairs up to '>' or '/>'; values with their references replaced, and their
  // literal tabs and line ends read as spaces, as XML normalises them.
  attributes(owner) {
    const found = {};
    for (;;) {
      const spaced = this.skipSpace();
      if (this.startsWith('>') || this.startsWith('/>') || this.startsWith('?>')) return found;
      if (!spaced) this.fail(`<${owner}> needs a space before its next attribute`);
      const start = this.at;
      const key = this.name(`an attribute of <${owner}>`);
      this.skipSpace();
      if (!this.startsWith('=')) this.fail(`the attribute ${key} of <${owner}> has no '='`);
      this.at += 1;
      this.skipSpace();
      const value = this.attributeValue(key, owner, start);
      if (Object.hasOwn(found, key)) this.fail(`the attribute ${key} is given twice in <${owner}>`, start);
      found[key] = value;
    }
  }

  // A quoted value, from its opening quote; start: where its attribute began.
  attributeValue(key, owner, start) {
    const quote = this.source[this.at];
    if (quote !== '"' && quote !== "'") this.fail(`the value of ${key} in <${owner}> is not quoted`);
    this.at += 1;
    let value = '';
    for (;;) {
      const end = this.next(valueEnds[quote]);
      if (end < 0) this.fail(`the value of ${key} in <${owner}> is never closed`, start);
      value += this.source.slice(this.at, end).replace(/[\t\n]/g, ' ');
      this.at = end + 1;
      const stop = this.source[this.at - 1];
      if (stop === quote) return value;
      if (stop === '<') this.fail(`'<' inside the value of ${key} in <${owner}>`, this.at - 1);
      value += this.reference();
    }
  }

  // After '<!DOCTYPE': its name, an external ID that is not fetched, and an internal subset
  // whose declarations are passed over.
  doctype() {
    const start = this.at;
    this.at += 9;
    if (!this.skipSpace()) this.fail('<!DOCTYPE needs a space before its name');
    this.name('the DOCTYPE');
    this.skipSpace();
    for (const keyword of ['SYSTEM', 'PUBLIC']) {
      if (!this.startsWith(keyword)) continue;
      this.at += keyword.length;
      for (let i = keyword === 'PUBLIC' ? 2 : 1; i > 0; i -= 1) {
        this.skipSpace();
        const quote = this.source[this.at];
        if (quote !== '"' && quote !== "'") this.fail(`the DOCTYPE's ${keyword} identifier is not quoted`);
        this.at += 1;
        this.through(quote, `the DOCTYPE's ${keyword} identifier`, start);
      }
      this.skipSpace();
    }
    if (this.startsWith('[')) {
      this.at += 1;
      this.internalSubset(start);
      this.skipSpace();
    }
    if (!this.startsWith('>')) this.fail('the DOCTYPE is not closed by \'>\'');
    this.at += 1;
  }

  // After a DOCTYPE's '[', up to and past its ']': its quoted strings, comments and
  // instructions may hold '>' and ']'. start: where the DOCTYPE began.
  internalSubset(start) {
    for (;;) {
      if (this.at >= this.source.length) this.fail('the DOCTYPE\'s internal subset is never closed', start);
      const c = this.source[this.at];
      if (c === ']') {
        this.at += 1;
        return;
      }
      if (this.startsWith('<!--')) this.comment();
      else if (this.startsWith('<?')) this.instruction();
      else if (c === '"' || c === "'") {
        this.at += 1;
        this.through(c, 'a quoted string in the DOCTYPE', start);
      } else this.at += 1;
    }
  }

  // The root element and everything in it, without recursion, so that depth costs no stack:
  // open holds the elements not closed yet, opened where each began.
  element() {
    const open = [];
    const opened = [];
    let root;
    for (;;) {
      if (this.at >= this.source.length) {
        const last = open.length - 1;
        this.fail(`unclosed element <${open[last].name}>`, opened[last]);
      }
      if (this.startsWith('</')) {
        this.endTag(open, opened);
        if (open.length === 0) return root;
      } else if (this.startsWith('<!--')) {
        this.comment();
      } else if (this.startsWith('<![CDATA[')) {
        open[open.length - 1].text += this.cdata();
      } else if (this.startsWith('<?')) {
        this.instruction();
      } else if (this.startsWith('<!')) {
        this.fail('a declaration inside an element');
      } else if (this.startsWith('<')) {
        const start = this.at;
        const node = this.startTag();
        if (open.length > 0) open[open.length - 1].children.push(node);
        else root = node;
        if (this.startsWith('/>')) {
          this.at += 2;
          if (open.length === 0) return root;
        } else {
          this.at += 1;
          open.push(node);
          opened.push(start);
        }
      } else if (this.startsWith('&')) {
        this.at += 1;
        open[open.length - 1].text += this.reference();
      } else {
        open[open.length - 1].text += this.text();
      }
    }
  }

  // After '<': the tag's name and attributes, up to its '>' or '/>'.
  startTag() {
    this.at += 1;
    const tag = this.name('a tag');
    const node = { name: tag, attributes: this.attributes(tag), children: [], text: '' };
    if (this.startsWith('?>')) this.fail(`<${tag}> is closed by '?>'`);
    return node;
  }

  // '</name>', which closes the last element opened.
  endTag(open, opened) {
    const start = this.at;
    this.at += 2;
    const closed = this.name('an end tag');
    this.skipSpace();
    if (!this.startsWith('>')) this.fail(`the end tag </${closed}> is not closed by '>'`);
    this.at += 1;
    const node = open.pop();
    const from = opened.pop();
    if (closed !== node.name)
      this.fail(`mismatched tag </${closed}>, expected </${node.name}> (opened on line ${this.lineAt(from)})`, start);
  }

  // Character data up to the next markup.
  text() {
    let end = this.next(markup);
    if (end < 0) end = this.source.length;
    const chunk = this.source.slice(this.at, end);
    const cdataEnd = chunk.indexOf(']]>');
    if (cdataEnd >= 0) this.fail("']]>' in text", this.at + cdataEnd);
    this.at = end;
    return chunk;
  }

  // The XML declaration, if the document starts with one.
  declaration() {
    if (!/^<\?xml[ \t\n?]/.test(this.source)) return;
    this.at = 5;
    const declared = this.attributes('?xml');
    if (!this.startsWith('?>')) this.fail('the XML declaration is not closed by \'?>\'');
    const keys = Object.keys(declared);
    const allowed = ['version', 'encoding', 'standalone'];
    if (keys[0] !== 'version' || keys.some((key, i) => i > 0 && allowed.indexOf(key) <= allowed.indexOf(keys[i - 1])))
      this.fail('the XML declaration gives other than version, encoding, standalone in that order', 0);
    if (!/^1\.[0-9]+$/.test(declared.version)) this.fail(`XML version ${declared.version} is not 1.x`, 0);
    this.at += 2;
  }

  // After the declaration: comments, instructions and one DOCTYPE in any order, then the root
  // element, which it gives.
  prolog() {
    let doctypeSeen = false;
    for (;;) {
      this.skipSpace();
      if (this.at >= this.source.length) this.fail('no root element');
      if (this.startsWith('<!--')) this.comment();
      else if (this.startsWith('<?')) this.instruction();
      else if (this.startsWith('<!DOCTYPE')) {
        if (doctypeSeen) this.fail('a second DOCTYPE');
        doctypeSeen = true;
        this.doctype();
      } else if (this.startsWith('<!')) this.fail('a declaration outside a DOCTYPE');
      else if (this.startsWith('</')) this.fail('an end tag before any element');
      else if (this.startsWith('<')) return this.element();
      else this.fail('text outside the root element');
    }
  }

  // After the root: comments, instructions and space only.
  afterRoot(root) {
    for (;;) {
      this.skipSpace();
      if (this.at >= this.source.length) return;
      if (this.startsWith('<!--')) this.comment();
      else if (this.startsWith('<?')) this.instruction();
      else if (this.startsWith('<!DOCTYPE')) this.fail('a DOCTYPE after the root element');
      else if (this.startsWith('</')) this.fail(`an end tag after the root element </${root.name}>`);
      else if (this.startsWith('<')) this.fail(`two root elements: another after </${root.name}>`);
      else this.fail('text outside the root element');
    }
  }
}
