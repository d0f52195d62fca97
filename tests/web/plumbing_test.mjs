// The page's plumbing in Node, each part on its own: the bridge to a worker (workers/bridge.js)
// and the pool of workers (app/pool.js) against a stub Worker that holds each call until the test
// answers it, and the checksums' scheduling (app/hashing.js) on such workers; the extractor's file system (workers/pick-fs.js) and its literal names
// (workers/fs-override.js) on durk's own WebAssembly module from the built site, run here as the
// extractor runs it: the module's path calls the override wraps, names with "." and ".." parts
// checked by durk part by part, and reads of a file that come back short.
//
//   node plumbing_test.mjs --site DIR
//
// The stubs stand in for the browser's Worker, FileReaderSync and a worker's self, and have only
// what the modules use of them.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';
import { pathToFileURL } from 'node:url';

const siteAt = process.argv.indexOf('--site');
if (siteAt < 0) throw new Error('usage: node plumbing_test.mjs --site DIR');
const site = path.resolve(process.argv[siteAt + 1]);

// ---- the stubs ----

// Workers made by the page, each keeping the calls it was given and not answered yet (held, in
// their order) and the most it held at once; the test answers them with answer().
const made = [];
class StubWorker {
  constructor(url, options) {
    this.url = String(url);
    this.options = options;
    this.posted = []; // every message, in order
    this.held = [];
    this.most = 0;
    this.terminated = false;
    made.push(this);
  }

  postMessage(message) {
    this.posted.push(message);
    if (message.cancel) return;
    this.held.push(message);
    this.most = Math.max(this.most, this.held.length);
  }

  terminate() {
    this.terminated = true;
  }

  // The worker's answer to the call it holds of that method (the first one), as serve() posts it.
  answer(method, reply) {
    const at = this.held.findIndex((message) => message.method === method);
    assert.ok(at >= 0, `${this.url} holds no call of ${method}`);
    const [{ id }] = this.held.splice(at, 1);
    this.onmessage({ data: { id, ...reply } });
  }
}
globalThis.Worker = StubWorker;

// The browser's synchronous reader, on parts of the test's files (slice gives { read }), counting
// its reads: past readsAtMost, a read fails, so that a read that would go on for ever ends.
const readsAtMost = 64;
let reads = 0;
globalThis.FileReaderSync = class {
  readAsArrayBuffer(part) {
    reads += 1;
    if (reads > readsAtMost) throw new Error(`read ${reads} times`);
    return part.read();
  }
};

// Where durk.js finds itself, as in the extractor's worker.
globalThis.self = { location: { href: pathToFileURL(path.join(site, 'workers', 'extractor.js')).href } };

const { connect, serve } = await import('../../web/workers/bridge.js');
const { workerPool } = await import('../../web/app/pool.js');
const { pickHashing } = await import('../../web/app/hashing.js');
const { pickFs } = await import('../../web/workers/pick-fs.js');
const { default: createDurk } = await import(pathToFileURL(path.join(site, 'durk.js')).href);
const compiled = await WebAssembly.compile(fs.readFileSync(path.join(site, 'durk.wasm')));

// A promise's state once every answer already given has come through.
const settles = () => new Promise((resolve) => setImmediate(resolve));
async function stateOf(promise) {
  let state = 'pending';
  promise.then((value) => { state = { value }; }, (error) => { state = { error: error.constructor.name, message: error.message }; });
  await settles();
  return state;
}
const url = new URL('stub:the-worker.js');

// ---- workers/bridge.js ----

describe('bridge', () => {
  test('a call gets its own answer, matched by id, whatever their order', async () => {
    const worker = connect(url, 'the stub');
    const first = worker.call('check', ['a']);
    const second = worker.call('check', ['b']);
    const [stub] = made.slice(-1);
    assert.deepEqual(stub.posted, [{ id: 1, method: 'check', args: ['a'] }, { id: 2, method: 'check', args: ['b'] }]);
    stub.onmessage({ data: { id: 2, value: 'B' } });
    stub.onmessage({ data: { id: 1, error: 'no A' } });
    assert.deepEqual([await stateOf(first), await stateOf(second), worker.pending],
      [{ error: 'Error', message: 'no A' }, { value: 'B' }, 0]);
  });

  // A call whose signal is aborted, before or while it waits for its answer: it fails at once
  // with Cancelled, the worker is never given it or is told to skip it, and its answer, if one
  // still comes, is dropped.
  const aborts = [
    { when: 'before the call', expected: { posted: [], state: { error: 'Cancelled', message: 'the stub: the call of check was cancelled' }, pending: 0 } },
    { when: 'while it waits', expected: { posted: [{ id: 1, method: 'check', args: ['a'] }, { id: 1, cancel: true }],
      state: { error: 'Cancelled', message: 'the stub: the call of check was cancelled' }, pending: 0 } },
  ];
  for (const { when, expected } of aborts) {
    test(`a call aborted ${when} is not sent, or cancelled, and fails at once`, async () => {
      const worker = connect(url, 'the stub');
      const [stub] = made.slice(-1);
      const abort = new AbortController();
      if (when === 'before the call') abort.abort();
      const call = worker.call('check', ['a'], [], abort.signal);
      abort.abort();
      const state = await stateOf(call);
      const pending = worker.pending; // the call no longer counts, answered or not
      stub.onmessage({ data: { id: 1, value: 'late' } }); // an answer after the cancel changes nothing
      assert.deepEqual({ posted: stub.posted, state, pending }, expected);
      assert.deepEqual(await stateOf(call), state);
    });
  }

  test('a worker that dies fails every call it held, and every later one', async () => {
    const worker = connect(url, 'the stub');
    const [stub] = made.slice(-1);
    const held = [worker.call('check', ['a']), worker.call('check', ['b'])].map(stateOf);
    let prevented = false;
    stub.onerror({ message: 'boom', preventDefault: () => { prevented = true; } });
    const died = { error: 'WorkerDied', message: 'the stub stopped: boom' };
    assert.deepEqual([...await Promise.all(held), await stateOf(worker.call('check', ['c']))], [died, died, died]);
    assert.deepEqual({ prevented, terminated: stub.terminated, dead: worker.dead, pending: worker.pending, posted: stub.posted.length },
      { prevented: true, terminated: true, dead: true, pending: 0, posted: 2 });
  });

  // The worker's side: calls one after the other in their order, a cancelled one skipped if it
  // has not begun, a failure answered as its message.
  test('serve answers each call under its id, in order, and skips one cancelled before its turn', async () => {
    const posted = [];
    const begun = [];
    globalThis.self.postMessage = (message) => posted.push(message);
    let release;
    const gate = new Promise((resolve) => { release = resolve; });
    serve({
      slow: async (x) => { begun.push(`slow ${x}`); await gate; return x * 2; },
      fast: (x) => { begun.push(`fast ${x}`); return x + 1; },
      broken: () => { begun.push('broken'); throw new Error('it broke'); },
    });
    const send = (data) => globalThis.self.onmessage({ data });
    send({ id: 1, method: 'slow', args: [5] });
    send({ id: 2, method: 'fast', args: [1] });
    send({ id: 3, method: 'broken', args: [] });
    send({ id: 4, method: 'fast', args: [7] });
    send({ id: 2, cancel: true }); // before its turn: skipped
    await settles();
    send({ id: 1, cancel: true }); // begun already: it still runs, and the page drops its answer
    release();
    for (let i = 0; i < 5; ++i) await settles();
    delete globalThis.self.postMessage;
    assert.deepEqual({ begun, posted }, {
      begun: ['slow 5', 'broken', 'fast 7'],
      posted: [{ id: 1, value: 10 }, { id: 3, error: 'it broke' }, { id: 4, value: 8 }],
    });
  });
});

// ---- app/pool.js ----

// A pool of stub workers, ready once each answered its start (a call of 'load').
async function startedPool(options) {
  const before = made.length;
  const pool = workerPool({ url, name: 'the stub', start: (worker) => worker.call('load'), ...options });
  const workers = made.slice(before);
  for (const worker of workers) worker.answer('load', { value: 'loaded' });
  await pool.ready;
  return { pool, workers };
}
// Every call a pool's workers hold answered, in turn, until none is left, with what answer()
// gives for it; the values of the calls, in their order.
async function answerAll(calls, answer = (message) => ({ value: message.args[0] })) {
  for (;;) {
    await settles();
    const holding = made.find((worker) => !worker.terminated && worker.held.some((message) => message.method === 'check'));
    if (holding === undefined) break;
    const message = holding.held.find((held) => held.method === 'check');
    holding.answer('check', answer(message));
  }
  return Promise.all(calls);
}

describe('pool', () => {
  // However many calls are made at once, no worker holds more than perWorker of them; every
  // call gets its own answer, in the order the calls were made.
  const loads = [
    { count: 1, perWorker: 1, calls: 3, most: [1] },
    { count: 2, perWorker: 1, calls: 5, most: [1, 1] },
    { count: 2, perWorker: 2, calls: 7, most: [2, 2] },
    { count: 3, perWorker: 2, calls: 2, most: [1, 1, 1] },
  ];
  for (const { count, perWorker, calls, most } of loads) {
    test(`${calls} calls to ${count} worker(s) taking ${perWorker} each: never more than that at once`, async () => {
      const { pool, workers } = await startedPool({ count, perWorker });
      const names = Array.from({ length: calls }, (_, i) => `file ${i}`);
      const values = await answerAll(names.map((name) => pool.call('check', [name])));
      // Each worker's start is a call of its own too, answered before any other comes.
      assert.deepEqual({ values, most: workers.map((worker) => worker.most), made: workers.length },
        { values: names, most, made: count });
      pool.end();
    });
  }

  test('a call alone goes to a worker that holds nothing else, and nothing joins it', async () => {
    const { pool, workers: [worker] } = await startedPool({ count: 1, perWorker: 2 });
    const first = pool.call('check', ['small']);
    const big = pool.call('check', ['big'], { alone: true });
    const after = pool.call('check', ['after']);
    await settles();
    const seen = [worker.held.map((message) => message.args[0])];
    worker.answer('check', { value: 'small' });
    await settles();
    seen.push(worker.held.map((message) => message.args[0]));
    worker.answer('check', { value: 'big' });
    await settles();
    seen.push(worker.held.map((message) => message.args[0]));
    worker.answer('check', { value: 'after' });
    assert.deepEqual({ seen, values: await Promise.all([first, big, after]) },
      { seen: [['small'], ['big'], ['after']], values: ['small', 'big', 'after'] });
    pool.end();
  });

  // A worker whose answer asks to retire it (its memory grew) is replaced by a fresh one as soon
  // as it holds nothing: it takes no call in the meantime, and the next call goes to the new one.
  test('a worker that asks to retire is replaced once it holds nothing, and takes nothing more', async () => {
    const { pool, workers: [old] } = await startedPool({ count: 1, perWorker: 2 });
    const big = pool.call('check', ['big']);
    const other = pool.call('check', ['other']);
    await settles();
    old.answer('check', { value: { retire: true } });
    await settles();
    const next = pool.call('check', ['next']);
    await settles();
    const whileRetiring = { oldHolds: old.held.map((message) => message.args[0]), terminated: old.terminated, replaced: made.at(-1) !== old };
    old.answer('check', { value: 'other' });
    await settles();
    const fresh = made.at(-1);
    assert.notEqual(fresh, old);
    fresh.answer('load', { value: 'loaded' });
    await settles();
    fresh.answer('check', { value: 'next' });
    assert.deepEqual({ whileRetiring, terminated: old.terminated, values: await Promise.all([big, other, next]),
      oldGot: old.posted.map((message) => message.args?.[0] ?? message.method) },
    { whileRetiring: { oldHolds: ['other'], terminated: false, replaced: false }, terminated: true,
      values: [{ retire: true }, 'other', 'next'], oldGot: ['load', 'big', 'other'] });
    pool.end();
  });

  test('a call cancelled while it waits fails with Cancelled and never reaches a worker', async () => {
    const { pool, workers: [worker] } = await startedPool({ count: 1, perWorker: 1 });
    const abort = new AbortController();
    const first = pool.call('check', ['first']);
    const waiting = pool.call('check', ['waiting'], { signal: abort.signal });
    await settles();
    abort.abort();
    const state = await stateOf(waiting);
    worker.answer('check', { value: 'first' });
    await settles();
    assert.deepEqual({ state, first: await first, got: worker.posted.map((message) => message.args?.[0] ?? message.method) },
      { state: { error: 'Cancelled', message: 'the stub: the call of check was cancelled' }, first: 'first', got: ['load', 'first'] });
    pool.end();
  });
});

// ---- app/hashing.js ----

describe('hashing', () => {
  // What the extractor hands over for one file: its input and its image, each in a buffer of its
  // own, the image of imageSize bytes.
  const handed = (imageSize) => {
    const input = new Uint8Array(1000);
    const image = new Uint8Array(1000);
    return { bytes: { input: { size: 1000, pieces: [{ start: 0, bytes: input }] },
      image: { size: imageSize, pieces: [{ start: 0, bytes: image }] }, buffers: [input.buffer, image.buffer] } };
  };
  const wanted = { input: true, image: true, intro: [0, 10] };
  // Which part of which file each hasher was asked for, in order: 'NAME input' or 'NAME image',
  // and the CRC32 it was told is known.
  const asked = (workers) => workers.flatMap((worker) => worker.held).map(({ args: [part] }) =>
    `${part.input === undefined ? 'image' : 'input'} ${part.input === undefined ? part.image.size : part.inputCrc32}`);

  test("a large image's hash waits for the report, a small one's and every input's do not; a zip's CRC32 is passed on", async () => {
    const before = made.length;
    const hashing = pickHashing({ count: 4, alongside: 4, waitingAtMost: 512 << 20 });
    const workers = made.slice(before);
    const large = hashing.sums({ name: 'large.gba', entry: { source: { crc32: 0x1234 } } }, handed(4 << 20), wanted);
    const small = hashing.sums({ name: 'small.gba', file: {} }, handed(65536), wanted);
    await settles();
    const during = asked(workers).sort();
    hashing.reportDone();
    await settles();
    assert.deepEqual({ during, after: asked(workers).sort() }, {
      during: ['image 65536', 'input 4660', 'input null'],
      after: ['image 4194304', 'image 65536', 'input 4660', 'input null'],
    });
    // Each file's answer joins its two parts.
    for (const worker of workers) {
      while (worker.held.length > 0) {
        const [part] = worker.held[0].args;
        worker.answer('sums', { value: part.input === undefined ? { image: `image of ${part.image.size}` }
          : { input: `input of ${part.inputCrc32}`, intro: 'intro' } });
      }
    }
    assert.deepEqual([await large, await small], [
      { input: 'input of 4660', image: `image of ${4 << 20}`, intro: 'intro' },
      { input: 'input of null', image: 'image of 65536', intro: 'intro' },
    ]);
    hashing.end();
  });
});

// ---- workers/pick-fs.js and workers/fs-override.js, on durk's module ----

// A fresh instance of the module, set up as the extractor sets it up; what durk prints is kept.
async function durkModule() {
  const printed = [];
  const durk = await createDurk({
    preRun: [(module) => module.FS.init(null, (byte) => { if (byte !== null) printed.push(byte); }, () => {})],
    instantiateWasm(imports, done) {
      WebAssembly.instantiate(compiled, imports).then((instance) => done(instance, compiled));
      return {};
    },
  });
  durk.FS.mkdir('/work');
  durk.FS.chdir('/work');
  return { durk, printed: () => new TextDecoder().decode(new Uint8Array(printed.splice(0))) };
}
async function mounted() {
  const { durk, printed } = await durkModule();
  const type = pickFs(durk);
  const root = durk.FS.mount(type, {}, '/work');
  return { durk, printed, type, root };
}
// A picked file of these bytes, read as slices; short(start, end) gives how many bytes a read
// of that slice gives (fewer than asked: the file is shorter than it was).
const pickedFile = (bytes, short = (start, end) => end - start) => ({
  size: bytes.length,
  slice: (start, end) => ({ read: () => bytes.slice(start, start + short(start, Math.min(end, bytes.length))).buffer }),
});
const game = fs.readFileSync(path.join(site, 'sample', 'game.gba'));
// The tree of a folder node: { name: subtree } for folders, the size for files.
const treeOf = (node) => Object.fromEntries(Object.entries(node.contents).map(([name, child]) =>
  [name, child.contents === null ? child.size : treeOf(child)]));
// Whether the call throws the module's ErrnoError.
const throwsErrno = (FS, call) => {
  try {
    call();
  } catch (error) {
    return error instanceof FS.ErrnoError;
  }
  return false;
};

describe('the module\'s path calls that fs-override.js wraps', () => {
  // What the override relies on, of the module as it is (no override): it looks names up by the
  // text, "." and ".." included; lookupPath's answer and its parent option; a missing name an
  // ErrnoError; lookupNode from a node; open of a node rather than a name; the working folder.
  test('lookupPath, lookupNode, open, cwd and ErrnoError as the override calls them', async () => {
    const { durk } = await durkModule();
    const { FS } = durk;
    FS.mkdir('/work/x');
    FS.writeFile('/work/x/y.gba', 'yy');
    const x = FS.lookupPath('/work/x').node;
    const y = FS.lookupPath('/work/x/y.gba').node;
    const stream = FS.open(y, 0);
    const opened = { same: stream.node === y, path: stream.path };
    FS.close(stream);
    const missing = throwsErrno(FS, () => FS.lookupPath('/work/x/none.gba'));
    assert.deepEqual({
      byText: FS.lookupPath('/work/x/../x/./y.gba').path,
      parent: (({ path: at, node }) => ({ at, same: node === x }))(FS.lookupPath('/work/x/y.gba', { parent: true })),
      lookupNode: FS.lookupNode(x, 'y.gba') === y,
      relative: FS.lookupPath('x/y.gba').node === y,
      opened, missing, cwd: FS.cwd(),
      mountpoint: x.mount.mountpoint,
    }, {
      byText: '/work/x/y.gba',
      parent: { at: '/work/x', same: true },
      lookupNode: true, relative: true,
      opened: { same: true, path: '/work/x/y.gba' }, missing: true, cwd: '/work',
      mountpoint: '/',
    });
  });

  // With the page's file system mounted: a name with a "." or ".." part inside the mount is
  // looked up part by part, by the module's own calls (stat, open) too; every other name as the
  // module does.
  test('names with "." and ".." parts are found part by part, others as the module finds them', async () => {
    const { durk, type, root } = await mounted();
    const { FS } = durk;
    type.hold(root, { input: { name: 'Z/../up.gba', file: pickedFile(game), pieces: null }, folders: ['durk-Z/../', 'Z/'] });
    FS.mkdir('/elsewhere');
    const input = root.contents.Z.contents['..'].contents['up.gba'];
    assert.deepEqual({
      relative: FS.lookupPath('Z/../up.gba').node === input,
      absolute: FS.lookupPath('/work/Z/../up.gba').node === input,
      path: FS.lookupPath('Z/../up.gba').path,
      parent: FS.lookupPath('/work/Z/../up.gba', { parent: true }).node === root.contents.Z.contents['..'],
      stat: FS.stat('Z/../up.gba').size,
      plain: FS.lookupPath('Z').node === root.contents.Z,
      outside: FS.lookupPath('/elsewhere/../work').path,
      gone: throwsErrno(FS, () => FS.lookupPath('Z/../none.gba')),
    }, {
      relative: true, absolute: true, path: '/work/Z/../up.gba', parent: true, stat: game.length, plain: true,
      outside: '/work', gone: true,
    });
  });

  // durk's check, through the module's system calls, of a name that the text would resolve out
  // of the folder: the same report and image as the same file under a plain name, the image at
  // its own name beside the input, nothing anywhere else.
  test('durk checks "x/../../y.gba" there and writes "durk-x/../../y.gba", as it checks "y.gba"', async () => {
    const checked = async (name, folders) => {
      const { durk, printed, type, root } = await mounted();
      type.hold(root, { input: { name, file: pickedFile(game), pieces: null }, folders });
      const result = durk.ccall('durkCheckFile', 'number', ['string'], [name]);
      const output = durk.ccall('durkOutputName', 'string', ['string'], [name]);
      const image = Buffer.from(await type.image(durk.FS.lookupPath(output).node).image.arrayBuffer());
      return { result, report: printed(), tree: treeOf(root), image };
    };
    const plain = await checked('y.gba', []);
    const literal = await checked('x/../../y.gba', ['x/../../', 'durk-x/../../']);
    assert.deepEqual(literal, {
      result: plain.result,
      report: plain.report.replaceAll("'y.gba'", "'x/../../y.gba'").replaceAll("'durk-y.gba'", "'durk-x/../../y.gba'"),
      tree: { x: { '..': { '..': { 'y.gba': game.length } } }, 'durk-x': { '..': { '..': { 'y.gba': game.length } } } },
      image: plain.image,
    });
    assert.deepEqual(plain.tree, { 'y.gba': game.length, 'durk-y.gba': game.length });
    assert.match(plain.report, /'durk-y\.gba' successfully created/);
  });
});

describe('pick-fs.js: reads of the picked file', () => {
  // A read of the picked file from the module, through its FS.read: the bytes it gives, how
  // many reads of the file it took, the error it threw, and the failure the check is told of.
  // Each read of a slice gives what the case says: all of it, half, none, or an error.
  const size = 200000;
  const bytes = Uint8Array.from({ length: size }, (_, i) => (i * 7) & 0xff);
  const reading = [
    { reads: 'whole', short: (start, end) => end - start, asked: [0, 150000],
      expected: { got: 150000, reads: 2, error: null, failure: null } },
    { reads: 'whole, past the end', short: (start, end) => end - start, asked: [190000, 20000],
      expected: { got: 10000, reads: 2, error: null, failure: null } },
    { reads: 'half of what is asked', short: (start, end) => (end - start) >> 1, asked: [0, 100000],
      expected: { got: 32768, reads: 2, error: null, failure: null } },
    { reads: 'half, from within a window', short: (start, end) => (end - start) >> 1, asked: [40000, 1000],
      expected: { got: 0, reads: 1, error: null, failure: null } },
    { reads: 'nothing', short: () => 0, asked: [0, 100000], expected: { got: 0, reads: 1, error: null, failure: null } },
    { reads: 'nothing, from within a window', short: () => 0, asked: [70000, 5], expected: { got: 0, reads: 1, error: null, failure: null } },
    { reads: 'an error', short: () => { throw new Error('the file is gone'); }, asked: [0, 100],
      expected: { got: null, reads: 1, error: 'EIO', failure: 'the file is gone' } },
  ];
  for (const { reads: kind, short, asked: [position, length], expected } of reading) {
    test(`a read of ${length} bytes at ${position} when the file gives ${kind} ends`, async () => {
      const { durk, type, root } = await mounted();
      const { FS } = durk;
      type.hold(root, { input: { name: 'game.gba', file: pickedFile(bytes, short), pieces: null } });
      const stream = FS.open('game.gba', 0);
      const buffer = new Uint8Array(length);
      reads = 0;
      let got = null;
      let error = null;
      try {
        got = FS.read(stream, buffer, 0, length, position);
      } catch (thrown) {
        error = thrown.errno === durk.ccall('durkErrnoIo', 'number', [], []) ? 'EIO' : String(thrown);
      }
      const failure = type.readFailure()?.message ?? null;
      assert.deepEqual({ got, reads, error, failure }, expected);
      if (got !== null)
        assert.deepEqual(Buffer.from(buffer.subarray(0, got)), Buffer.from(bytes.subarray(position, position + got)));
      FS.close(stream);
      type.empty(root);
    });
  }
});
