// Warnings about a header that will surprise its author: the file is still
// written, each hint goes to standard error.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "archivecheck.h"

// The option bits by name (sfxmake --option NAME, and --show).
struct OptionName {
    const char *name;
    uint16_t bit;
};
extern const OptionName kOptionNames[];
extern const size_t kOptionNameCount;

struct HeaderTexts {
    std::string caption, defaultDir, commandLine, regFailDir, startMessage;
    uint16_t options = 0;
};

// The hints for a header over the archive's entries, one line each:
//   - a %NAME% in a text without expand-env (it stays as written);
//   - a command starting with "><" whose program names no entry;
//   - auto-start with no destination the user sees before it starts;
//   - entries the stub cannot extract (by name).
std::vector<std::string> HeaderHints(const HeaderTexts &h, const ArchiveReport &archive);

// Why the stub cannot extract an entry ("method 14 (LZMA)", ...).
std::string WhyNotExtractable(const ArchiveEntry &e);
