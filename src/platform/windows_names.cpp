/*
 * Rewrites Windows names as extended-length paths and tests names against wildcard patterns, by
 * string work alone. extendedPath lets kindOf sort a name by its prefix, joins it to the folder if
 * it has no root, then has splitRoot set the root aside while the dot parts behind it are
 * resolved. splitPattern and matchesPattern stand apart from that path: one cuts an argument, the
 * other tests a name. No state is kept between calls.
 */
#include "windows_names.h"

#include <algorithm>
#include <vector>

namespace platform::names {

namespace {

// compare cuts the count to the text's length, so a text shorter than the prefix is unequal and
// needs no length check.
bool startsWith(const std::u16string &text, const char16_t *prefix) {
  return text.compare(0, std::char_traits<char16_t>::length(prefix), prefix) == 0;
}

bool isDriveLetter(char16_t c) {
  return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}

bool hasWildcard(const std::u16string &text) {
  return text.find_first_of(u"*?") != std::u16string::npos;
}

} // namespace

bool splitRoot(const std::u16string &path, std::u16string &root, std::u16string &rest) {
  if (startsWith(path, uR"(\\?\UNC\)") ||
      (startsWith(path, uR"(\\)") && !startsWith(path, uR"(\\?\)"))) {
    // Skips the prefix, 8 or 2 characters, to the server name. For \\srv\pub\a.gba, server is 2,
    // share 5 and end 9: root becomes \\?\UNC\srv\pub and rest \a.gba.
    const size_t server = startsWith(path, uR"(\\?\)") ? 8 : 2;
    const size_t share = path.find(u'\\', server);
    if (share == std::u16string::npos || share == server)
      return false;
    size_t end = path.find(u'\\', share + 1);
    if (end == share + 1)
      return false;
    end = end == std::u16string::npos ? path.size() : end;
    root = uR"(\\?\UNC\)" + path.substr(server, end - server);
    rest = path.substr(end);
    return true;
  }
  const size_t drive = startsWith(path, uR"(\\?\)") ? 4 : 0;
  // The length test comes first, as it keeps the three indexings in range. C: and C:x fail here,
  // so a drive's rest starts with its backslash.
  if (path.size() < drive + 3 || !isDriveLetter(path[drive]) || path[drive + 1] != u':' ||
      path[drive + 2] != u'\\')
    return false;
  root = uR"(\\?\)" + path.substr(drive, 2);
  rest = path.substr(drive + 2);
  return true;
}

NameKind kindOf(const std::u16string &given) {
  // Tested on the name as typed, before slashes are turned: //?/C:/x gets past this and is refused
  // below.
  if (startsWith(given, uR"(\\?\)") || startsWith(given, uR"(\??\)"))
    return NameKind::extended;
  const std::u16string name = backslashed(given);
  if (name.empty() || startsWith(name, uR"(\\.\)") || startsWith(name, uR"(\\?\)") ||
      startsWith(name, uR"(\??\)"))
    return NameKind::refused;
  if (startsWith(name, uR"(\\)"))
    return NameKind::absolute; // \\server\share\...
  if (name.size() >= 2 && isDriveLetter(name[0]) && name[1] == u':')
    return name.size() >= 3 && name[2] == u'\\' ? NameKind::absolute : NameKind::driveRelative;
  return NameKind::relative;
}

std::u16string backslashed(const std::u16string &given) {
  std::u16string name = given;
  std::replace(name.begin(), name.end(), u'/', u'\\');
  return name;
}

std::u16string extendedPath(const std::u16string &given, const std::u16string &folder) {
  const NameKind kind = kindOf(given);
  if (kind == NameKind::refused)
    return {};
  std::u16string root;
  std::u16string rest;
  if (kind == NameKind::extended) {
    const std::u16string path = uR"(\\?\)" + given.substr(4);
    return splitRoot(path, root, rest) && rest.size() > 1 ? path : std::u16string();
  }
  const std::u16string name = backslashed(given);
  std::u16string absolute;
  if (kind == NameKind::absolute) {
    absolute = name;
  } else if (kind == NameKind::driveRelative) {
    absolute = folder + u"\\" + name.substr(2);
  } else {
    // root comes back in extended form, so the folder's own prefix is measured by rest: C:\roms
    // has a rest of 5 characters, which leaves C: to put before \game.gba.
    if (!splitRoot(folder, root, rest))
      return {};
    // \game.gba is at the root of the current folder's drive or share.
    absolute = name[0] == u'\\' ? folder.substr(0, folder.size() - rest.size()) + name
                                : folder + u"\\" + name;
  }
  if (!splitRoot(absolute, root, rest))
    return {};
  std::vector<std::u16string> parts;
  // Empty parts are dropped, so doubled or trailing backslashes vanish, including those made by
  // joining to a folder that ends in one.
  for (size_t at = 0; at <= rest.size();) {
    size_t end = rest.find(u'\\', at);
    end = end == std::u16string::npos ? rest.size() : end;
    const std::u16string part = rest.substr(at, end - at);
    // The root is not among the parts, so a surplus .. has no effect: \a\..\..\b gives b.
    if (part == u"..") {
      if (!parts.empty())
        parts.pop_back();
    } else if (!part.empty() && part != u".") {
      parts.push_back(part);
    }
    at = end + 1;
  }
  std::u16string path = root;
  for (const std::u16string &part : parts)
    path += u"\\" + part;
  // With no parts left, the backslash makes the path the root folder, \\?\C:\, and not the bare
  // drive.
  if (parts.empty())
    path += u"\\";
  return path;
}

bool namesAStream(const std::u16string &name) {
  const size_t colon = name.find(u':');
  if (colon == std::u16string::npos)
    return false;
  const size_t drive = startsWith(name, uR"(\\?\)") || startsWith(name, uR"(\??\)") ? 4 : 0;
  // The colon's place is compared first, which also proves that name[drive] exists.
  const bool afterDrive = colon == drive + 1 && isDriveLetter(name[drive]);
  return !afterDrive || name.find(u':', colon + 1) != std::u16string::npos;
}

bool splitPattern(const std::u16string &argument, std::u16string &folder, std::u16string &pattern) {
  const size_t folderEnd = argument.find_last_of(uR"(\/:)");
  folder = folderEnd == std::u16string::npos ? u"" : argument.substr(0, folderEnd + 1);
  pattern = argument.substr(folder.size());
  return hasWildcard(pattern) && !hasWildcard(folder);
}

// Worked out over a table of (place in pattern, place in name) from the ends backwards, so that
// no pattern of many stars takes exponential time.
bool matchesPattern(const std::u16string &pattern, const std::u16string &name, SameCharacter same) {
  const size_t width = name.size() + 1;
  // Without a dot this is npos, and a * before a dot may then run to the name's end.
  const size_t lastDot = name.rfind(u'.');
  // matches[i * width + j]: whether pattern from i on matches name from j on.
  std::vector<char> matches((pattern.size() + 1) * width, 0);
  // Only the empty pattern against the empty remainder matches at first; every other entry derives
  // from this one.
  matches[pattern.size() * width + name.size()] = 1;
  for (size_t i = pattern.size(); i-- > 0;) {
    const char16_t c = pattern[i];
    const char16_t next = i + 1 < pattern.size() ? pattern[i + 1] : 0;
    const char *rest = &matches[(i + 1) * width]; // pattern from i + 1 on
    char *here = &matches[i * width];
    // Goes from right to left because a * reads here[j + 1], the entry just filled in this row.
    for (size_t j = width; j-- > 0;) {
      const bool end = j == name.size();
      // A * either ends here (rest[j]) or takes one more character (here[j + 1]). For *.* and the
      // name game, the dot matches at j = 4, the end, and the first * carries that back to j = 0.
      if (c == u'*' && next != u'.') // any run
        here[j] = char(rest[j] != 0 || (!end && here[j + 1] != 0));
      else if (c == u'*') // any run that leaves the name's last dot
        here[j] =
            char(rest[j] != 0 || (!end && (name[j] != u'.' || j < lastDot) && here[j + 1] != 0));
      else if (c == u'?') // one character, or none at a dot or at the end
        here[j] = end || name[j] == u'.' ? rest[j] : rest[j + 1];
      else if (c == u'.' && (next == 0 || next == u'*' || next == u'?') && end)
        here[j] = rest[j]; // the dot matches the end of the name
      else
        here[j] = char(!end && same(c, name[j]) && rest[j + 1] != 0);
    }
  }
  return matches[0] != 0;
}

} // namespace platform::names
