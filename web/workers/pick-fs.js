// The extractor's file system for one check: a file system type of the page's own, mounted with
// the module's FS.mount over the folder durk runs in, built only from Emscripten's public file
// system calls (FS.createNode, FS.ErrnoError), as its own types are. It holds:
// - the picked file, under its name in the report, folders and all: its size is the File's, its
//   bytes are read from the File only when the extractor asks for them (FileReaderSync), or
//   come from pieces read before the check; a File that cannot be read is an input/output error
//   for the extractor, which then reports it as a file it cannot open, as the console does;
// - the folders of the output's name, and every file the extractor creates (its image, under a
//   temporary name until it is renamed into place), which keeps only
//   its 64 KiB pieces that are not zero: an image of 32 MiB that is zero but for its intro
//   holds about its intro in memory, not 32 MiB (smaller pieces would mean more of them to
//   handle for a large image, and would save small images nothing).
// Every part of a name is a name, "." and ".." too: a zip's entry "x/../../y.gba" is a file y.gba
// in a folder ".." in a folder ".." in x, and its image durk-x/../../y.gba is another file
// (fs-override.js).
//
//   const type = pickFs(durk)
//   const root = FS.mount(type, {}, '/work')
//   type.hold(root, { input: { name, file, pieces }, folders })   one check's files
//     pieces: null, or [{ start, bytes }] in order that cover the file (read at once, which is
//     faster, or a zip's file as it was inflated);
//     folders: the paths of folders to make (the output's)
//   type.empty(root): every node of the check gone, the mount empty for the next
//   type.readFailure() -> the error of the first read of the picked file that failed since the
//     last call, or null (durk sees it as an input/output error)
//   type.image(node) -> { image: Blob, mostlyZero, pieces }   for a file the extractor wrote;
//     pieces: its pieces that are not zero, or null where a large write went straight to a blob
import { literalPaths } from './fs-override.js';

const piece = 65536; // a written file's pieces
const firstWindow = 65536; // the input's reads: the first from a new place,
const largestWindow = 16 << 20; // the largest, reading on,
const keptAtMost = 48 << 20; // and how much of what was read is kept
// A write that adds this much goes from the module's memory straight into a blob, which copies
// it anyway, rather than into pieces of our own first: one copy of a large intro, not two.
const blobWriteAtLeast = 1 << 20;

const reader = new FileReaderSync();

const zeroBytes = new Uint8Array(piece);
// Blobs of zeros of any size, made of one shared piece, which an image's blob refers to rather
// than carries: a run of 2^k pieces is one blob. Carrying zeros costs the browser more than
// referring to them: every byte a blob carries is copied to the browser's process.
const zeroRuns = [new Blob([zeroBytes])];
function zeros(count) {
  const parts = [];
  let pieces = Math.floor(count / piece);
  for (let k = 0; pieces > 0; ++k, pieces >>= 1) {
    zeroRuns[k] ??= new Blob([zeroRuns[k - 1], zeroRuns[k - 1]]);
    if (pieces & 1) parts.push(zeroRuns[k]);
  }
  if (count % piece) parts.push(new Uint8Array(count % piece));
  return parts;
}

function isZero(bytes) {
  for (let i = 0; i < bytes.length; ++i) if (bytes[i] !== 0) return false;
  return true;
}

// The picked file's reads, in windows that grow while the extractor reads on from where the
// last one ended (each read from a File costs about a millisecond, whatever its size); the
// recent windows are kept, since the extractor reads an intro more than once.
function windows(file, pieces, ioError, failed) {
  const given = pieces ?? []; // { start, bytes }, in order: a zip's file comes in many
  const kept = []; // { start, bytes } read since, the most recent last
  let keptBytes = 0;
  const holds = (part, at) => at >= part.start && at < part.start + part.bytes.length;
  const givenAt = (at) => {
    let low = 0;
    let high = given.length;
    while (high - low > 1) {
      const middle = (low + high) >> 1;
      if (given[middle].start <= at) low = middle;
      else high = middle;
    }
    return given.length > 0 && holds(given[low], at) ? given[low] : undefined;
  };
  let window = firstWindow;
  let lastEnd = -1;
  const take = (start) => {
    window = start === lastEnd ? Math.min(window * 2, largestWindow) : firstWindow;
    let bytes;
    try {
      bytes = new Uint8Array(reader.readAsArrayBuffer(file.slice(start, Math.min(start + window, file.size))));
    } catch (error) {
      failed(error);
      throw ioError();
    }
    lastEnd = start + bytes.length;
    kept.push({ start, bytes });
    keptBytes += bytes.length;
    while (keptBytes > keptAtMost && kept.length > 1) keptBytes -= kept.shift().bytes.length;
    return kept[kept.length - 1];
  };
  return (buffer, offset, length, position) => {
    const end = Math.min(position + length, file.size);
    let done = 0;
    while (position + done < end) {
      const at = position + done;
      const stored = givenAt(at) ?? kept.findLast((part) => holds(part, at)) ?? take(at - (at % firstWindow));
      if (at >= stored.start + stored.bytes.length) break; // the file is shorter than it was
      const count = Math.min(end - at, stored.start + stored.bytes.length - at);
      buffer.set(stored.bytes.subarray(at - stored.start, at - stored.start + count), offset + done);
      done += count;
    }
    return done;
  };
}

const folderMode = 0o40000 | 0o777;
const fileMode = 0o100000 | 0o666;

// The errors the file system throws, as the module numbers them.
function errorsOf(durk) {
  const errno = (code) => () => new durk.FS.ErrnoError(code);
  return {
    noEntry: errno(durk.ccall('durkErrnoNoEntry', 'number', [], [])),
    ioError: errno(durk.ccall('durkErrnoIo', 'number', [], [])),
    notPermitted: errno(durk.ccall('durkErrnoNotPermitted', 'number', [], [])),
  };
}

// A new node of this file system, with its operations (ops: { node, stream }), in parent unless
// it is a root.
function nodeMaker(FS, ops) {
  return (parent, name, mode) => {
    const node = FS.createNode(parent, name, mode, 0);
    node.node_ops = ops.node;
    node.stream_ops = ops.stream;
    node.timestamp = Date.now();
    node.size = 0;
    node.contents = FS.isDir(mode) ? {} : null;
    if (parent) parent.contents[name] = node;
    return node;
  };
}

// The folder at path in root, made with those above it where it is not there yet.
function folderOf(root, path, createNode) {
  let folder = root;
  for (const part of path.split('/').filter((name) => name !== '')) {
    folder.contents[part] ??= createNode(folder, part, folderMode);
    folder = folder.contents[part];
  }
  return folder;
}

function nodeOps(FS, { noEntry, notPermitted }, createNode) {
  return {
    getattr: (node) => ({
      dev: 1, ino: node.id, mode: node.mode, nlink: 1, uid: 0, gid: 0, rdev: 0, size: node.size,
      atime: new Date(node.timestamp), mtime: new Date(node.timestamp), ctime: new Date(node.timestamp),
      blksize: 4096, blocks: Math.ceil(node.size / 4096),
    }),
    setattr(node, attr) {
      if (attr.mode !== undefined) node.mode = attr.mode;
      if (attr.timestamp !== undefined) node.timestamp = attr.timestamp;
      if (attr.size !== undefined) {
        if (node.pieces === undefined) throw notPermitted();
        node.size = attr.size;
        for (const index of node.pieces.keys()) if (index * piece >= attr.size) node.pieces.delete(index);
      }
    },
    lookup() {
      throw noEntry();
    },
    // A new file is one that keeps only its pieces that are not zero; a new folder, a folder.
    mknod(parent, name, mode) {
      const node = createNode(parent, name, FS.isDir(mode) ? folderMode : fileMode);
      if (!FS.isDir(mode)) node.pieces = new Map(); // piece index -> its bytes
      return node;
    },
    readdir: (node) => ['.', '..', ...Object.keys(node.contents)],
    // durk writes an image under a temporary name of its own, renames it into place once it is
    // whole, and removes one it gives up.
    rename(node, folder, name) {
      const replaced = folder.contents[name];
      if (replaced !== undefined && replaced !== node) FS.destroyNode(replaced);
      delete node.parent.contents[node.name];
      node.name = name;
      node.parent = folder;
      folder.contents[name] = node;
    },
    unlink(parent, name) {
      delete parent.contents[name];
    },
    rmdir() {
      throw notPermitted();
    },
    symlink() {
      throw notPermitted();
    },
    readlink() {
      throw notPermitted();
    },
  };
}

// Whether bytes are all zero; those in the module's memory are told by the module itself, which
// compares them a word at a time where they are.
function zeroTest(durk) {
  return (bytes) => (bytes.buffer === durk.HEAP8.buffer
    ? durk._durkAllZero(bytes.byteOffset, bytes.length) !== 0 : isZero(bytes));
}

// A piece's bytes to write into: a piece kept in a blob is read back first (durk writes each
// piece of its image once after the zeros, so this is for other writers).
function bytesOf(node, index, target) {
  if (target instanceof Uint8Array) return target;
  const bytes = new Uint8Array(reader.readAsArrayBuffer(target.blob.slice(target.at, target.at + piece)));
  node.pieces.set(index, bytes);
  return bytes;
}

// The bytes of a write at position into the node's pieces: into those it has; the parts that
// are not zero of the pieces it does not have yet are given back, [index, from, part, done]
// each, for keepAdded.
function writeOver(node, bytes, position, allZero) {
  const added = [];
  for (let done = 0; done < bytes.length;) {
    const at = position + done;
    const index = Math.floor(at / piece);
    const from = at - index * piece;
    const count = Math.min(piece - from, bytes.length - done);
    const part = bytes.subarray(done, done + count);
    const target = node.pieces.get(index);
    if (target !== undefined) bytesOf(node, index, target).set(part, from);
    else if (!allZero(part)) added.push([index, from, part, done]);
    done += count;
  }
  return added;
}

// The new pieces of a write kept: the whole pieces of a large write as one blob of the bytes they
// span; its pieces cut short, and every new piece of a smaller write, in one allocation of our own.
function keepAdded(node, bytes, added) {
  const whole = added.length * piece >= blobWriteAtLeast
    ? added.filter(([, from, part]) => from === 0 && part.length === piece) : [];
  if (whole.length > 0) {
    const first = whole[0][3];
    const blob = new Blob([bytes.subarray(first, whole.at(-1)[3] + piece)]);
    for (const [index, , , done] of whole) node.pieces.set(index, { blob, at: done - first });
  }
  const owned = whole.length > 0 ? added.filter(([index]) => !node.pieces.has(index)) : added;
  const block = owned.length > 0 ? new Uint8Array(owned.length * piece) : null;
  owned.forEach(([index, from, part], i) => {
    const target = block.subarray(i * piece, (i + 1) * piece);
    target.set(part, from);
    node.pieces.set(index, target);
  });
}

function streamOps({ ioError }, allZero) {
  return {
    read(stream, buffer, offset, length, position) {
      const node = stream.node;
      if (node.reading === undefined) throw ioError(); // the extractor only writes its image
      return node.reading(buffer, offset, length, position);
    },
    write(stream, buffer, offset, length, position) {
      const node = stream.node;
      if (node.pieces === undefined) throw ioError();
      const bytes = buffer.subarray(offset, offset + length);
      keepAdded(node, bytes, writeOver(node, bytes, position, allZero));
      node.size = Math.max(node.size, position + length);
      return length;
    },
    llseek(stream, offset, whence) {
      const from = [0, stream.position, stream.node.size][whence];
      if (from === undefined || from + offset < 0) throw ioError();
      return from + offset;
    },
  };
}

// Every node below root gone, root left empty.
function empty(FS, root) {
  const left = Object.values(root.contents);
  while (left.length > 0) {
    const node = left.pop();
    if (FS.isDir(node.mode)) left.push(...Object.values(node.contents));
    FS.destroyNode(node);
  }
  root.contents = {};
}

// A written file in runs, in order: zeros { zeros, length }, bytes of ours { start, bytes }, or
// bytes in a write's blob { start, blob, at, length }; the pieces of one write join up.
function runsOf({ size, pieces }) {
  const runs = [];
  const count = Math.ceil(size / piece);
  for (let index = 0; index < count; ++index) {
    const start = index * piece;
    const length = Math.min(piece, size - start);
    const data = pieces.get(index);
    const last = runs.at(-1);
    if (data === undefined) {
      if (last?.zeros) last.length += length;
      else runs.push({ zeros: true, length });
    } else if (data instanceof Uint8Array) {
      const bytes = data.subarray(0, length);
      if (last?.bytes?.buffer === bytes.buffer && last.bytes.byteOffset + last.bytes.length === bytes.byteOffset)
        last.bytes = new Uint8Array(bytes.buffer, last.bytes.byteOffset, last.bytes.length + length);
      else runs.push({ start, bytes });
    } else if (last?.blob === data.blob && last.at + last.length === data.at) {
      last.length += length;
    } else {
      runs.push({ start, blob: data.blob, at: data.at, length });
    }
  }
  return runs;
}

// A written file's bytes, every one, as a blob that refers to shared zeros wherever it is zero;
// also whether most of it is zeros, which deflate shrinks to almost nothing, and its pieces that
// are not zero, in order ({ size, pieces: [{ start, bytes }] }), which stand for the whole file
// where its checksums are worked out: null where some of them are in a blob of a large write,
// whose bytes the checksums read again.
function imageOf(node) {
  const { size, pieces } = node;
  const runs = runsOf(node);
  const count = Math.ceil(size / piece);
  const parts = runs.flatMap((run) => {
    if (run.zeros) return zeros(run.length);
    if (run.bytes) return [run.bytes];
    return [run.at === 0 && run.length === run.blob.size ? run.blob : run.blob.slice(run.at, run.at + run.length)];
  });
  const inBlobs = runs.some((run) => run.blob !== undefined);
  return { image: new Blob(parts, { type: 'application/octet-stream' }), mostlyZero: (count - pieces.size) * 2 >= count,
    pieces: inBlobs ? null : { size, pieces: runs.filter((run) => run.bytes).map(({ start, bytes }) => ({ start, bytes })) } };
}

export function pickFs(durk) {
  const { FS } = durk;
  const errors = errorsOf(durk);
  const ops = { node: null, stream: null };
  const createNode = nodeMaker(FS, ops);
  ops.node = nodeOps(FS, errors, createNode);
  ops.stream = streamOps(errors, zeroTest(durk));
  const paths = literalPaths(FS, { creates: durk.ccall('durkOpenCreates', 'number', [], []),
    exclusive: durk.ccall('durkOpenExclusive', 'number', [], []), fileMode });
  let failure = null; // the first read of the picked file that failed, since the last call
  return {
    // The root of a mount; what it holds is added once it is mounted (hold), so that every node
    // belongs to the mount, and is taken away again after each check (empty): the mount stays,
    // since unmounting looks through every node the module has, once for every file.
    mount: () => createNode(null, '/', folderMode),
    empty: (root) => empty(FS, root),
    hold(root, { input = null, folders = [] }) {
      paths.within(root);
      failure = null;
      for (const folder of folders) folderOf(root, folder, createNode);
      if (input !== null) {
        const at = input.name.lastIndexOf('/');
        const node = createNode(folderOf(root, input.name.slice(0, at + 1), createNode), input.name.slice(at + 1), fileMode);
        node.size = input.file.size;
        node.reading = windows(input.file, input.pieces, errors.ioError, (error) => { failure ??= error; });
      }
    },
    readFailure() {
      const first = failure;
      failure = null;
      return first;
    },
    image: imageOf,
  };
}
