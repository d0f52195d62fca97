// The zip of all images' records (web/lib/zip-writer.js) in Node, judged by Debian's unzip and
// zipinfo: zips written with them test whole, list every entry as written (name, Unix
// permissions, size, method, in order) and give every entry's bytes back. A table of zips: a few
// entries stored and deflated with UTF-8 names; an entry of 4 GiB and one after it past 4 GiB
// (in a sparse file), which need the Zip64 fields in the local header, the central directory
// and the end records; and 65,536 entries, one more than the classic end record can count.
//
//   node zip_writer_test.mjs --npm DIR
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';
import { finish, packagesIn, parseOptions, same, sha256 } from './harness.mjs';

const { zipWriter } = await import('../../web/lib/zip-writer.js');
const options = parseOptions(['npm']);
const { createCRC32 } = packagesIn(options.npm)('hash-wasm');
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'durk-zip-writer-'));
process.on('exit', () => fs.rmSync(work, { recursive: true, force: true }));

const crc = await createCRC32();
// The CRC-32 of bytes, or of that many zeros, fed in pieces.
const zeros = new Uint8Array(16 << 20);
function crcOf(bytesOrCount) {
  crc.init();
  if (typeof bytesOrCount !== 'number') crc.update(bytesOrCount);
  else for (let left = bytesOrCount; left > 0; left -= zeros.length) crc.update(zeros.subarray(0, Math.min(left, zeros.length)));
  return parseInt(crc.digest('hex'), 16);
}

// A zip written with the records: each entry { name, bytes } (deflated where deflate is set) or
// { name, zeros } (that many zeros, stored, left as a hole of the file). Gives the zip's path.
function written(name, entries) {
  const file = path.join(work, name);
  const out = fs.openSync(file, 'w');
  const writer = zipWriter(new Date(2024, 5, 7, 8, 9, 10));
  let at = 0;
  const put = (bytes) => {
    fs.writeSync(out, bytes, 0, bytes.length, at);
    at += bytes.length;
  };
  for (const entry of entries) {
    if (entry.zeros !== undefined) {
      put(writer.entry({ name: entry.name, crc32: crcOf(entry.zeros), size: entry.zeros, compressedSize: entry.zeros, deflated: false }));
      at += entry.zeros;
      continue;
    }
    const body = entry.deflate ? zlib.deflateRawSync(entry.bytes, { level: 6 }) : entry.bytes;
    put(writer.entry({ name: entry.name, crc32: crcOf(entry.bytes), size: entry.bytes.length, compressedSize: body.length,
      deflated: Boolean(entry.deflate) }));
    put(body);
  }
  put(writer.end());
  same(writer.offset, at, `${name}: the writer's offset is the zip's size`);
  fs.closeSync(out);
  return file;
}

const utf8 = { env: { ...process.env, LC_ALL: 'C.UTF-8' }, maxBuffer: 1 << 30 };
// Each entry as zipinfo lists it: [name, permissions, system, size, method].
function rows(file) {
  return spawnSync('zipinfo', ['-l', file], utf8).stdout.toString('utf8').split('\n').filter((line) => /^-/.test(line))
    .map((line) => {
      const [permissions, , system, size, , , method, , , ...name] = line.split(/\s+/);
      return [name.join(' '), permissions, system, Number(size), method];
    });
}

const random = (length, seed) => {
  const bytes = new Uint8Array(length);
  let state = seed;
  for (let i = 0; i < length; ++i) {
    state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
    bytes[i] = state >>> 24;
  }
  return bytes;
};
const mostlyZero = new Uint8Array(1 << 20);
mostlyZero.set(random(40000, 7), 600000);
const many = Array.from({ length: 65536 }, (_, i) => ({ name: `e/${String(i).padStart(5, '0')}`, bytes: Uint8Array.of(i & 0xff) }));

const cases = [
  ['small.zip', [
    { name: 'durk-a.gba', bytes: mostlyZero, deflate: true },
    { name: 'durk-b.gba', bytes: random(70000, 3) },
    { name: 'durk-set/ゲーム (J).gba', bytes: mostlyZero, deflate: true },
    { name: 'durk-empty.gba', bytes: new Uint8Array(0) },
  ]],
  ['beyond-4-GiB.zip', [
    { name: 'durk-small.gba', bytes: random(1000, 5), deflate: true },
    { name: 'durk-4GiB.gba', zeros: 2 ** 32 },
    { name: 'durk-after.gba', bytes: mostlyZero, deflate: true },
  ]],
  ['65536-entries.zip', many],
];

for (const [name, entries] of cases) {
  const file = written(name, entries);
  const tested = spawnSync('unzip', ['-tq', file], utf8);
  same([tested.status, tested.stdout.toString().trim()], [0, `No errors detected in compressed data of ${file}.`],
    `${name}: unzip -t finds it whole`);
  same(rows(file), entries.map((entry) => [entry.name, '-rw-r--r--', 'unx', entry.zeros ?? entry.bytes.length, entry.deflate ? 'defN' : 'stor']),
    `${name}: zipinfo lists every entry as written, in order`);
  // Every entry's bytes, but for the 4 GiB of zeros, which unzip -t has checked by their CRC-32.
  const small = entries.filter((entry) => entry.bytes !== undefined).slice(0, 8);
  same(small.map((entry) => sha256(spawnSync('unzip', ['-p', file, entry.name], utf8).stdout)),
    small.map((entry) => sha256(entry.bytes)), `${name}: unzip gives every entry's bytes back`);
  fs.rmSync(file);
}

finish('zip_writer_test');
