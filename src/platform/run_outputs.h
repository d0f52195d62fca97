// The files a run has written, each under the name it was written under, for createFile on
// every platform: the same name given twice writes its image again, as two runs would; another
// name of one of these files (a case-insensitive folder, a bind mount) would leave one input's
// image under another's name, and is refused. FileId is the platform's identity of a file.
#pragma once

#include <string>
#include <vector>

namespace platform {

template <typename FileId> struct RunOutputs {
  struct Output {
    FileId id;
    std::string name;
  };
  // Only the program's run keeps them, once prepareOutputs has started one: tests that extract
  // within one process make and delete many files, whose numbers come back.
  bool keeping = false;
  std::vector<Output> outputs;

  // Whether id was written by this run under another name than name.
  bool writtenAsAnother(const FileId &id, const char *name) const {
    for (const Output &output : outputs)
      if (output.id == id)
        return output.name != name;
    return false;
  }
  void add(const FileId &id, const char *name) {
    for (const Output &output : outputs)
      if (output.id == id)
        return;
    if (keeping)
      outputs.push_back({id, name});
  }
};

} // namespace platform
