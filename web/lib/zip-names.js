// The names the images are saved under, one by one from the page's links and all together in
// the zip of all of them, made so that every image lands as a file of its own, under the very
// name durk-images.dat gives it:
// - a character that a system's saving rewrites or refuses (< > : " / \ | ? *, the control
//   characters, a dot or space at the end of a name, which Windows drops) becomes "_"; in the
//   zip, each part between slashes so (a part "." or ".." among them: "_" and "__", never a
//   step out of the folder it is unpacked into); empty parts go;
// - a name given before, in any case (two picked folders of one name give durk-twin.gba twice;
//   Windows and macOS take durk-Twin.gba for durk-twin.gba), gets " (2)", " (3)", ... before the
//   extension of its last part: durk-twin (2).gba.
//
//   safeName(name) -> name   the one name with its rewritten characters as "_"
//   const saved = savedNames()   saved.next(name) -> the name safe, and unlike any it gave before
//   zipEntryNames(names) -> names, one for each, in their order, each part safe, no two alike
//     in any case

// The control characters are the point here.
// eslint-disable-next-line no-control-regex
const rewritten = /[<>:"/\\|?*\x00-\x1f\x7f]/g;
const endsDotted = /[. ]+$/;

export function safeName(name) {
  return name.replace(rewritten, '_').replace(endsDotted, (end) => '_'.repeat(end.length));
}

// Each name unlike the names taken before it, in any case.
function uniqueNames() {
  const taken = new Set();
  return (name) => {
    let unique = name;
    for (let n = 2; taken.has(unique.toLowerCase()); ++n) unique = numbered(name, n);
    taken.add(unique.toLowerCase());
    return unique;
  };
}

export function savedNames() {
  const unique = uniqueNames();
  return { next: (name) => unique(safeName(name)) };
}

export function zipEntryNames(names) {
  const unique = uniqueNames();
  return names.map((name) => unique(name.split('/').filter((part) => part !== '').map(safeName).join('/')));
}

// name with " (n)" before the extension of its last part, or at its end when it has none.
function numbered(name, n) {
  const last = name.lastIndexOf('/') + 1;
  const dot = name.lastIndexOf('.');
  const at = dot > last ? dot : name.length;
  return `${name.slice(0, at)} (${n})${name.slice(at)}`;
}
