/*
 * Compares a header's texts and option bits with the entries read from the archive and returns a
 * sentence for each likely surprise; it changes nothing and stops nothing. HeaderHints makes four
 * independent passes, over variables, the command, auto-start and the entries, and the hints come
 * out in that order. Names are compared through Folded, so letter case and the kind of slash do
 * not matter. The option table is shared with the command-line parser.
 */
#include "hints.h"

// Names are in lower case with hyphens, the form OptionBit gives its input before comparing:
// "OPT_OFFER_RUN" becomes "offer-run".
const OptionName kOptionNames[] = {
    {"offer-run", 0x0001},
    {"user-selects-files", 0x0002},
    {"hide-overwrite-choice", 0x0004},
    {"auto-start", 0x0008},
    {"no-done-message", 0x0010},
    {"expand-env", 0x0020},
    {"files-hidden-at-start", 0x0040},
    {"no-files-button", 0x0080},
    {"auto-start-as-setup", 0x0100},
    {"cancel-while-extracting", 0x0200},
    {"spanned", 0x0400},
};
// Counted here because other files see the array without its size.
const size_t kOptionNameCount = sizeof kOptionNames / sizeof kOptionNames[0];

namespace {

// The first two are bits of the header's options; the last is a bit of an entry's flags, though
// files-hidden-at-start has the same value.
const uint16_t kAutoStart = 0x0008, kExpandEnv = 0x0020, kStrongEncryption = 0x0040;

// The first %NAME% of a text (NAME without blanks), or "".
std::string Variable(const std::string &text) {
    // A closing "%" may open the next candidate: in "100% of %TEMP%" the piece " of " has blanks,
    // so the search resumes at the second "%" and finds %TEMP%.
    for (size_t open = text.find('%'); open != std::string::npos; open = text.find('%', open + 1)) {
        size_t close = text.find('%', open + 1);
        if (close == std::string::npos) return "";
        std::string name = text.substr(open + 1, close - open - 1);
        if (!name.empty() && name.find(' ') == std::string::npos) return "%" + name + "%";
    }
    return "";
}

std::string Folded(std::string s) {
    for (char &c : s) {
        if (c == '/') c = '\\';
        if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
    }
    return s;
}

// Whether `program` (below the extraction folder) is an entry, or a folder
// that holds entries.
bool NamesEntry(const std::string &program, const ArchiveReport &archive) {
    std::string wanted = Folded(program);
    // The trailing backslash makes "setup" match "setup\a.exe" but not "setup2\a.exe". An empty
    // program would match every entry, so the caller rules it out.
    std::string folder = wanted.empty() || wanted.back() == '\\' ? wanted : wanted + "\\";
    for (const ArchiveEntry &e : archive.entries) {
        std::string name = Folded(e.name);
        if (name == wanted || name.compare(0, folder.size(), folder) == 0) return true;
    }
    return false;
}

bool SameAsciiCase(const std::string &a, const char *b) { return Folded(a) == Folded(b); }

}  // namespace

std::string WhyNotExtractable(const ArchiveEntry &e) {
    // Tested first, since the method alone would not explain the refusal.
    if (e.flags & kStrongEncryption) return "strong encryption";
    struct Name {
        uint16_t method;
        const char *name;
    };
    static const Name kNames[] = {{1, "Shrink"}, {6, "Implode"}, {9, "Deflate64"}, {12, "bzip2"},
                                  {14, "LZMA"}, {93, "Zstandard"}, {95, "xz"}, {98, "PPMd"},
                                  {99, "AES encryption"}};
    for (const Name &n : kNames)
        if (n.method == e.method) return "method " + std::to_string(e.method) + " (" + n.name + ")";
    return "method " + std::to_string(e.method);
}

std::vector<std::string> HeaderHints(const HeaderTexts &h, const ArchiveReport &archive) {
    std::vector<std::string> hints;
    if (!(h.options & kExpandEnv)) {
        const std::pair<const char *, const std::string *> texts[] = {
            {"--caption", &h.caption}, {"--dir", &h.defaultDir}, {"--command", &h.commandLine},
            {"--regfail", &h.regFailDir}, {"--message", &h.startMessage}};
        for (const auto &t : texts) {
            std::string v = Variable(*t.second);
            if (!v.empty())
                hints.push_back(std::string(t.first) + " holds " + v +
                                ", which stays as written without --option expand-env");
        }
    }
    const std::string &command = h.commandLine;
    if (command.compare(0, 2, "><") == 0) {
        // In "><setup.exe |x" the bar is at 12, so ten characters are taken and the blank is
        // trimmed below. Without a bar the count is huge and substr stops at the end.
        std::string program = command.substr(2, command.find('|') - 2);
        while (!program.empty() && program.back() == ' ') program.pop_back();
        if (!program.empty() && !NamesEntry(program, archive))
            hints.push_back("--command runs '" + program +
                            "' from the extraction folder, but the archive holds no such entry");
    }
    if (h.options & kAutoStart) {
        if (h.defaultDir.empty())
            hints.push_back("auto-start without --dir extracts at once into the current folder of "
                            "whoever starts the file, which the user does not see first");
        else if (SameAsciiCase(h.defaultDir, "<VOLATILE>") && command.empty())
            hints.push_back("auto-start into <VOLATILE> without --command leaves the files in a new "
                            "temporary folder that nothing opens or names to the user");
    }
    for (const ArchiveEntry &e : archive.entries)
        if (!e.extractable)
            hints.push_back("entry '" + e.name + "' uses " + WhyNotExtractable(e) +
                            ", which the stub cannot extract");
    return hints;
}
