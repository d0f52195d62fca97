// How durk.exe reads the names it is given: roots, the extended-length form, streams and
// wildcards, case by case. Compiled into the native tests and into the Windows layer's tests
// under Wine, so that both builds of the same code answer the same.
#include "platform/windows_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace names = platform::names;

namespace {

std::string shown(const std::u16string &text) {
  return testing::PrintToString(text);
}

// Case folded for ASCII letters only, which the tables below need; durk.exe hands in the
// system's own comparison, which folds more (é and É are one).
bool sameAsciiFolded(char16_t a, char16_t b) {
  const auto upper = [](char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c; };
  return upper(a) == upper(b);
}

TEST(WindowsNamesTest, SplitRoot) {
  struct Case {
    std::u16string path;
    bool split;
    std::u16string root;
    std::u16string rest;
  };
  const Case cases[] = {
      {uR"(C:\game.gba)", true, uR"(\\?\C:)", uR"(\game.gba)"},
      {uR"(c:\)", true, uR"(\\?\c:)", uR"(\)"},
      {uR"(\\?\C:\dir\x.gba)", true, uR"(\\?\C:)", uR"(\dir\x.gba)"},
      {uR"(\\server\share\dir\x.gba)", true, uR"(\\?\UNC\server\share)", uR"(\dir\x.gba)"},
      {uR"(\\server\share)", true, uR"(\\?\UNC\server\share)", u""},
      {uR"(\\?\UNC\server\share\x.gba)", true, uR"(\\?\UNC\server\share)", uR"(\x.gba)"},
      // No root of their own.
      {u"C:", false, u"", u""},
      {u"C:game.gba", false, u"", u""},
      {uR"(\\?\C:)", false, u"", u""},
      {uR"(1:\game.gba)", false, u"", u""},
      {uR"(\game.gba)", false, u"", u""},
      {uR"(dir\game.gba)", false, u"", u""},
      {u"", false, u"", u""},
      {uR"(\\server)", false, u"", u""},
      {uR"(\\server\\x.gba)", false, u"", u""},  // no share
      {uR"(\\\share\x.gba)", false, u"", u""},   // no server
      {uR"(\\?\UNC\server)", false, u"", u""},   // no share
      {uR"(\\?\pipe\durk)", false, u"", u""},    // a device's name
      {uR"(\\?\GLOBALROOT\x)", false, u"", u""}, // the system's objects
      {u"C:/game.gba", false, u"", u""},         // backslashes only
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(shown(c.path));
    std::u16string root;
    std::u16string rest;
    EXPECT_EQ(names::splitRoot(c.path, root, rest), c.split);
    EXPECT_EQ(root, c.root);
    EXPECT_EQ(rest, c.rest);
  }
}

TEST(WindowsNamesTest, KindOfName) {
  using Kind = names::NameKind;
  const std::pair<std::u16string, Kind> cases[] = {
      {u"", Kind::refused},
      {uR"(\\.\NUL)", Kind::refused},
      {u"//./pipe/durk", Kind::refused},
      {u"//?/pipe/durk", Kind::refused},
      {uR"(\\?/C:\x.gba)", Kind::refused},
      {u"/?\?/C:/x.gba", Kind::refused}, // \??\ with slashes
      {uR"(\\?\C:\x.gba)", Kind::extended},
      {uR"(\??\C:\x.gba)", Kind::extended},
      {uR"(\\?\NUL)", Kind::extended}, // then found to be no file on a disk
      {uR"(C:\x.gba)", Kind::absolute},
      {u"C:/x.gba", Kind::absolute},
      {uR"(\\server\share\x.gba)", Kind::absolute},
      {u"//server/share/x.gba", Kind::absolute},
      {u"C:", Kind::driveRelative},
      {u"z:x.gba", Kind::driveRelative},
      {u"x.gba", Kind::relative},
      {uR"(..\x.gba)", Kind::relative},
      {uR"(\x.gba)", Kind::relative},
      {u"/x.gba", Kind::relative},
      {u"1:x.gba", Kind::relative},
      {u"NUL", Kind::relative}, // only the system knows it for a device
  };
  for (const auto &[given, kind] : cases) {
    SCOPED_TRACE(shown(given));
    EXPECT_EQ(names::kindOf(given), kind);
  }
}

TEST(WindowsNamesTest, ExtendedPath) {
  const std::u16string here = uR"(C:\work\dir)";
  const std::u16string share = uR"(\\server\share\dir)";
  const std::u16string longPart(100, u'd');
  struct Case {
    std::u16string given;
    std::u16string folder; // the current folder, or the drive's for C:game.gba
    std::u16string path;
  };
  const Case cases[] = {
      // Relative, "." and ".." resolved, never above the root.
      {u"game.gba", here, uR"(\\?\C:\work\dir\game.gba)"},
      {u"sub/game.gba", here, uR"(\\?\C:\work\dir\sub\game.gba)"},
      {uR"(.\sub\..\game.gba)", here, uR"(\\?\C:\work\dir\game.gba)"},
      {uR"(sub\\.\\game.gba)", here, uR"(\\?\C:\work\dir\sub\game.gba)"},
      {u"..", here, uR"(\\?\C:\work)"},
      {u".", here, uR"(\\?\C:\work\dir)"},
      {uR"(..\..\..\..\game.gba)", here, uR"(\\?\C:\game.gba)"},
      {uR"(\game.gba)", here, uR"(\\?\C:\game.gba)"},
      {uR"(\..\game.gba)", here, uR"(\\?\C:\game.gba)"},
      {u"game.gba", share, uR"(\\?\UNC\server\share\dir\game.gba)"},
      {uR"(\game.gba)", share, uR"(\\?\UNC\server\share\game.gba)"},
      {uR"(..\..\game.gba)", share, uR"(\\?\UNC\server\share\game.gba)"},
      {u"game.gba", uR"(\\?\C:\work)", uR"(\\?\C:\work\game.gba)"},
      {u"game.gba", u"", u""},     // the system gave no current folder
      {u"game.gba", u"work", u""}, // nor one with a root
      // Trailing dots and spaces, and any script, are part of the name.
      {u"trail.gba.", here, uR"(\\?\C:\work\dir\trail.gba.)"},
      {u"trails.gba ", here, uR"(\\?\C:\work\dir\trails.gba )"},
      {uR"(sub\..\trail.gba.)", here, uR"(\\?\C:\work\dir\trail.gba.)"},
      {uR"(sub. \x. .)", here, uR"(\\?\C:\work\dir\sub. \x. .)"},
      {uR"(...\x.gba)", here, uR"(\\?\C:\work\dir\...\x.gba)"},
      {u"ゲーム (J).gba", here, uR"(\\?\C:\work\dir\ゲーム (J).gba)"},
      // Longer than 260 characters.
      {longPart + u"\\" + longPart + u"\\" + longPart + u"\\game.gba", here,
       uR"(\\?\C:\work\dir\)" + longPart + u"\\" + longPart + u"\\" + longPart + u"\\game.gba"},
      // Absolute; folder is not looked at.
      {uR"(D:\a\b\..\c.gba)", here, uR"(\\?\D:\a\c.gba)"},
      {u"d:/a//b/./c.gba", here, uR"(\\?\d:\a\b\c.gba)"},
      {uR"(D:\)", here, uR"(\\?\D:\)"},
      {uR"(D:\..)", here, uR"(\\?\D:\)"},
      {uR"(\\server\share\dir\..\x.gba)", here, uR"(\\?\UNC\server\share\x.gba)"},
      {u"//server/share/x.gba", here, uR"(\\?\UNC\server\share\x.gba)"},
      {uR"(\\server\share)", here, uR"(\\?\UNC\server\share\)"},
      {uR"(\\server\share\..\..\x.gba)", here, uR"(\\?\UNC\server\share\x.gba)"},
      {uR"(\\server)", here, u""},
      {uR"(\\server\\x.gba)", here, u""},
      // Drive-relative: in that drive's current folder, given as folder.
      {u"D:game.gba", uR"(D:\saves)", uR"(\\?\D:\saves\game.gba)"},
      {u"D:", uR"(D:\saves)", uR"(\\?\D:\saves)"},
      {uR"(D:..\x.gba)", uR"(D:\saves)", uR"(\\?\D:\x.gba)"},
      {u"D:game.gba", u"", u""}, // the system knew no folder of the drive
      // \\?\ and \??\: as they stand, where they name a drive's or a share's file.
      {uR"(\\?\C:\dir\..\x.)", here, uR"(\\?\C:\dir\..\x.)"},
      {uR"(\??\C:\x.gba )", here, uR"(\\?\C:\x.gba )"},
      {uR"(\\?\UNC\server\share\x.gba)", here, uR"(\\?\UNC\server\share\x.gba)"},
      {uR"(\\?\C:)", here, u""},
      {uR"(\\?\C:\)", here, u""},
      {uR"(\??\C:)", here, u""},
      {uR"(\\?\NUL)", here, u""},
      {uR"(\??\NUL)", here, u""},
      {uR"(\\?\pipe\durk)", here, u""},
      {uR"(\\?\PhysicalDrive0)", here, u""},
      {uR"(\\?\GLOBALROOT\Device\Null)", here, u""},
      {uR"(\\?\UNC\server)", here, u""},
      // A device's form, and the extended ones written with slashes: refused.
      {uR"(\\.\NUL)", here, u""},
      {uR"(\\.\C:\x.gba)", here, u""},
      {u"//./pipe/durk", here, u""},
      {u"//?/pipe/durk", here, u""},
      {u"//?/C:/x.gba", here, u""},
      {u"", here, u""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(shown(c.given) + " in " + shown(c.folder));
    EXPECT_EQ(names::extendedPath(c.given, c.folder), c.path);
  }
}

TEST(WindowsNamesTest, NamesAStream) {
  const std::pair<std::u16string, bool> cases[] = {
      {u"durk-game.gba", false},
      {uR"(C:\dir\durk-game.gba)", false},
      {u"C:durk-game.gba", false},
      {u"z:durk-game.gba", false},
      {uR"(\\?\C:\dir\durk-game.gba)", false},
      {uR"(\??\C:\dir\durk-game.gba)", false},
      {uR"(\\server\share\durk-game.gba)", false},
      {u"durk-Z:game.gba", true},
      {u"durk-game.gba:stream", true},
      {uR"(C:\dir\durk-game.gba:stream)", true},
      {u"C::durk-game.gba", true},
      {uR"(\\?\C:\durk-x:y)", true},
      {u"1:durk-game.gba", true},
      {u":durk-game.gba", true},
  };
  for (const auto &[name, stream] : cases) {
    SCOPED_TRACE(shown(name));
    EXPECT_EQ(names::namesAStream(name), stream);
  }
}

TEST(WindowsNamesTest, SplitPattern) {
  struct Case {
    std::u16string argument;
    bool isPattern;
    std::u16string folder;
    std::u16string pattern;
  };
  const Case cases[] = {
      {u"*.gba", true, u"", u"*.gba"},
      {uR"(sub\g?me.gba)", true, uR"(sub\)", u"g?me.gba"},
      {u"sub/dir/*", true, u"sub/dir/", u"*"},
      {u"C:*.gba", true, u"C:", u"*.gba"},
      {uR"(C:\dir\*.gba)", true, uR"(C:\dir\)", u"*.gba"},
      {uR"(s*b\x.gba)", false, uR"(s*b\)", u"x.gba"},
      {uR"(s?b\*.gba)", false, uR"(s?b\)", u"*.gba"}, // wildcards in the folder are not expanded
      {u"game.gba", false, u"", u"game.gba"},
      {uR"(C:\dir\)", false, uR"(C:\dir\)", u""},
      {u"", false, u"", u""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(shown(c.argument));
    std::u16string folder;
    std::u16string pattern;
    EXPECT_EQ(names::splitPattern(c.argument, folder, pattern), c.isPattern);
    EXPECT_EQ(folder, c.folder);
    EXPECT_EQ(pattern, c.pattern);
  }
}

TEST(WindowsNamesTest, MatchesPattern) {
  // Each pattern against a folder of names: the names it matches, in the folder's order.
  const std::vector<std::u16string> question = {u"ab.gba", u"abc.gba", u"abcd.gba", u"abcgba"};
  const std::vector<std::u16string> longNames = {u"durk.exe", u"game.gba", u"GAME.GBA~",
                                                 u"notes",    u"out.txt",  u"save.gbax"};
  const std::vector<std::u16string> dots = {u"a.b.gba", u"a.gba",  u"a.gba.", u"abgba",
                                            u".gba",    u"a..gba", u"a",      u"b.a"};
  const std::vector<std::u16string> cased = {u"Game.GBA", u"game.gba", u"GAME.GBA", u"gamé.gba"};
  const std::vector<std::u16string> wide = {u"ゲーム (J).gba", u"🎮.gba", u"é.gba"};
  struct Case {
    std::u16string pattern;
    const std::vector<std::u16string> &folder;
    std::vector<std::u16string> matched;
  };
  const Case cases[] = {
      // ? is one character, or none before a dot and at the end; never a dot itself.
      {u"ab?.gba", question, {u"ab.gba", u"abc.gba"}},
      {u"ab??.gba", question, {u"ab.gba", u"abc.gba", u"abcd.gba"}},
      {u"a?.gba", question, {u"ab.gba"}},
      {u"?b.gba", question, {u"ab.gba"}},
      {u"abc?.gba", question, {u"abc.gba", u"abcd.gba"}},
      {u"ab.gb?", question, {u"ab.gba"}},
      {u"ab.gba?", question, {u"ab.gba"}},
      {u"ab?gba", question, {u"abcgba"}},
      {u"abc???", question, {u"abcgba"}},
      {u"?", question, {}},
      // Long names only, case folded; *.* is every name, *. those without a dot.
      {u"*.gba", longNames, {u"game.gba"}},
      {u"*.GBA", longNames, {u"game.gba"}},
      {u"g?me.gba", longNames, {u"game.gba"}},
      {u"*.*", longNames, longNames},
      {u"*", longNames, longNames},
      {u"*.", longNames, {u"notes"}},
      {u"save.gba?", longNames, {u"save.gbax"}},
      {u"*.gba?", longNames, {u"game.gba", u"GAME.GBA~", u"save.gbax"}},
      {u"*~", longNames, {u"GAME.GBA~"}},
      // A * before a dot stops at the name's last dot; a dot before a wildcard or at the end
      // matches the end too.
      {u"*.gba", dots, {u"a.b.gba", u"a.gba", u".gba", u"a..gba"}},
      {u"*.b", dots, {}},
      {u"*.b*", dots, {u"a.b.gba"}},
      {u"*.", dots, {u"a.gba.", u"abgba", u"a"}},
      {u"a.*", dots, {u"a.b.gba", u"a.gba", u"a.gba.", u"a..gba", u"a"}},
      {u"a.?", dots, {u"a"}},
      {u"*a", dots, {u"a.b.gba", u"a.gba", u"abgba", u".gba", u"a..gba", u"a", u"b.a"}},
      {u"?.gba", dots, {u"a.gba", u".gba"}},
      {u"a*.gba", dots, {u"a.b.gba", u"a.gba", u"a..gba"}},
      {u".gba", dots, {u".gba"}},
      {u"a.gba", dots, {u"a.gba"}},
      // Letters folded by the comparison handed in.
      {u"game.gba", cased, {u"Game.GBA", u"game.gba", u"GAME.GBA"}},
      {u"G*.gBa", cased, {u"Game.GBA", u"game.gba", u"GAME.GBA", u"gamé.gba"}},
      {u"gam?.gba", cased, {u"Game.GBA", u"game.gba", u"GAME.GBA", u"gamé.gba"}},
      // Any script; a ? is one UTF-16 unit, so a character beyond the BMP takes two.
      {u"ゲ*", wide, {u"ゲーム (J).gba"}},
      {u"?ーム (J).gba", wide, {u"ゲーム (J).gba"}},
      {u"?.gba", wide, {u"é.gba"}},
      {u"??.gba", wide, {u"🎮.gba", u"é.gba"}},
      {u"é.gba", wide, {u"é.gba"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(shown(c.pattern));
    std::vector<std::u16string> matched;
    for (const std::u16string &name : c.folder)
      if (names::matchesPattern(c.pattern, name, sameAsciiFolded))
        matched.push_back(name);
    EXPECT_EQ(matched, c.matched);
  }
}

TEST(WindowsNamesTest, ManyStarsAreNoHarderThanOne) {
  // Worked out over a table, not by trying every way: these end at once whichever the answer.
  const std::u16string name(2000, u'a');
  EXPECT_FALSE(names::matchesPattern(std::u16string(60, u'*') + u"b", name, sameAsciiFolded));
  EXPECT_FALSE(names::matchesPattern(u"*a*a*a*a*a*a*a*a*a*a*a*a*b", name, sameAsciiFolded));
  EXPECT_TRUE(names::matchesPattern(u"*a*a*a*a*a*a*a*a*a*a*a*a*", name, sameAsciiFolded));
  EXPECT_TRUE(names::matchesPattern(u"*.*.*.*.*.*.*.*", name + u".gba", sameAsciiFolded));
}

} // namespace
