// What DURK prints: the banner, the usage text, the analysis report and the result messages.
#pragma once

#include <cstdint>

struct IntroExtractor;

void printBanner();
void printUsage();
void printCheckingLine(const char *path);
void printReport(const IntroExtractor &extractor);
// The message for an extraction's result code, then an empty line.
void printResult(int32_t result, const char *path, const IntroExtractor &extractor);
// All of one file: its checking line, the analysis and its report, the extraction and its
// message, through the one record, which is emptied first. Returns the extraction's result code.
int32_t checkFile(IntroExtractor &extractor, const char *path);
// Closes standard output at the end of the run and returns the exit status: status when all
// that was printed has been written, else 1, with one line on standard error that says why.
int finishReport(int status);
// The kind of one printed line: "ok" for the line that names a written image, "warn" for a
// warning and the line that goes on with it, "err" for an error, "" for any other.
const char *lineKind(const char *line);
