// sfxmake --show FILE: what a self-extractor holds, read as the stub reads it.
#pragma once

#include <stdio.h>

#include <string>

// Prints the stub's version and language, the header's texts and numbers,
// the archive's entries and methods and whether the file is signed. Returns
// 0, or 2 with a message on stderr when the file is no readable
// self-extractor.
int ShowSelfExtractor(const std::string &path, const std::string &data, FILE *out);
