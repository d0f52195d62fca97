// The files a run has written, each under the name it was written under, for createFile on
// every platform: the same name given twice writes its image again, as two runs would; another
// name of one of these files (a case-insensitive folder, a bind mount) would leave one input's
// image under another's name, and is refused, but only while the earlier name still leads to that
// very file: one moved or removed meanwhile may have left its identity to a new file. FileId is
// the platform's identity of a file.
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

  // Whether id was written by this run under another name than name, which still leads to it:
  // leadsTo(earlierName, id) looks.
  template <typename LeadsTo>
  bool writtenAsAnother(const FileId &id, const char *name, LeadsTo leadsTo) const {
    for (const Output &output : outputs)
      if (output.id == id)
        return output.name != name && leadsTo(output.name, id);
    return false;
  }
  // A file written under name; an earlier output of the same identity is gone, since a file now
  // has its identity, or is this very file written again.
  void add(const FileId &id, const char *name) {
    if (!keeping)
      return;
    for (Output &output : outputs)
      if (output.id == id) {
        output.name = name;
        return;
      }
    outputs.push_back({id, name});
  }
};

} // namespace platform
