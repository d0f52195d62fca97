// The fixture writer (web_fixtures.cpp) asked for some of its sets, as each browser test asks: on
// a table of command lines, every file it writes (each folder's names and sizes, whole), its exit
// status and what it says on standard error; a wrong argument writes nothing at all.
//
//   node fixtures_test.mjs --fixtures WEB_FIXTURES
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { finish, parseOptions, same } from './harness.mjs';

const options = parseOptions(['fixtures']);
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'durk-fixtures-'));
process.on('exit', () => fs.rmSync(work, { recursive: true, force: true }));

// Every file under folder, by its path there, with its size; null when folder is not there.
function written(folder) {
  if (!fs.existsSync(folder)) return null;
  const found = {};
  const walk = (dir, prefix) => {
    for (const name of fs.readdirSync(dir).sort()) {
      const full = path.join(dir, name);
      if (fs.statSync(full).isDirectory()) {
        found[`${prefix}${name}/`] = 'folder';
        walk(full, `${prefix}${name}/`);
      } else {
        found[`${prefix}${name}`] = fs.statSync(full).size;
      }
    }
  };
  walk(folder, '');
  return found;
}

const MiB = 1 << 20;
const batch = (width, count, size) => Object.fromEntries(Array.from({ length: count },
  (_, i) => [`batch${String(i).padStart(width, '0')}.gba`, size]));
const within = (set, files) => ({ [`${set}/`]: 'folder',
  ...Object.fromEntries(Object.entries(files).map(([name, size]) => [`${set}/${name}`, size])) });
const wrong = (argument) =>
  `web_fixtures: not a set: ${argument} (SET or SET:COUNT, the sets: table, worst, many, small, tiny)\n`;

// The table's names, from a run that writes it alone: the other cases hold it as a whole.
const tableRun = spawnSync(options.fixtures, [path.join(work, 'table-only'), 'table']);
const table = written(path.join(work, 'table-only'));
same({ status: tableRun.status, stderr: tableRun.stderr.toString(), some: Object.keys(table).length > 10,
  last: Object.keys(table).at(-1) }, { status: 0, stderr: '', some: true, last: 'table/ゲーム (J).gba' },
'the table alone: its images, the one named in another script last');

for (const [what, args, want] of [
  ['two sets, the first images of each', ['table', 'many:2', 'small:3'],
    { status: 0, stderr: '', files: { ...within('many', batch(3, 2, 4 * MiB)), ...within('small', batch(3, 3, 256 * 1024)), ...table } }],
  ['a count of none, and more than the set holds', ['worst:0', 'tiny:2', 'worst:5'],
    { status: 0, stderr: '', files: { ...within('tiny', batch(4, 2, 64 * 1024)), ...within('worst', { 'worst.gba': 32 * MiB }) } }],
  ['the first images of the table', ['table:2'],
    { status: 0, stderr: '', files: within('table', Object.fromEntries(Object.entries(table).slice(1, 3).map(([name, size]) => [name.slice(6), size]))) }],
  ['a set that is not there', ['table', 'huge'], { status: 2, stderr: wrong('huge'), files: null }],
  ['a count that is not a number', ['many:two'], { status: 2, stderr: wrong('many:two'), files: null }],
  ['a count left out', ['many:'], { status: 2, stderr: wrong('many:'), files: null }],
  ['a count below zero', ['many:-1'], { status: 2, stderr: wrong('many:-1'), files: null }],
]) {
  const folder = path.join(work, what.replaceAll(' ', '-'));
  const run = spawnSync(options.fixtures, [folder, ...args]);
  same({ status: run.status, stderr: run.stderr.toString(), files: written(folder) }, want, `${args.join(' ')}: ${what}`);
}
const bare = spawnSync(options.fixtures, []);
same({ status: bare.status, stderr: bare.stderr.toString() }, { status: 2, stderr: 'usage: web_fixtures FOLDER [SET[:COUNT]...]\n' },
  'no folder: its usage');

finish('fixtures_test');
