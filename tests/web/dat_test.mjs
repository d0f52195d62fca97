// The page's DAT modules on their own, in Node: web/lib/xml.js on whole documents and on a table
// of broken ones, web/lib/dat.js on DATs made here (with and without a DOCTYPE, several roms a
// game, CRC32-only entries, names that need escapes, broken ones), the lookup of files of every
// status (dat-lookup.js), the games complete, incomplete and missing across DATs, the files to
// look at, and the DATs DURK writes (dat-write.js, the fixdat among them), compared whole and
// read back, their checksums against Node's own crypto and zlib.
//
//   node dat_test.mjs
import { createHash } from 'node:crypto';
import zlib from 'node:zlib';
import { check, finish, same } from './harness.mjs';

// The page's modules where they are: web/package.json makes Node read them as ES modules.
const { readXml } = await import('../../web/lib/xml.js');
const { looksLikeDat, readDat, readClrmamepro, datOf, xmlRoot } = await import('../../web/lib/dat.js');
const { datIndex, lookup } = await import('../../web/lib/dat-lookup.js');
const { missingList, introsDat, imagesDat } = await import('../../web/lib/dat-write.js');
const { setGames, fixDat, problems, distinctGames } = await import('../../web/lib/games.js');
const { mayBeDat } = await import('../../web/lib/sniff.js');

const doctype = '<!DOCTYPE datafile PUBLIC "-//Logiqx//DTD ROM Management Datafile//EN" ' +
  '"http://www.logiqx.com/Dats/datafile.dtd">';
const hex = (algorithm, bytes) => createHash(algorithm).update(bytes).digest('hex');
const checksumsOf = (bytes) => ({
  size: bytes.length, crc32: zlib.crc32(bytes).toString(16).padStart(8, '0'), md5: hex('md5', bytes), sha1: hex('sha1', bytes),
});
const element = (name, attributes = {}, children = [], text = '') => ({ name, attributes, children, text });

// ---- xml.js ----

same(readXml('\ufeff<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\r\n' +
  '<!DOCTYPE top SYSTEM "never-fetched.dtd" [\n  <!ENTITY own "declared">\n  <!-- ]> -->\n' +
  '  <!ATTLIST top a CDATA "]>">\n  <?in subset?>\n]>\n' +
  '<!-- a comment --><?tool some data?>\n' +
  '<top one="1" two = \'it&apos;s "quoted"\' line="a\tb\nc&#10;d">\r\n' +
  '  <empty/><empty></empty>\n' +
  '  <t>&lt;&gt;&amp;&apos;&quot; &#65;&#x42;&#x1F600; ü<![CDATA[<not> &a; tag]]>!</t>\r' +
  '  <outer><inner deep="yes"><x/></inner><!-- c --></outer>\n' +
  '</top>\n<!-- after --><?after?>\n'),
element('top', { one: '1', two: 'it\'s "quoted"', line: 'a b c\nd' }, [
  element('empty'), element('empty'),
  element('t', {}, [], '<>&\'" AB😀 ü<not> &a; tag!'),
  element('outer', {}, [element('inner', { deep: 'yes' }, [element('x')])]),
], '\n  \n  \n  \n'),
'readXml: declaration, DOCTYPE with an internal subset, comments, instructions, both quotes, ' +
'entities, character references, CDATA, CR LF as LF, attribute values normalised');

same(readXml('<ゲーム\n  b\u0301.c-d="1"/>'), element('ゲーム', { 'b\u0301.c-d': '1' }), 'readXml: a lone element, names beyond ASCII');

const brokenXml = [
  ['', 'line 1: no root element'],
  ['<?xml version="1.0"?>\n<!-- nothing -->\n', 'line 3: no root element'],
  ['<a>\n<b>\n</a>', 'line 3: mismatched tag </a>, expected </b> (opened on line 2)'],
  ['<a>\n  <b>\n', 'line 2: unclosed element <b>'],
  ['<a>&nbsp;</a>', 'line 1: unknown entity &nbsp;'],
  ['<!DOCTYPE a [<!ENTITY own "x">]><a>&own;</a>', 'line 1: unknown entity &own;'],
  ['<a>\nfish & chips</a>', "line 2: bad entity: '&' starts no reference (write &amp;)"],
  ['<a b="&amp"/>', "line 1: bad entity: '&' starts no reference (write &amp;)"],
  ['<a>&#0;</a>', 'line 1: &#0; is a character XML cannot hold'],
  ['<a>&#xD800;</a>', 'line 1: &#xD800; is a character XML cannot hold'],
  ['<a>&#x110000;</a>', 'line 1: &#x110000; is a character XML cannot hold'],
  ['<a>\n\u0007</a>', 'line 2: U+0007 is a character XML cannot hold'],
  ['<a>\ud800</a>', 'line 1: U+D800 is a character XML cannot hold'],
  ['text<a/>', 'line 1: text outside the root element'],
  ['<a/>\ntext', 'line 2: text outside the root element'],
  ['<a/>\n<b/>', 'line 2: two root elements: another after </a>'],
  ['<a/></a>', 'line 1: an end tag after the root element </a>'],
  ['</a>', 'line 1: an end tag before any element'],
  ['<a b="1" b="2"/>', 'line 1: the attribute b is given twice in <a>'],
  ['<a b="1"c="2"/>', 'line 1: <a> needs a space before its next attribute'],
  ['<a b=1/>', 'line 1: the value of b in <a> is not quoted'],
  ['<a b/>', "line 1: the attribute b of <a> has no '='"],
  ['<a b="x<y"/>', "line 1: '<' inside the value of b in <a>"],
  ['<a b="x/>', 'line 1: the value of b in <a> is never closed'],
  ['<a>\n<1/></a>', 'line 2: a tag has no valid name'],
  ['<a>\n<\n</a>', 'line 2: a tag has no valid name'], // a lone '<' counts its own line only
  ['<a>\n\n<</a>', 'line 3: a tag has no valid name'],
  ['<?XML version="1.0"?><a/>', 'line 1: an XML declaration that is not at the very start'], // 'xml' in any case is reserved
  ['<?Xml version="1.0"?>\n<a/>', 'line 1: an XML declaration that is not at the very start'],
  ['<a>]]></a>', "line 1: ']]>' in text"],
  ['<a><!-- x -- y --></a>', "line 1: '--' inside a comment"],
  ['<a><!-- open</a>', 'line 1: a comment is never closed'],
  ['<a><![CDATA[ open</a>', 'line 1: a CDATA section is never closed'],
  ['<a><!ELEMENT a ANY></a>', 'line 1: a declaration inside an element'],
  ['\n<?xml version="1.0"?><a/>', 'line 2: an XML declaration that is not at the very start'],
  ['<?xml encoding="UTF-8"?><a/>', 'line 1: the XML declaration gives other than version, encoding, standalone in that order'],
  ['<?xml version="2.0"?><a/>', 'line 1: XML version 2.0 is not 1.x'],
  ['<!DOCTYPE a><!DOCTYPE a><a/>', 'line 1: a second DOCTYPE'],
  ['<a/><!DOCTYPE a>', 'line 1: a DOCTYPE after the root element'],
  ['<!DOCTYPE a [ <!ENTITY x "y"> <a/>', "line 1: the DOCTYPE's internal subset is never closed"],
  ['<!ENTITY x "y"><a/>', 'line 1: a declaration outside a DOCTYPE'],
];
same(brokenXml.map(([text]) => readXml(text)), brokenXml.map(([, error]) => ({ error })),
  'readXml: each broken document gives its reason and line');

// ---- dat.js: reading ----

const sniffs = [
  ['<datafile>', true],
  ['\ufeff<?xml version="1.0"?>\n<!-- made by hand -->\n' + doctype + '\n<datafile>\n\t<header>', true],
  ['<?xml version="1.0"?><!DOCTYPE datafile [ <!ELEMENT datafile ANY> ]>\n<datafile\n>', true],
  ['  <datafile/>', true],
  ['<datafiles>', false],
  ['<?xml version="1.0"?>\n<mame build="1">', false],
  ['<!-- <datafile> -->', false],
  ['', false],
  ['\u002e\u0000\u0000\uea00<datafile>', false],
];
same(sniffs.map(([text]) => looksLikeDat(text)), sniffs.map(([, is]) => is),
  'looksLikeDat: the first element after the prolog is <datafile>');
// The extractor decodes a file's head and loads this module only where mayBeDat allows it: it
// must allow every head that is a DAT's, spaces beyond ASCII first included.
const spaced = ['\u00a0', '\u1680', '\u2000', '\u200a', '\u2028', '\u202f', '\u205f', '\u3000', '\ufeff']
  .map((space) => [`${space}\n<datafile>`, true]);
const utf8 = (text) => new TextEncoder().encode(text);
same([...sniffs, ...spaced].filter(([text]) => looksLikeDat(text) && !mayBeDat(utf8(text))), [],
  'mayBeDat: true for every head that looksLikeDat takes for a DAT');
same([
  [[0x2e, 0x00, 0x00, 0xea], false], [[0xfe, 0x00, 0x00, 0xea], false], [[0x3c, 0x64], true],
  [[0x20, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x3c], true], [[0x20, 0x20], false], [[], false],
  [[0xef, 0xbb, 0xbf, 0x3c], true], [[0xc2, 0xa0, 0x3c], true], [[0x0a, 0x41, 0x3c], false],
].map(([bytes]) => mayBeDat(Uint8Array.from(bytes))),
[false, false, true, true, false, false, true, true, false],
'mayBeDat: a cartridge\'s entry branch is no DAT; "<", a byte order mark or a space may start one');

const body = `<datafile>
	<header>
		<name>Hand-made &amp; small</name>
		<description>  Four games  </description>
		<version>20240102</version>
		<clrmamepro forcenodump="required"/>
	</header>
	<game name="Alpha &amp; Omega (Europe) &lt;Rev 1&gt;">
		<description>Alpha</description>
		<rom name="Alpha &amp; Omega (Europe).gba" size="4194304" crc="0A1B2C3D" md5="00112233445566778899AABBCCDDEEFF" sha1="0123456789abcdef0123456789ABCDEF01234567"/>
	</game>
	<game name='Two "roms"'>
		<rom name="first.bin" size="16" crc="ffffffff" md5="" sha1="ffffffffffffffffffffffffffffffffffffffff"/>
		<rom name="second.bin" size='0' crc='00000000' status="verified"/>
		<disk name="not a rom"/>
	</game>
	<machine name="CRC only">
		<rom name="sub\\crc only.gba" size="8388608" crc="12345678"/>
	</machine>
	<game name="Nothing dumped"><rom name="nodump.gba" status="nodump"/></game>
</datafile>
`;
const rom = (name, size, crc, md5, sha1, status) => ({ name, size, crc, md5, sha1, status });
const expectedDat = {
  name: 'small.dat',
  header: { name: 'Hand-made & small', description: 'Four games', version: '20240102', clrmamepro: '' },
  games: [
    { name: 'Alpha & Omega (Europe) <Rev 1>', roms: [rom('Alpha & Omega (Europe).gba', 4194304, '0a1b2c3d',
      '00112233445566778899aabbccddeeff', '0123456789abcdef0123456789abcdef01234567')] },
    { name: 'Two "roms"', roms: [rom('first.bin', 16, 'ffffffff', undefined, 'f'.repeat(40)),
      rom('second.bin', 0, '00000000', undefined, undefined, 'verified')] },
    { name: 'CRC only', roms: [rom('sub\\crc only.gba', 8388608, '12345678', undefined, undefined)] },
    { name: 'Nothing dumped', roms: [rom('nodump.gba', undefined, undefined, undefined, undefined, 'nodump')] },
  ],
};
// JSON drops undefined: the rom's keys are compared on their own.
const shape = (dat) => ({ ...dat, games: dat.games?.map((game) => ({ ...game, roms: game.roms.map((r) => Object.entries(r)) })) });
for (const [what, text] of [
  ['without a DOCTYPE', body],
  ['with the XML declaration and the Logiqx DOCTYPE', `<?xml version="1.0" encoding="UTF-8"?>\n${doctype}\n${body}`],
  ['with a BOM, CR LF and a DOCTYPE with an internal subset',
    `\ufeff<?xml version="1.0"?>\r\n<!DOCTYPE datafile [\r\n<!ELEMENT datafile (header, game*)>\r\n<!ATTLIST rom status (baddump|nodump|good|verified) "good">\r\n]>\r\n` +
    body.replaceAll('\n', '\r\n')],
]) {
  check(looksLikeDat(text), `looksLikeDat: a DAT ${what}`);
  same(shape(readDat(text, 'small.dat')), shape(expectedDat), `readDat: a DAT ${what}`);
}

// The same DAT in clrmamepro's text format: the same games and roms (its names hold no quotes).
const clrmamepro = `clrmamepro (
	name "Hand-made & small"
	description "Four games"
	version 20240102
	forcenodump required
)

game (
	name "Alpha & Omega (Europe) <Rev 1>"
	description "Alpha"
	rom ( name "Alpha & Omega (Europe).gba" size 4194304 crc 0A1B2C3D md5 00112233445566778899AABBCCDDEEFF sha1 0123456789abcdef0123456789ABCDEF01234567 )
)
game (
	name "Two roms"
	rom ( name first.bin size 16 crc ffffffff sha1 ffffffffffffffffffffffffffffffffffffffff )
	rom ( name second.bin size 0 crc 00000000 status verified )
	disk ( name "not a rom" )
)
machine (
	name "CRC only"
	rom ( name "sub\\crc only.gba" size 8388608 crc 12345678 )
)
game ( name "Nothing dumped" rom ( name nodump.gba flags nodump ) )
`;
const expectedClrmamepro = {
  ...expectedDat,
  header: { name: 'Hand-made & small', description: 'Four games', version: '20240102', forcenodump: 'required' },
  games: expectedDat.games.map((game, i) => (i === 1 ? { ...game, name: 'Two roms' } : game)),
};
same(shape(readClrmamepro(clrmamepro, 'small.dat')), shape(expectedClrmamepro), 'readClrmamepro: the same games and roms, the header');
same(shape(readClrmamepro(clrmamepro.replaceAll('\n', '\r\n'), 'small.dat')), shape(expectedClrmamepro), 'readClrmamepro: CR LF');
const brokenClrmamepro = [
  ['game ( name "a" rom ( name b size 1 )', "line 1: '(' is never closed"],
  ['game (\n name "a\n)', 'line 2: a quoted text is never closed'],
  ['game ( name a ) )', "line 1: ')' where a block's name is expected"],
  ['game\n\n', "line 3: 'game' is not followed by '('"],
  ['game ( name )', "line 1: 'name' has no value"],
  ['game ( ( name a ) )', "line 1: '(' where a key is expected"],
  ['game ( description x )', 'game number 1 has no name'],
  ['game ( name a rom ( size 1 ) )', "a rom of 'a' has no name"],
  ['game ( name a rom ( name b size 1k ) )', "the rom 'b' of 'a': size '1k' is not a whole number"],
  ['game ( name a rom ( name b crc 123 ) )', "the rom 'b' of 'a': crc '123' is not 8 hex digits"],
];
same(brokenClrmamepro.map(([text]) => readClrmamepro(text, 'broken.dat')), brokenClrmamepro.map(([, error]) => ({ error })),
  'readClrmamepro: each broken DAT gives its reason');

const brokenDats = [
  ['<datafile><game name="a"></datafile>', 'line 1: mismatched tag </datafile>, expected </game> (opened on line 1)'],
  ['<?xml version="1.0"?>\n<mame><machine name="a"/></mame>', 'the root element is <mame>, not <datafile>'],
  ['<datafile><game name="a"/><game><rom name="b"/></game></datafile>', '<game> number 2 has no name'],
  ['<datafile><machine name=""/></datafile>', '<machine> number 1 has no name'],
  ['<datafile><game name="a"><rom size="1"/></game></datafile>', "a <rom> of 'a' has no name"],
  ['<datafile><game name="a"><rom name="b" size="1k"/></game></datafile>', "the rom 'b' of 'a': size '1k' is not a whole number"],
  ['<datafile><game name="a"><rom name="b" size="-1"/></game></datafile>', "the rom 'b' of 'a': size '-1' is not a whole number"],
  ['<datafile><game name="a"><rom name="b" crc="1234567"/></game></datafile>', "the rom 'b' of 'a': crc '1234567' is not 8 hex digits"],
  ['<datafile><game name="a"><rom name="b" md5="0x112233445566778899aabbccddeeff"/></game></datafile>',
    "the rom 'b' of 'a': md5 '0x112233445566778899aabbccddeeff' is not 32 hex digits"],
  ['<datafile><game name="a"><rom name="b" sha1="g123456789abcdef0123456789abcdef01234567"/></game></datafile>',
    "the rom 'b' of 'a': sha1 'g123456789abcdef0123456789abcdef01234567' is not 40 hex digits"],
];
same(brokenDats.map(([text]) => readDat(text, 'broken.dat')), brokenDats.map(([, error]) => ({ error })),
  'readDat: each broken DAT gives its reason');

// ---- dat.js: telling a DAT from a picked file's bytes ----

// A small DAT whose one name is beyond ASCII, in the encodings and layouts DAT sites give.
const small = (prolog = '', name = 'Café ゲーム') => `${prolog}<datafile><header><name>Small</name></header>` +
  `<game name="${name}"><rom name="c.gba" size="1" crc="0000000A" status="baddump"/></game></datafile>\n`;
const smallDat = (name = 'Café ゲーム') => ({ name: 'x.dat', header: { name: 'Small' },
  games: [{ name, roms: [rom('c.gba', 1, '0000000a', undefined, undefined, 'baddump')] }] });
const utf16 = (text, littleEndian, bom = true) => {
  const bytes = Buffer.alloc(text.length * 2);
  for (let i = 0; i < text.length; ++i) {
    if (littleEndian) bytes.writeUInt16LE(text.charCodeAt(i), i * 2);
    else bytes.writeUInt16BE(text.charCodeAt(i), i * 2);
  }
  return Buffer.concat([bom ? Buffer.from(littleEndian ? [0xff, 0xfe] : [0xfe, 0xff]) : Buffer.alloc(0), bytes]);
};
const latin1 = (text) => Buffer.from(text, 'latin1');
const licence = `<!--\n${'This DAT may be copied freely, as long as it is copied whole.\n'.repeat(60)}-->\n`;
const subset = `<!DOCTYPE datafile [\n${'<!ELEMENT game (description, rom*)> <!-- > ] --> <?pi ]>?> <!ATTLIST rom name CDATA "]>">\n'.repeat(1200)}]>\n`;
const cartridge = Buffer.concat([Buffer.from([0x2e, 0x00, 0x00, 0xea]), Buffer.from('<datafile>'.repeat(10))]);
const datOfCases = [
  ['UTF-8 without a prolog', Buffer.from(small()), smallDat()],
  ['a licence comment of 4 KiB before the root', Buffer.from(small(`<?xml version="1.0"?>\n${licence}`)), smallDat()],
  ['a DOCTYPE whose internal subset is 120 KiB', Buffer.from(small(`<?xml version="1.0"?>\n${subset}`)), smallDat()],
  ['instructions and comments, then the root past the first 64 KiB',
    Buffer.from(small('<?xml version="1.0"?>' + '<?tool x?><!-- y -->\n'.repeat(4000))), smallDat()],
  ['UTF-8 with a byte order mark', Buffer.from('\ufeff' + small('<?xml version="1.0" encoding="UTF-8"?>\n')), smallDat()],
  ['UTF-16 LE with a byte order mark', utf16(small('<?xml version="1.0" encoding="UTF-16"?>\r\n'), true), smallDat()],
  ['UTF-16 BE with a byte order mark', utf16(small('<?xml version="1.0" encoding="UTF-16"?>\n' + licence), false), smallDat()],
  ['UTF-16 LE without one, told by its "<?"', utf16(small('<?xml version="1.0" encoding="UTF-16"?>\n'), true, false), smallDat()],
  ['ISO-8859-1 declared', latin1(small('<?xml version="1.0" encoding="ISO-8859-1"?>\n', 'Café Ñandú')), smallDat('Café Ñandú')],
  // Node's own windows-1252 drops 0x80 to 0x9F (Chromium's reads them right): one byte beyond them.
  ['windows-1252 declared', latin1(small("<?xml version='1.0' encoding='windows-1252'?>", 'Über')), smallDat('Über')],
  ['an encoding TextDecoder does not read', Buffer.from(small('<?xml version="1.0" encoding="x-unheard-of"?>')),
    { error: 'encoding x-unheard-of is not read' }],
  ["MAME's list", Buffer.from('<?xml version="1.0"?>\n<!DOCTYPE mame [\n<!ELEMENT mame (machine+)>\n]>\n\n<mame build="0.1"><machine name="a"/></mame>'),
    { error: 'the root element is <mame>, not <datafile>' }],
  ['a software list', Buffer.from('<?xml version="1.0" encoding="utf-8"?>\n<!DOCTYPE softwarelist SYSTEM "softwarelist.dtd">\n<softwarelist name="gba">'),
    { error: 'the root element is <softwarelist>, not <datafile>' }],
  ['a DAT that does not parse', Buffer.from(small().replace('</game>', '')),
    { error: 'line 1: mismatched tag </datafile>, expected </game> (opened on line 1)' }],
  ['clrmamepro text', Buffer.from(clrmamepro), expectedClrmamepro],
  ['clrmamepro text in windows-1252', latin1(`clrmamepro ( name "Small" )\ngame ( name "Café ゲーム" rom ( name c.gba size 1 crc 0000000A status baddump ) )`
    .replace('ゲーム', 'Ñandú')), smallDat('Café Ñandú')],
  ['clrmamepro text in UTF-16 with its byte order mark', utf16('clrmamepro ( name "Small" )\r\ngame (\r\n\tname "Café ゲーム"\r\n\trom ( name c.gba size 1 crc 0000000A status baddump )\r\n)\r\n', true),
    smallDat()],
  ['other markup without a declaration: for durk', Buffer.from('<html><body>not a DAT</body></html>'), null],
  ['text: for durk', Buffer.from('  game over\n'), null],
  ["a cartridge's head: for durk", cartridge, null],
];
{
  const told = [];
  for (const [, bytes] of datOfCases) told.push(await datOf(new Blob([bytes]), 'x.dat'));
  same(told.map((dat) => (dat?.games ? shape(dat) : dat)), datOfCases.map(([, , expected]) => (expected?.games ? shape({ ...expected, name: 'x.dat' }) : expected)),
    'datOf: each file told as a DAT, as no DAT with its reason, or as none (for durk)');
  // What the extractor hands to datOf is what mayBeDat lets through: every file datOf tells.
  same(datOfCases.filter(([, bytes], i) => told[i] !== null && !mayBeDat(new Uint8Array(bytes.subarray(0, 1024)))).map(([what]) => what), [],
    'mayBeDat: true for the head of every file that datOf tells');
  check(!mayBeDat(new Uint8Array(cartridge.subarray(0, 1024))), "mayBeDat: false for a cartridge's head");
}
same([['<a', false], ['<!DOC', false], ['<!-- open', false], ['<?xml version="1.0"?><!DOCTYPE x [ <!-- ] -->', false],
  ['<datafile>', false], ['<datafile', true], ['<?xml version="1.0"?>\n<x:y/>', true], ['<1', true]].map(([text, complete]) => xmlRoot(text, complete)),
[undefined, undefined, undefined, undefined, { root: 'datafile', declared: false }, { root: 'datafile', declared: false },
  { root: 'x:y', declared: true }, null], 'xmlRoot: undecided where the text so far ends before the root, told where it does not');

// 50,000 games, in both formats: how long datOf takes in Node (by hand: not a check).
for (const [what, text] of [
  ['XML', '<?xml version="1.0"?>\n<datafile>\n\t<header><name>Big</name></header>\n' + Array.from({ length: 50000 }, (_, i) =>
    `\t<game name="Game ${i} (World)">\n\t\t<description>Game ${i}</description>\n\t\t<rom name="Game ${i} (World).gba" size="8388608" ` +
    `crc="${(i * 2654435761 >>> 0).toString(16).padStart(8, '0')}" md5="${'ab'.repeat(16)}" sha1="${'cd'.repeat(20)}"/>\n\t</game>\n`).join('') + '</datafile>\n'],
  ['clrmamepro', 'clrmamepro (\n\tname "Big"\n)\n' + Array.from({ length: 50000 }, (_, i) =>
    `game (\n\tname "Game ${i} (World)"\n\tdescription "Game ${i}"\n\trom ( name "Game ${i} (World).gba" size 8388608 ` +
    `crc ${(i * 2654435761 >>> 0).toString(16).padStart(8, '0')} md5 ${'ab'.repeat(16)} sha1 ${'cd'.repeat(20)} )\n)\n`).join('')],
]) {
  const blob = new Blob([text]);
  const started = performance.now();
  const dat = await datOf(blob, 'big.dat');
  const took = performance.now() - started;
  check(dat.games?.length === 50000, `datOf: a ${what} DAT of 50,000 games read whole`);
  console.log(`bench: datOf on a ${what} DAT of 50,000 games (${(blob.size / 1048576).toFixed(1)} MiB), from the Blob to the games: ${took.toFixed(0)} ms`);
}

// ---- dat-lookup.js and games.js: lookup, games and the files to look at ----

const bytes = Object.fromEntries(['alpha', 'beta', 'gamma', 'two-1', 'two-2', 'delta', 'epsilon', 'wrong', 'mixed', 'other']
  .map((key) => [key, Buffer.from(`the bytes of ${key} `.repeat(key.length * 10))]));
const sums = Object.fromEntries(Object.entries(bytes).map(([key, data]) => [key, checksumsOf(data)]));
const romOf = (name, key, fields = ['size', 'crc32', 'md5', 'sha1'], sizeChange = 0) =>
  '<rom name="' + name + '"' + fields.map((field) => ` ${field === 'crc32' ? 'crc' : field}="${field === 'size' ? sums[key].size + sizeChange : sums[key][field]}"`).join('') + '/>';
const firstDat = readDat(`<datafile>
<game name="Alpha (Europe)">${romOf('Alpha (Europe).gba', 'alpha')}</game>
<game name="Beta">${romOf('Beta.gba', 'beta', ['size', 'crc32'])}</game>
<game name="Gamma">${romOf('Gamma.gba', 'gamma', ['size', 'md5'])}</game>
<game name="Two roms">${romOf('two-1.bin', 'two-1')}${romOf('two-2.bin', 'two-2')}</game>
<game name="Nodump"><rom name="nodump.gba" size="100" status="nodump"/></game>
<game name="No roms"><description>a game of disks only</description></game>
<game name="Wrong size">${romOf('wrong.gba', 'wrong', ['size', 'sha1'], 1)}</game>
<game name="Mixed"><rom name="mixed.gba" size="${sums.mixed.size}" crc="${sums.mixed.crc32}" md5="${sums.other.md5}"/></game>
</datafile>`, 'first.dat');
const secondDat = readDat(`<datafile>
<machine name="Delta">${romOf('sub\\Delta.gba', 'delta', ['sha1'])}</machine>
<machine name="Alpha (Compilation)">${romOf('compilation.gba', 'alpha')}</machine>
<machine name="Epsilon">${romOf('Epsilon.gba', 'epsilon')}</machine>
<machine name="Gamma">${romOf('Gamma (Rev 1).gba', 'epsilon')}</machine>
<machine name="Beta">${romOf('Beta (Rev 1).gba', 'epsilon')}</machine>
</datafile>`, 'second.dat');
check(!firstDat.error && !secondDat.error, 'lookup: the two DATs read');
const index = datIndex([firstDat, secondDat]);

const file = (name, key, change = {}) => ({ name, ...sums[key], ...change });
const altered = (key) => checksumsOf(Buffer.concat([bytes[key], Buffer.from([0])]));
const lookups = [
  [file('Set/Alpha (Europe).gba', 'alpha'), 'verified', 'Alpha (Europe)', 'Alpha (Europe).gba'],
  [file('renamed.gba', 'alpha'), 'verified', 'Alpha (Europe)', 'Alpha (Europe).gba'],
  [file('Set\\compilation.gba', 'alpha'), 'verified', 'Alpha (Compilation)', 'compilation.gba'],
  [file('b.gba', 'beta'), 'verified', 'Beta', 'Beta.gba'],
  [file('c.gba', 'gamma'), 'verified', 'Gamma', 'Gamma.gba'],
  [file('d.gba', 'delta'), 'verified', 'Delta', 'sub\\Delta.gba'],
  [file('two-2.bin', 'two-2'), 'verified', 'Two roms', 'two-2.bin'],
  [file('Beta.gba', 'beta', { size: sums.beta.size + 1 }), 'bad', 'Beta', 'Beta.gba'],
  [file('x.gba', 'beta', { size: sums.beta.size + 1 }), 'unknown'],
  [{ name: 'sub/Gamma.gba', ...altered('gamma') }, 'bad', 'Gamma', 'Gamma.gba'],
  [{ name: 'Delta.gba', ...altered('delta') }, 'bad', 'Delta', 'sub\\Delta.gba'],
  [{ name: 'Alpha (Europe).gba', ...altered('alpha') }, 'bad', 'Alpha (Europe)', 'Alpha (Europe).gba'],
  [{ name: 'alpha (europe).gba', ...altered('alpha') }, 'unknown'],
  [file('nodump.gba', 'other'), 'bad', 'Nodump', 'nodump.gba'],
  [file('wrong-size.gba', 'wrong'), 'unknown'],
  [file('mixed-up.gba', 'mixed'), 'unknown'],
  [file('other.gba', 'other'), 'unknown'],
];
same(lookups.map(([query]) => {
  const { status, game, rom } = lookup(index, query);
  return [status, game?.name, rom?.name];
}), lookups.map(([, status, game, rom]) => [status, game, rom]), 'lookup: the status, DAT game and rom of each file');
{
  const { game, rom } = lookup(index, file('renamed.gba', 'alpha'));
  check(game === firstDat.games[0] && rom === firstDat.games[0].roms[0], 'lookup: the DAT\'s own game and rom are returned');
}

const pick = [file('a.gba', 'alpha'), file('b.gba', 'beta'), file('one of two.bin', 'two-1'), { name: 'Gamma.gba', ...altered('gamma') },
  file('d.gba', 'delta'), file('other.gba', 'other')];
// Each game once across the DATs (Gamma and Beta are in both), its roms those of both; a nodump
// rom never needed, a game that needs none complete.
const gameTable = [
  ['Alpha (Europe)', 'complete', []],
  ['Beta', 'incomplete', ['Beta (Rev 1).gba']],
  ['Gamma', 'missing', ['Gamma.gba', 'Gamma (Rev 1).gba']],
  ['Two roms', 'incomplete', ['two-2.bin']],
  ['Nodump', 'complete', []],
  ['No roms', 'complete', []],
  ['Wrong size', 'missing', ['wrong.gba']],
  ['Mixed', 'missing', ['mixed.gba']],
  ['Delta', 'complete', []],
  ['Alpha (Compilation)', 'complete', []],
  ['Epsilon', 'missing', ['Epsilon.gba']],
];
const gamesOf = ({ games, counts }) => [games.map((game) => [game.name, game.status, game.lacking.map((r) => r.name)]), counts];
const countsOf = (table) => Object.fromEntries(['complete', 'incomplete', 'missing'].map((status) =>
  [status, table.filter(([, is]) => is === status).length]));
same(gamesOf(setGames(index, pick)), [gameTable, countsOf(gameTable)],
  'setGames: each game once across DATs, complete, incomplete or missing, with the roms it lacks');
same(gamesOf(setGames(datIndex([firstDat, secondDat, firstDat, secondDat]), pick)), [gameTable, countsOf(gameTable)],
  'setGames: the same DATs twice count each game once');
{
  const needs = { 'Alpha (Europe)': ['Alpha (Europe).gba'], Beta: ['Beta.gba', 'Beta (Rev 1).gba'], 'Two roms': ['two-1.bin', 'two-2.bin'],
    Delta: ['sub\\Delta.gba'], 'Alpha (Compilation)': ['compilation.gba'] };
  const none = gameTable.map(([name, , lacking]) => {
    const needed = needs[name] ?? lacking;
    return [name, needed.length === 0 ? 'complete' : 'missing', needed];
  });
  same(gamesOf(setGames(index, [])), [none, countsOf(none)], 'setGames: without files, every game that needs a rom is missing');
}
same([distinctGames([firstDat, secondDat]), distinctGames([firstDat, firstDat]), distinctGames([])], [11, 8, 0],
  'distinctGames: games of one name in several DATs count once');
const missingGames = setGames(index, pick).games.filter((game) => game.status === 'missing');
same(missingList(missingGames), 'Gamma\nWrong size\nMixed\nEpsilon\n', 'missingList: one name a line');

// The fixdat: the games not complete with only the roms they lack, each as the DAT gives it.
{
  const games = setGames(index, pick).games;
  const fixText = fixDat({ dats: ['First', 'Second'], date: '2024-01-02', version: '0.1.0', games });
  const full = (name, key) => `<rom name="${name}" size="${sums[key].size}" crc="${sums[key].crc32}" md5="${sums[key].md5}" sha1="${sums[key].sha1}"/>`;
  const game = (name, roms) => `\t<game name="${name}">\n\t\t<description>${name}</description>\n${roms.map((r) => `\t\t${r}\n`).join('')}\t</game>\n`;
  same(fixText, `<?xml version="1.0" encoding="UTF-8"?>
${doctype}
<datafile>
	<header>
		<name>DURK fixdat</name>
		<description>The games of First, Second not complete (6 games)</description>
		<version>2024-01-02</version>
		<author>DURK 0.1.0</author>
	</header>
${game('Beta', [full('Beta (Rev 1).gba', 'epsilon')])}${game('Gamma', [`<rom name="Gamma.gba" size="${sums.gamma.size}" md5="${sums.gamma.md5}"/>`,
    full('Gamma (Rev 1).gba', 'epsilon')])}${game('Two roms', [full('two-2.bin', 'two-2')])}${game('Wrong size',
  [`<rom name="wrong.gba" size="${sums.wrong.size + 1}" sha1="${sums.wrong.sha1}"/>`])}${game('Mixed',
  [`<rom name="mixed.gba" size="${sums.mixed.size}" crc="${sums.mixed.crc32}" md5="${sums.other.md5}"/>`])}${game('Epsilon',
  [full('Epsilon.gba', 'epsilon')])}</datafile>
`, 'fixDat: the whole text, the games not complete in the DATs\' order, only the roms they lack');
  const back = readDat(fixText, 'durk-fixdat.dat');
  same(back.error ?? gamesOf(setGames(datIndex([back]), pick))[0],
    gameTable.filter(([, status]) => status !== 'complete').map(([name, , lacking]) => [name, 'missing', lacking]),
    'fixDat: read back as a DAT, the same pick has every game of it missing, each lacking what it lacked');
  const whole = [...pick, file('b2.gba', 'epsilon'), file('2.bin', 'two-2'), file('w.gba', 'wrong', { size: sums.wrong.size + 1 }),
    file('m.gba', 'mixed', { md5: sums.other.md5 }), file('g.gba', 'gamma')];
  same(fixDat({ dats: ['x'], date: 'd', version: 'v', games: setGames(index, whole).games }),
    `<?xml version="1.0" encoding="UTF-8"?>\n${doctype}\n<datafile>\n\t<header>\n\t\t<name>DURK fixdat</name>\n` +
    '\t\t<description>The games of x not complete (0 games)</description>\n\t\t<version>d</version>\n\t\t<author>DURK v</author>\n\t</header>\n</datafile>\n',
    'fixDat: a set that lacks nothing gives a DAT of no games');
}

// The files to look at: bad, unknown, verified under another name, duplicates, then the roms
// lacking; without a DAT, the duplicates alone.
{
  const files = [...pick, file('Beta.gba', 'beta'), file('sub/Alpha (Europe).gba', 'alpha')];
  const looked = files.map((one) => {
    const { status, game, rom } = lookup(index, one);
    return { name: one.name, size: one.size, sha1: one.sha1, status, game: game?.name, rom: rom?.name };
  });
  const entry = (status, name, game, rom, note = '') => ({ status, name, game, rom, note });
  same(problems(looked, setGames(index, files).games), [
    entry('verified', 'a.gba', 'Alpha (Europe)', 'Alpha (Europe).gba'),
    entry('verified', 'b.gba', 'Beta', 'Beta.gba'),
    entry('verified', 'one of two.bin', 'Two roms', 'two-1.bin'),
    entry('bad', 'Gamma.gba', 'Gamma', 'Gamma.gba'),
    entry('verified', 'd.gba', 'Delta', 'sub\\Delta.gba'),
    entry('unknown', 'other.gba', '', ''),
    entry('duplicate', 'Beta.gba', 'Beta', 'Beta.gba', 'b.gba'),
    entry('duplicate', 'sub/Alpha (Europe).gba', 'Alpha (Europe)', 'Alpha (Europe).gba', 'a.gba'),
    entry('missing', '', 'Beta', 'Beta (Rev 1).gba'),
    entry('missing', '', 'Gamma', 'Gamma.gba'),
    entry('missing', '', 'Gamma', 'Gamma (Rev 1).gba'),
    entry('missing', '', 'Two roms', 'two-2.bin'),
    entry('missing', '', 'Wrong size', 'wrong.gba'),
    entry('missing', '', 'Mixed', 'mixed.gba'),
    entry('missing', '', 'Epsilon', 'Epsilon.gba'),
  ], 'problems: each file to look at in the files\' order, then each rom lacking in the games\' order');
  same(problems(files.map(({ name, size, sha1 }) => ({ name, size, sha1 })), null), [
    entry('duplicate', 'Beta.gba', '', '', 'b.gba'), entry('duplicate', 'sub/Alpha (Europe).gba', '', '', 'a.gba'),
  ], 'problems: without a DAT, the duplicates alone');
  same(problems([{ name: 'x', size: 1, sha1: 'a'.repeat(40) }, { name: 'y', size: 2, sha1: 'a'.repeat(40) }], null), [],
    'problems: the same SHA-1 at another size is no duplicate');
}
same(missingList([{ name: 'Line\nbreak\r\nin a name' }, { name: 'ゲーム' }]), 'Line break  in a name\nゲーム\n',
  'missingList: a name with line ends stays on its line');

// ---- dat-write.js: writing ----

const introBytes = {
  two: Buffer.from('intro of two images'), one: Buffer.from('intro of one image'), another: Buffer.from('another intro of two'),
};
const intro = Object.fromEntries(Object.entries(introBytes).map(([key, data]) => [key, checksumsOf(data)]));
check(intro.another.sha1 < intro.two.sha1, 'introsDat: of the two intros of two images, "another" has the lower SHA-1');
const intros = [
  { ...intro.one, images: [{ name: 'Set/z.gba', datGame: 'Zed <Proto>' }] },
  { ...intro.two, images: [{ name: 'Set/b.gba', datGame: 'Beta (USA)' }, { name: 'Set/a & c.gba' }] },
  { ...intro.another, images: [{ name: 'Set/d.gba' }, { name: 'Set/e.gba', datGame: 'Eee "quoted"' }] },
];
const introsText = introsDat({ first: 'Set.zip', imageCount: 7, date: '2024-01-02', version: '0.1.0', intros });
const introRom = (key) => `<rom name="intro-${intro[key].sha1.slice(0, 12)}.bin" size="${intro[key].size}" crc="${intro[key].crc32}" md5="${intro[key].md5}" sha1="${intro[key].sha1}"/>`;
same(introsText, `<?xml version="1.0" encoding="UTF-8"?>
${doctype}
<datafile>
	<header>
		<name>DURK intros</name>
		<description>Intros of Set.zip (7 images)</description>
		<version>2024-01-02</version>
		<author>DURK 0.1.0</author>
	</header>
	<game name="intro-02265f1f37cc">
		<description>Set/d.gba, Set/e.gba [Eee &quot;quoted&quot;]</description>
		${introRom('another')}
	</game>
	<game name="intro-fba27ef74e42">
		<description>Set/b.gba [Beta (USA)], Set/a &amp; c.gba</description>
		${introRom('two')}
	</game>
	<game name="intro-99394569c998">
		<description>Set/z.gba [Zed &lt;Proto&gt;]</description>
		${introRom('one')}
	</game>
</datafile>
`, 'introsDat: the whole text, most carried first, then by SHA-1');
same(introsDat({ first: 'Set.zip', imageCount: 7, date: '2024-01-02', version: '0.1.0', intros: [...intros].reverse() }), introsText,
  'introsDat: the same bytes whatever order the intros come in');

// Read back: every field, the checksums against crypto's of the intro's bytes.
{
  const dat = readDat(introsText, 'durk-intros.dat');
  same(dat.header, { name: 'DURK intros', description: 'Intros of Set.zip (7 images)', version: '2024-01-02', author: 'DURK 0.1.0' },
    'introsDat: the header read back');
  const expected = ['another', 'two', 'one'].map((key) => {
    const { size, crc32, md5, sha1 } = checksumsOf(introBytes[key]);
    const name = 'intro-' + sha1.slice(0, 12);
    return { name, roms: [[['name', name + '.bin'], ['size', size], ['crc', crc32], ['md5', md5], ['sha1', sha1], ['status', undefined]]] };
  });
  same(dat.error ?? shape(dat).games, expected, 'introsDat: each game and rom read back, checksums as crypto has them');
  same(readXml(introsText).children.slice(1).map((game) => game.children[0].text),
    ['Set/d.gba, Set/e.gba [Eee "quoted"]', 'Set/b.gba [Beta (USA)], Set/a & c.gba', 'Set/z.gba [Zed <Proto>]'],
    'introsDat: the descriptions read back');
}

const imageBytes = { 'durk-b.gba': Buffer.alloc(1024, 0xbb), 'durk-A (Europe).gba': Buffer.from('image A'), 'durk-ゲーム.gba': Buffer.alloc(0) };
const images = Object.entries(imageBytes).map(([savedName, data]) => ({ savedName, ...checksumsOf(data) }));
const imagesText = imagesDat({ first: 'Set.zip', imageCount: 1, date: '2024-01-02', version: '0.1.0', images });
const imageGame = (savedName) => {
  const { size, crc32, md5, sha1 } = checksumsOf(imageBytes[savedName]);
  const name = savedName.replace(/\.gba$/, '');
  return `\t<game name="${name}">\n\t\t<description>${name}</description>\n` +
    `\t\t<rom name="${savedName}" size="${size}" crc="${crc32}" md5="${md5}" sha1="${sha1}"/>\n\t</game>\n`;
};
same(imagesText, `<?xml version="1.0" encoding="UTF-8"?>
${doctype}
<datafile>
	<header>
		<name>DURK images</name>
		<description>Images of Set.zip (1 image)</description>
		<version>2024-01-02</version>
		<author>DURK 0.1.0</author>
	</header>
${imageGame('durk-A (Europe).gba')}${imageGame('durk-b.gba')}${imageGame('durk-ゲーム.gba')}</datafile>
`, 'imagesDat: the whole text, by saved name');
check(!imagesText.includes('\r'), 'imagesDat: LF line ends only');
same(shape(readDat(imagesText, 'durk-images.dat')).games ?? 'no DAT', ['durk-A (Europe).gba', 'durk-b.gba', 'durk-ゲーム.gba'].map((savedName) => {
  const { size, crc32, md5, sha1 } = checksumsOf(imageBytes[savedName]);
  return { name: savedName.replace(/\.gba$/, ''), roms: [[['name', savedName], ['size', size], ['crc', crc32], ['md5', md5], ['sha1', sha1], ['status', undefined]]] };
}), 'imagesDat: each game and rom read back, checksums as crypto has them');

// Each image's game is its saved name without its extension, from the last dot on.
{
  const sum = checksumsOf(Buffer.from('names'));
  const cases = [
    ['durk-Game (v1.1).gba', 'durk-Game (v1.1)'],
    ['durk-a.b.c.gba', 'durk-a.b.c'],
    ['durk-x.tar.gz', 'durk-x.tar'],
    ['durk-noext', 'durk-noext'],
    ['durk-.gba', 'durk-'],
    ['durk-Game (v1.1) (2).gba', 'durk-Game (v1.1) (2)'],
    ['durk-ゲーム.ver.2.gba', 'durk-ゲーム.ver.2'],
  ];
  const dat = readDat(imagesDat({ first: 'x', imageCount: cases.length, date: 'd', version: 'v',
    images: cases.map(([savedName]) => ({ savedName, ...sum })) }), 'names.dat');
  const byRom = Object.fromEntries(dat.games?.map((game) => [game.roms[0].name, game.name]) ?? []);
  same(cases.map(([savedName]) => [savedName, byRom[savedName]]), cases, 'imagesDat: each game named as its saved name without its extension');
}

// Names that need escapes: the markup characters and white space come back as they were; what
// XML cannot hold comes back as U+FFFD.
{
  const names = [
    ['a & b < c > d "e" \'f\'', 'a & b < c > d "e" \'f\''],
    ['tab\there, line\nend, return\r, both\r\n', 'tab\there, line\nend, return\r, both\r\n'],
    ['&amp; stays as written', '&amp; stays as written'],
    [']]> and <!-- -->', ']]> and <!-- -->'],
    ['bell\u0007 nul\u0000 \ufffe\uffff', 'bell\ufffd nul\ufffd \ufffd\ufffd'],
    ['lone \ud800 surrogate, pair 😀', 'lone \ufffd surrogate, pair 😀'],
    ['ゲーム (日本)', 'ゲーム (日本)'],
  ];
  const sum = checksumsOf(Buffer.from('escapes'));
  const text = imagesDat({ first: names[0][0], imageCount: names.length, date: 'd', version: 'v',
    images: names.map(([name], i) => ({ savedName: `durk-${i} ${name}.gba`, ...sum })) });
  const dat = readDat(text, 'escapes.dat');
  same(dat.error ?? dat.games.map((game) => game.roms[0].name), names.map(([, back], i) => `durk-${i} ${back}.gba`),
    'imagesDat: names needing escapes read back as written, what XML cannot hold as U+FFFD');
  same(dat.error ?? dat.header.description, `Images of ${names[0][1]} (7 images)`, 'imagesDat: the first input\'s name read back');
  const intros = introsDat({ first: 'x', imageCount: 1, date: 'd', version: 'v',
    intros: [{ ...sum, images: names.map(([name]) => ({ name, datGame: name })) }] });
  same(readXml(intros).children[1].children[0].text, names.map(([, back]) => `${back} [${back}]`).join(', '),
    'introsDat: image and DAT names needing escapes read back in the description');
}

{
  const sum = checksumsOf(Buffer.from('x'));
  const bad = [{ ...sum, size: -1 }, { ...sum, size: 1.5 }, { ...sum, crc32: sum.crc32.toUpperCase() }, { ...sum, md5: undefined },
    { ...sum, sha1: sum.sha1.slice(1) }];
  same(bad.map((image) => {
    try {
      imagesDat({ first: 'x', imageCount: 1, date: 'd', version: 'v', images: [{ savedName: 'durk-x.gba', ...image }] });
      return 'written';
    } catch (error) {
      return error.name;
    }
  }), bad.map(() => 'RangeError'), 'imagesDat: a size or checksum that is not one is a RangeError');
}

finish('dat_test');
