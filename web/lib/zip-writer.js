// The records of a zip whose entries are deflated or stored apart, in any order, and then written
// one after the other: each entry's local header, once its CRC-32 and sizes are known (so that
// no data descriptor follows it), then its data, and at the end the central directory and the
// end records. Where a size, an offset or the count of entries does not fit the classic
// records, the Zip64 ones are written too, as PKWARE's APPNOTE describes. Names are UTF-8 (the
// flag says so); entries are marked as made on Unix, with ordinary file permissions, so that
// unzip tools take their names as UTF-8 in any script and unpack them as files rw-r--r--.
//
//   const writer = zipWriter(date = new Date())
//   writer.entry({ name, crc32, size, compressedSize, deflated }) -> Uint8Array   the entry's
//     local header, to be followed by its compressedSize bytes of data
//   writer.end() -> Uint8Array   the central directory and the end records
//   writer.offset   the bytes written so far (headers and data)

const encoder = new TextEncoder();
const stored = 0;
const deflate = 8;
const utf8Flag = 0x0800;
const unix = 3; // "made by" in the central directory
const regularFile = 0o100644; // st_mode of a regular file, rw-r--r--
const version = 20; // 2.0: deflate
const version64 = 45; // 4.5: Zip64
const most32 = 0xffffffff; // a field of four bytes this full means "see the Zip64 field"
const most16 = 0xffff;

// MS-DOS date and time, as the records keep them (two-second steps, years from 1980).
function dosTime(date) {
  const year = Math.min(Math.max(date.getFullYear(), 1980), 2107) - 1980;
  return {
    time: (date.getHours() << 11) | (date.getMinutes() << 5) | (date.getSeconds() >> 1),
    day: (year << 9) | ((date.getMonth() + 1) << 5) | date.getDate(),
  };
}

// A record's bytes, written field by field in little-endian order.
function record(size) {
  const bytes = new Uint8Array(size);
  const view = new DataView(bytes.buffer);
  let at = 0;
  const put = {
    u16(value) {
      view.setUint16(at, value, true);
      at += 2;
      return put;
    },
    u32(value) {
      view.setUint32(at, value >>> 0, true);
      at += 4;
      return put;
    },
    u64(value) {
      view.setBigUint64(at, BigInt(value), true);
      at += 8;
      return put;
    },
    bytes(data) {
      bytes.set(data, at);
      at += data.length;
      return put;
    },
    done: () => bytes,
  };
  return put;
}

// The Zip64 extra field with the given values, each of eight bytes; none: no field at all.
function zip64Extra(values) {
  if (values.length === 0) return new Uint8Array(0);
  const put = record(4 + 8 * values.length).u16(1).u16(8 * values.length);
  for (const value of values) put.u64(value);
  return put.done();
}

export function zipWriter(date = new Date()) {
  const { time, day } = dosTime(date);
  const central = []; // each entry's fields for its central directory record
  let offset = 0;

  function entry({ name, crc32, size, compressedSize, deflated }) {
    const encoded = encoder.encode(name);
    const big = size >= most32 || compressedSize >= most32;
    // The local header's Zip64 field holds both sizes, or is left out.
    const extra = zip64Extra(big ? [size, compressedSize] : []);
    const fields = { encoded, crc32, size, compressedSize, method: deflated ? deflate : stored, at: offset };
    central.push(fields);
    const header = record(30 + encoded.length + extra.length)
      .u32(0x04034b50).u16(big ? version64 : version).u16(utf8Flag).u16(fields.method).u16(time).u16(day)
      .u32(crc32).u32(big ? most32 : compressedSize).u32(big ? most32 : size)
      .u16(encoded.length).u16(extra.length).bytes(encoded).bytes(extra).done();
    offset += header.length + compressedSize;
    return header;
  }

  function end() {
    const records = central.map(({ encoded, crc32, size, compressedSize, method, at }) => {
      // In the central directory, only the fields that overflow are in the Zip64 field, in
      // this order.
      const wide = [size >= most32 ? size : null, compressedSize >= most32 ? compressedSize : null, at >= most32 ? at : null]
        .filter((value) => value !== null);
      const extra = zip64Extra(wide);
      return record(46 + encoded.length + extra.length)
        .u32(0x02014b50).u16((unix << 8) | (wide.length > 0 ? version64 : version)).u16(wide.length > 0 ? version64 : version)
        .u16(utf8Flag).u16(method).u16(time).u16(day).u32(crc32)
        .u32(compressedSize >= most32 ? most32 : compressedSize).u32(size >= most32 ? most32 : size)
        .u16(encoded.length).u16(extra.length).u16(0).u16(0).u16(0).u32(regularFile * 65536)
        .u32(at >= most32 ? most32 : at).bytes(encoded).bytes(extra).done();
    });
    const directorySize = records.reduce((sum, bytes) => sum + bytes.length, 0);
    const directoryAt = offset;
    const count = central.length;
    const wide = count >= most16 || directorySize >= most32 || directoryAt >= most32;
    const tail = [];
    if (wide) {
      const endAt = directoryAt + directorySize;
      tail.push(record(56).u32(0x06064b50).u64(44).u16((unix << 8) | version64).u16(version64).u32(0).u32(0)
        .u64(count).u64(count).u64(directorySize).u64(directoryAt).done());
      tail.push(record(20).u32(0x07064b50).u32(0).u64(endAt).u32(1).done());
    }
    // The classic end record's fields that overflow say so; the Zip64 one holds their values.
    const shortCount = Math.min(count, most16);
    tail.push(record(22).u32(0x06054b50).u16(0).u16(0).u16(shortCount).u16(shortCount)
      .u32(Math.min(directorySize, most32)).u32(Math.min(directoryAt, most32)).u16(0).done());
    const parts = [...records, ...tail];
    const bytes = new Uint8Array(parts.reduce((sum, part) => sum + part.length, 0));
    let at = 0;
    for (const part of parts) {
      bytes.set(part, at);
      at += part.length;
    }
    offset += bytes.length;
    return bytes;
  }

  return {
    entry,
    end,
    get offset() {
      return offset;
    },
  };
}
