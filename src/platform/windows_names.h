// How durk.exe reads the names it is given, apart from any system call: the roots of Windows
// paths, their extended-length form (\\?\), the wildcards of an argument. Names are UTF-16, as
// char16_t, which is 16 bits on every platform (wchar_t is 32 on Linux): so these are compiled
// into durk.exe and also into the native tests. windows.cpp asks the system for what only the
// system knows (the current folder, whether a name is a device, how it folds case) and hands
// it in.
#pragma once

#include <string>

namespace platform::names {

// Whether a and b are one character as the system compares names, case folded.
using SameCharacter = bool (*)(char16_t a, char16_t b);

// An absolute path, backslashes only, as its extended-length root (\\?\C: for a drive, and
// \\?\UNC\server\share for a share) and the rest behind it; false when it has no such root.
bool splitRoot(const std::u16string &path, std::u16string &root, std::u16string &rest);

// What a name given to durk is, as extendedPath takes it.
enum class NameKind {
  refused,       // empty, \\.\... (a device), \\?\ or \??\ written with a slash
  extended,      // \\?\... or \??\...: taken as it stands
  absolute,      // C:\... or \\server\share\...
  driveRelative, // C:game.gba: in the current folder of drive C:
  relative,      // game.gba, ..\game.gba; \game.gba at the root of the current folder's drive
};

NameKind kindOf(const std::u16string &given);

// given with its slashes turned into backslashes.
std::u16string backslashed(const std::u16string &given);

// The extended-length form of given (\\?\C:\... or \\?\UNC\server\share\...), in which the
// system takes every name exactly as it stands: "." and ".." are resolved here, against folder,
// and nothing else is done to it. The Win32 rules would drop trailing dots and spaces (x.gba.
// would reach x.gba) and cap the length at 260 characters. folder is the current folder for a
// relative name, and the drive's current folder for a drive-relative one (C:game.gba), with a
// root of its own (C:\... or \\server\share\...); it is not looked at for the other kinds.
// Empty for a name without a place on a disk: a name in the \\?\ or \??\ form is taken as it
// stands only where it names a drive's or a share's file (\\?\NUL, \\?\pipe\...,
// \\?\PhysicalDrive0 and \\?\C: itself are devices), and \\.\ always names a device. Whether a
// name such as NUL or con.gba is a device only the system can tell: windows.cpp asks it first.
std::u16string extendedPath(const std::u16string &given, const std::u16string &folder);

// Whether name holds a colon other than one right after a leading drive letter: on NTFS
// durk-Z:game.gba would be the stream game.gba of a file durk-Z.
bool namesAStream(const std::u16string &name);

// An argument split into its folder part, as it was typed (up to its last \, / or :), and its
// last part; true when the last part has * or ? and the folder part none, so that the argument
// is a pattern to expand.
bool splitPattern(const std::u16string &argument, std::u16string &folder, std::u16string &pattern);

// Whether name matches pattern as the system's own search matches a long name: case folded by
// same, * for any run of characters, ? for one; and, as the system turns them into its DOS
// wildcards, a * before a dot stops at the name's last dot, a ? matches nothing at a dot or at
// the end, and a dot before a wildcard or at the end matches the end as well (so *.* matches
// every name, and *. the names without a dot). The system matches 8.3 short names too, which
// are not asked for: save.gbax is SAVE~1.GBA.
bool matchesPattern(const std::u16string &pattern, const std::u16string &name, SameCharacter same);

} // namespace platform::names
