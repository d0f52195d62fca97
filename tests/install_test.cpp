// What a user gets from an installation: the program, the manual page and the README in their
// places under any prefix, and a manual that renders cleanly and tells every result message.
#include "support.h"

#include <gtest/gtest.h>

#include <set>

namespace {

// Whether program is on PATH.
bool installed(const std::string &program) {
  return runProgram("/bin/sh", {"-c", "command -v \"$0\" >/dev/null", program}, ".").status == 0;
}

// The rendered manual page at path, without formatting, in lines that are never broken.
ProgramRun renderManual(const fs::path &path) {
  return runProgram(
      "man", {"-l", path.string()}, ".",
      {"LC_ALL=C", "MANWIDTH=250", "MANPAGER=cat", "PAGER=cat", "MAN_KEEP_FORMATTING="});
}

TEST(ManualTest, RendersWithoutAWarningAndTellsEveryResult) {
  if (!installed("groff") || !installed("man"))
    GTEST_SKIP() << "groff or man is missing: install groff man-db";
  const ProgramRun lint = runProgram("groff", {"-man", "-ww", "-z", MAN_SOURCE}, ".", {"LC_ALL=C"});
  EXPECT_EQ(lint.status, 0);
  EXPECT_EQ(lint.err, "") << "groff warns";

  const ProgramRun manual = renderManual(MAN_SOURCE);
  ASSERT_EQ(manual.status, 0) << manual.err;
  for (const char *section : {"\nNAME\n", "\nSYNOPSIS\n", "\nDESCRIPTION\n", "\nOUTPUT\n",
                              "\nFILES\n", "\nEXIT STATUS\n", "\nEXAMPLES\n", "\nDIAGNOSTICS\n"})
    EXPECT_NE(manual.out.find(section), std::string::npos) << "no section" << section;
  // The version in its footer is the build's, PROJECT_VERSION.
  EXPECT_NE(manual.out.find("\ndurk " DURK_VERSION " "), std::string::npos) << manual.out;
  // Every message the program prints, as DIAGNOSTICS lists it; NAME stands for the argument.
  for (const char *text :
       {"'durk-NAME' successfully created ...",
        "***WARNING: Start address is the original game address",
        "(seems no intro is included in this ROM!)", "***ERROR: Zeroised start address of ROM",
        "***ERROR: Can't open inputfile (NAME)", "***ERROR: Inputfile is too large (NAME)",
        "***ERROR: Intro start address is not in valid range",
        "***ERROR: Can't calculate intro length",
        "***ERROR: Can't use an invalid file handle (input)",
        "***ERROR: Can't use an invalid file handle (output)",
        "***ERROR: Can't create output file (durk-NAME)",
        "***ERROR: Can't allocate memory for the intro (N bytes)",
        "***ERROR: Can't write output file (durk-NAME)",
        "***WARNING: Anything unexpected happened (code: 38)...",
        "durk: can't write the report: No space left on device"})
    EXPECT_NE(manual.out.find(text), std::string::npos) << "not in DIAGNOSTICS: " << text;
}

std::set<std::string> filesBelow(const fs::path &root) {
  std::set<std::string> files;
  for (const auto &entry : fs::recursive_directory_iterator(root))
    if (!entry.is_directory())
      files.insert(fs::relative(entry.path(), root).string());
  return files;
}

TEST(InstallTest, PutsProgramManualAndDocumentsUnderThePrefix) {
  TempDir prefix;
  const ProgramRun install = runProgram(
      CMAKE_COMMAND, {"--install", BUILD_DIR, "--prefix", (prefix / "usr").string()}, ".");
  ASSERT_EQ(install.status, 0) << install.out << install.err;
  EXPECT_EQ(
      filesBelow(prefix / "usr"),
      (std::set<std::string>{"bin/durk", "share/doc/durk/README.md", "share/doc/durk/copyright",
                             "share/doc/durk/changelog.gz", "share/man/man1/durk.1.gz"}));
  EXPECT_EQ(readFile(prefix / "usr/share/doc/durk/README.md"),
            readFile(fs::path(SAMPLE_DIR) / "../README.md"));

  // The installed program does what the built one does.
  TempDir work;
  fs::copy_file(fs::path(SAMPLE_DIR) / "game.gba", work / "game.gba");
  const ProgramRun built = runDurk({"game.gba"}, work.path);
  const Bytes builtImage = readFile(work / "durk-game.gba");
  fs::remove(work / "durk-game.gba");
  const ProgramRun run = runProgram((prefix / "usr/bin/durk").string(), {"game.gba"}, work.path);
  expectClean(run);
  EXPECT_EQ(run.out, built.out);
  EXPECT_EQ(readFile(work / "durk-game.gba"), builtImage);

  if (!installed("man"))
    GTEST_SKIP() << "man is missing: install man-db to check the installed manual page";
  const ProgramRun manual = renderManual(prefix / "usr/share/man/man1/durk.1.gz");
  EXPECT_EQ(manual.status, 0) << manual.err;
  EXPECT_EQ(manual.out, renderManual(MAN_SOURCE).out);
}

} // namespace
