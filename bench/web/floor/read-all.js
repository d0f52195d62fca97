// Every byte of the files read, inFlight of them at a time: how many bytes that was.
export async function readAll(files, inFlight) {
  let bytes = 0;
  let next = 0;
  const reader = async () => {
    while (next < files.length) {
      const buffer = await files[next++].arrayBuffer();
      bytes += buffer.byteLength;
    }
  };
  await Promise.all(Array.from({ length: Math.min(inFlight, files.length) }, reader));
  return bytes;
}

// Every entry of the zips inflated by the browser's own DecompressionStream (a stored entry
// only read), inFlight zips at a time, each zip's entries one after the other: how many bytes
// they unpack to. The zips are the page's picks of per-game zips: their central directory is
// in their last 64 KiB, and they have no Zip64 records.
export async function inflateAll(files, inFlight) {
  let bytes = 0;
  let next = 0;
  const count = async (stream) => {
    const reader = stream.getReader();
    for (;;) {
      const { done, value } = await reader.read();
      if (done) return;
      bytes += value.length;
    }
  };
  const inflate = async (file) => {
    const tailAt = Math.max(0, file.size - 65558);
    const tail = new DataView(await file.slice(tailAt).arrayBuffer());
    let end = tail.byteLength - 22;
    while (end >= 0 && tail.getUint32(end, true) !== 0x06054b50) end -= 1;
    const entries = tail.getUint16(end + 10, true);
    const directory = new DataView(await file.slice(tail.getUint32(end + 16, true), tailAt + end).arrayBuffer());
    for (let at = 0, entry = 0; entry < entries; ++entry) {
      const method = directory.getUint16(at + 10, true);
      const compressed = directory.getUint32(at + 20, true);
      const local = directory.getUint32(at + 42, true);
      at += 46 + directory.getUint16(at + 28, true) + directory.getUint16(at + 30, true) + directory.getUint16(at + 32, true);
      const header = new DataView(await file.slice(local, local + 30).arrayBuffer());
      const start = local + 30 + header.getUint16(26, true) + header.getUint16(28, true);
      const data = file.slice(start, start + compressed).stream();
      await count(method === 8 ? data.pipeThrough(new DecompressionStream('deflate-raw')) : data);
    }
  };
  const worker = async () => {
    while (next < files.length) await inflate(files[next++]);
  };
  await Promise.all(Array.from({ length: Math.min(inFlight, files.length) }, worker));
  return bytes;
}
