// The files of a drop: dropped folders are walked depth first, the entries of each folder in
// name order (by code unit, files and folders together); a file is named by its path from the
// dropped folder on. A file that cannot be had any more is handed on without its bytes (file
// null): durk then cannot open it. No DOM here: the entries are the browser's file system
// entries (webkitGetAsEntry).
//
//   await filesOfAll(entries) -> [{ name, file }]
//   filesOfFolder(files) -> [{ name, file }]: a picked folder's files (webkitdirectory), named
//     and ordered as the same folder dropped
async function filesOf(entry, name) {
  if (entry.isFile) {
    const file = await new Promise((resolve) => entry.file(resolve, () => resolve(null)));
    return [{ name, file }];
  }
  const reader = entry.createReader();
  const children = [];
  for (;;) {
    const batch = await new Promise((resolve) => reader.readEntries(resolve, () => resolve([])));
    if (batch.length === 0) break;
    children.push(...batch);
  }
  children.sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
  const files = [];
  for (const child of children) files.push(...(await filesOf(child, `${name}/${child.name}`)));
  return files;
}

export async function filesOfAll(entries) {
  const files = [];
  for (const entry of entries) files.push(...(await filesOf(entry, entry.name)));
  return files;
}

// A picked folder comes as a flat list of its files, each with its path from the folder on, in
// no promised order: the order of the same folder dropped is that of the paths compared part by
// part ('F/a/x' before 'F/a.gba', as the folder a sorts before the file a.gba).
export function filesOfFolder(files) {
  const named = [...files].map((file) => ({ name: file.webkitRelativePath || file.name, file }));
  const parts = new Map(named.map(({ name }) => [name, name.split('/')]));
  const before = (a, b) => {
    const [x, y] = [parts.get(a.name), parts.get(b.name)];
    for (let i = 0; i < Math.min(x.length, y.length); ++i)
      if (x[i] !== y[i]) return x[i] < y[i] ? -1 : 1;
    return x.length - y.length;
  };
  return named.sort(before);
}
