// Plain, obviously right definitions of what durk computes, for the tests and the fuzzer to hold
// durk's results against: the padding scan a byte at a time and the tail rule.
#pragma once

#include "image_kit.h"

#include <cstddef>
#include <cstdint>

// The intro's length up to and including the first byte of the first run of 2,049 identical
// bytes from offset on, or -2 when the file ends first: one byte at a time, the repeat counter
// reset by every byte that differs from the one before it.
inline int32_t referenceScan(const Bytes &file, uint32_t offset) {
  const size_t size = file.size();
  int32_t repeats = 0;
  int previous = -1; // none yet: the first byte never counts as a repeat
  for (size_t position = offset; position < size; ++position) {
    const int byte = file[position];
    if (byte == previous) {
      if (++repeats == 2048)
        return int32_t(position + 1 - offset - 2048);
    } else {
      repeats = 0;
    }
    previous = byte;
  }
  return -2;
}

// The estimated length: the scan, or else the intro runs to the end of a file of at least one
// Mbit when it starts less than one Mbit before that end; -2 when neither applies.
inline int32_t referenceIntroLength(const Bytes &file, uint32_t offset) {
  const int32_t scanned = referenceScan(file, offset);
  if (scanned > 0)
    return scanned;
  const uint64_t size = file.size();
  if (size >= 131072 && offset > size - 131072 && offset <= size)
    return int32_t(size - offset);
  return -2;
}
