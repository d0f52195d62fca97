// Names with a part "." or "..", taken literally inside the mount of the extractor's own file
// system (pick-fs.js): every part of a name is a name there, and a zip's entry "x/../../y.gba" is
// a file y.gba in a folder ".." in a folder ".." in x. The module's own path calls resolve "."
// and ".." by the text (x/../../y.gba would be /y.gba, outside the folder durk runs in, and
// Z/../up.gba and its output durk-Z/../up.gba would both be up.gba), so FS.lookupPath and
// FS.open are replaced by calls that look such names up part by part with FS.lookupNode, and
// hand every other name to the module's own. The module's system calls (open, stat, rename,
// unlink ...) reach them through FS, and so take names literally too.
//
//   const paths = literalPaths(FS, { creates, exclusive, fileMode })   FS: the module's
//     creates, exclusive: the module's O_CREAT and O_EXCL; fileMode: the mode of a file created
//   paths.within(root)   the root node of the mount, once it is mounted: only names inside it
//     are taken literally

// The parts of a name inside the mount at root that has a part "." or "..", or null for any
// other name (the module's own calls take it).
function literalParts(FS, root, path) {
  if (root === null || typeof path !== 'string') return null;
  const point = root.mount.mountpoint;
  let rest = path;
  if (path.startsWith('/')) rest = path.startsWith(`${point}/`) ? path.slice(point.length + 1) : null;
  else if (FS.cwd() !== point) rest = null;
  const parts = rest?.split('/').filter((part) => part !== '') ?? [];
  return parts.some((part) => part === '.' || part === '..') ? parts : null;
}

// FS.lookupPath's answer for the parts, looked up from root one by one (but the last, for the
// parent's lookup).
function lookupParts(FS, root, parts, parent) {
  let node = root;
  let at = root.mount.mountpoint;
  for (const part of parent ? parts.slice(0, -1) : parts) {
    node = FS.lookupNode(node, part);
    at += `/${part}`;
  }
  return { path: at, node };
}

export function literalPaths(FS, { creates, exclusive, fileMode }) {
  let mounted = null;
  const { lookupPath, open } = FS;
  FS.lookupPath = (path, options = {}) => {
    const parts = literalParts(FS, mounted, path);
    return parts === null ? lookupPath(path, options) : lookupParts(FS, mounted, parts, options.parent);
  };
  // The node looked up literally is opened as a node; a new one is made in its folder first
  // where the open creates it.
  FS.open = (path, flags, mode, ...rest) => {
    const parts = literalParts(FS, mounted, path);
    if (parts === null) return open(path, flags, mode, ...rest);
    let node;
    try {
      node = FS.lookupPath(path).node;
    } catch (error) {
      if (!(error instanceof FS.ErrnoError) || (flags & creates) === 0) throw error;
      const parent = FS.lookupPath(path, { parent: true }).node;
      node = parent.node_ops.mknod(parent, parts.at(-1), fileMode, 0);
      return open(node, flags & ~exclusive, mode, ...rest); // new, as an exclusive open asks
    }
    return open(node, flags, mode, ...rest);
  };
  return {
    within(root) {
      mounted = root;
    },
  };
}
