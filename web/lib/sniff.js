// What a file may be, told from its first bytes alone, so that the readers of zips and DATs
// (unzip.js with fflate and hash-wasm, dat.js with xml.js) load only for a file that may be one.
//
//   isZip(head) -> boolean
//     head: the file's first bytes (a Uint8Array; 4 are enough). True for a zip's signature: a
//     local header ("PK\3\4") or the end record of an empty zip ("PK\5\6"), whatever the name.
//   mayBeDat(head) -> boolean
//     False only where head's text, read as UTF-8, cannot start a DAT (looksLikeDat in dat.js
//     is false for it): its first byte that is not ASCII space is neither "<" nor the first
//     byte of a byte order mark or of a space beyond ASCII (which looksLikeDat skips, as
//     JavaScript's \s does). Most cartridge images are so told without being decoded as text.

export function isZip(head) {
  return head.length >= 4 && head[0] === 0x50 && head[1] === 0x4b &&
    ((head[2] === 3 && head[3] === 4) || (head[2] === 5 && head[3] === 6));
}

// The first bytes, in UTF-8, of U+00A0; U+1680; U+2000 to U+205F; U+3000; U+FEFF.
const spaceLeads = [0xc2, 0xe1, 0xe2, 0xe3, 0xef];

export function mayBeDat(head) {
  for (const byte of head) {
    if (byte === 0x20 || (byte >= 0x09 && byte <= 0x0d)) continue;
    return byte === 0x3c || spaceLeads.includes(byte);
  }
  return false;
}
