// What a file may be, told from its first bytes alone, so that the readers of zips and DATs
// (unzip.js with fflate and hash-wasm, dat.js with xml.js) load only for a file that may be one.
//
//   isZip(head) -> boolean
//     head: the file's first bytes (a Uint8Array; 4 are enough). True for a zip's signature: a
//     local header ("PK\3\4") or the end record of an empty zip ("PK\5\6"), whatever the name.
//   is7z(head) -> boolean
//     True for a 7z archive's signature ("7z\xBC\xAF\x27\x1C"), whatever the name.
//   mayBeDat(head) -> boolean
//     False only where head cannot start a DAT (datOf in dat.js gives null for it): it starts
//     with neither a UTF-16 byte order mark nor "<?" in UTF-16, and its first byte that is not
//     ASCII space is neither "<", nor the first byte of a byte order mark or of a space beyond
//     ASCII, nor the start of a clrmamepro block ("clrmamepro (", "game (", ...). A cartridge
//     image, whose fourth byte is its entry branch's 0xEA, is so told without being decoded.

export function isZip(head) {
  return head.length >= 4 && head[0] === 0x50 && head[1] === 0x4b &&
    ((head[2] === 3 && head[3] === 4) || (head[2] === 5 && head[3] === 6));
}

const sevenZip = [0x37, 0x7a, 0xbc, 0xaf, 0x27, 0x1c];
export const is7z = (head) => sevenZip.every((byte, i) => head[i] === byte);

// The first bytes, in UTF-8, of U+00A0; U+1680; U+2000 to U+205F; U+3000; U+FEFF.
const spaceLeads = [0xc2, 0xe1, 0xe2, 0xe3, 0xef];

const utf16Starts = [[0xff, 0xfe], [0xfe, 0xff], [0x3c, 0x00, 0x3f, 0x00], [0x00, 0x3c, 0x00, 0x3f]];
const clrmameproStart = /^(?:clrmamepro|emulator|game|machine|resource)[ \t\n\v\f\r]*\(/;

export function mayBeDat(head) {
  if (utf16Starts.some((start) => start.every((byte, i) => head[i] === byte))) return true;
  for (let at = 0; at < head.length; ++at) {
    const byte = head[at];
    if (byte === 0x20 || (byte >= 0x09 && byte <= 0x0d)) continue;
    if (byte === 0x3c || spaceLeads.includes(byte)) return true;
    const word = String.fromCharCode(...head.subarray(at, at + 32));
    return clrmameproStart.test(word);
  }
  return false;
}
