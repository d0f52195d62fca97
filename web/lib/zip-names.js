// The names of the images in the zip of all of them: each image's full name as durk gives it,
// with what an unpacking tool would otherwise take for something else made harmless, so that
// every image unpacks as a file of its own inside the folder it is unpacked into:
// - a part "." or ".." (a zip entry of the pick may be named "x/../../y.gba") gets a leading
//   "_", between slashes or backslashes (Windows' tools split at both); empty parts go;
// - a name given before, in any case (two picked folders of one name give durk-twin.gba twice;
//   Windows and macOS take durk-Twin.gba for durk-twin.gba), gets " (2)", " (3)", ... before the
//   extension of its last part: durk-twin (2).gba.
//
//   zipEntryNames(names) -> names, one for each, in their order, no two alike in any case
export function zipEntryNames(names) {
  const taken = new Set();
  return names.map((name) => {
    const safe = name.split('/').filter((part) => part !== '')
      .map((part) => part.replace(/(^|\\)(\.\.?)(?=\\|$)/g, '$1_$2')).join('/');
    let unique = safe;
    for (let n = 2; taken.has(unique.toLowerCase()); ++n) unique = numbered(safe, n);
    taken.add(unique.toLowerCase());
    return unique;
  });
}

// name with " (n)" before the extension of its last part, or at its end when it has none.
function numbered(name, n) {
  const last = name.lastIndexOf('/') + 1;
  const dot = name.lastIndexOf('.');
  const at = dot > last ? dot : name.length;
  return `${name.slice(0, at)} (${n})${name.slice(at)}`;
}
