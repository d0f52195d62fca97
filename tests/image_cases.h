// The table of images that the end-to-end tests run durk on, on every platform: each input and
// all that durk should make of it.
#pragma once

#include "support.h"

#include <optional>
#include <string>
#include <vector>

struct ImageCase {
  const char *name;
  std::optional<Bytes> input; // none: the file does not exist
  uint32_t startAddress;
  uint32_t introStartAddress;
  uint32_t introFileOffset;
  int32_t introLength;
  int32_t result;
  // The report's size, when it differs from the input's (not measured).
  std::optional<uint32_t> reportedSize = std::nullopt;

  uint32_t fileSize() const {
    return reportedSize ? *reportedSize : uint32_t(input ? input->size() : 0);
  }
  // The report and the message for the input named path.
  std::string expectedOutput(const std::string &path) const {
    return report(path, fileSize(), startAddress, introStartAddress, introFileOffset, introLength) +
           message(result, path, introLength);
  }
  Bytes expectedImage() const {
    return ::expectedImage(*input, introFileOffset, uint32_t(introLength));
  }
};

std::vector<ImageCase> imageCases();
// The case of that name; a test failure when there is none.
ImageCase imageCase(const std::string &name);
