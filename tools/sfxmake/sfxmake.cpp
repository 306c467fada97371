// sfxmake: joins a stub, a self-extractor header and a ZIP archive into one
// self-extractor:  STUB bytes | header records | ZIP bytes (unchanged).
//
// The header (little-endian, packed):
//   record 1  "QJ" 00 01, RecordSize u16, Options u16, OverwriteMode u8,
//             five u8 string lengths, StartMessageStyle u32, then the strings
//             Caption, DefaultDir, CommandLine, RegFailDir, StartMessage
//   record 2  "QJ" 0A 01, 4 reserved zero bytes
//   record 3  (spanned only) "QJ" 14 01, VolumeBaseLength u32,
//             VolumeExtLength u32, base name, extension, 12 reserved zero bytes
//
// With --res FILE --lang XX the stub is taken from a compiled resource file
// that stubpack made (sfxres\KORVASFX<Lang>.res or korvasfx_all.res), after
// a check against the size and version resources packed beside it.
//
// Texts are read as the user's text (UTF-8, or the locale's encoding) and
// written in the stub's code page: the one of the --lang build, or the one
// the stub's version block names (--codepage N overrides); a character the
// code page lacks is refused. --raw-bytes writes the bytes as given. An
// empty string is stored as absent.
//
// Before OUT is written, the finished file is read with the stub's own
// reader (archivecheck.h): what the stub would refuse is refused here (exit
// 2), entries it cannot extract and header texts that will surprise are
// named on stderr. --force writes a file the stub would refuse (for tests of
// damaged archives).
//
// A stub signed on its own (Authenticode: a certificate table at the end of
// the file, recorded in the PE security directory) is written without its
// signature: the table must stay at the end of a signed file and its
// signature covers only the stub, so it could not stay valid, and the stub
// finds its header right behind its image. sfxmake clears the security
// directory, drops the table and the zero bytes that padded the stub to it,
// computes the checksum again (giving back the stub's bytes from before it
// was signed) and says so; sign OUT as a whole afterwards. A security
// directory that does not describe a table at the end of the stub
// is refused.
// Every argument and input file is checked before OUT is touched; on any
// error nothing is left behind and the exit code is 2.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "archivecheck.h"
#include "codepage.h"
#include "hints.h"
#include "show.h"
#include "stubres.h"

namespace {

const int kExitUsage = 2;
const size_t kMaxHeaderString = 255;   // u8 length fields
const size_t kMaxVolumeString = 4096;  // u32 length fields; bounded for sanity

const uint16_t kSpanned = 0x0400;

enum class VolumeRecord { Auto, Always, Never };

struct Settings {
    std::string caption, defaultDir, commandLine, regFailDir, startMessage;
    std::string volumeBase, volumeExt;
    bool volumeGiven = false;
    uint16_t options = 0;
    uint8_t overwriteMode = 0;
    uint32_t messageStyle = 0;
    bool recordSizeGiven = false;
    uint16_t recordSize = 0;
    VolumeRecord volumeRecord = VolumeRecord::Auto;
    std::string stub, zip, out;
    std::string res, lang;  // --res/--lang: the stub from a resource file
    bool force = false, rawBytes = false;
    unsigned codePage = 0;  // --codepage; 0: from the stub
};

const char kUsage[] =
    "usage: sfxmake [options] STUB ZIP OUT\n"
    "       sfxmake [options] --res FILE --lang XX ZIP OUT\n"
    "       sfxmake --show FILE\n"
    "Writes OUT = STUB's bytes, the self-extractor header, ZIP's bytes.\n"
    "\n"
    "the stub from a compiled resource file (made by stubpack):\n"
    "  --res FILE             KORVASFX<Lang>.res or korvasfx_all.res\n"
    "  --lang XX              the language indicator of the stub to take\n"
    "\n"
    "header texts (UTF-8 or the locale's text, written in the stub's code page;\n"
    "at most 255 bytes each there; empty = absent):\n"
    "  --caption TEXT         dialog caption\n"
    "  --dir TEXT             default destination folder specification\n"
    "  --command TEXT         command run after extraction\n"
    "  --regfail TEXT         folder used when the registry lookup fails\n"
    "  --message TEXT         start-up message\n"
    "header numbers (decimal or 0x hex):\n"
    "  --message-style N      MessageBoxA style of the start-up message (u32)\n"
    "  --overwrite N          initial overwrite mode, 0..255\n"
    "                         (0 overwrite, 1 don't overwrite, 2 confirm)\n"
    "  --option NAME          set one option bit; repeatable. NAME is one of\n"
    "                         offer-run user-selects-files hide-overwrite-choice\n"
    "                         auto-start no-done-message expand-env\n"
    "                         files-hidden-at-start no-files-button\n"
    "                         auto-start-as-setup cancel-while-extracting spanned\n"
    "  --options N            raw option word OR-ed in (any of the 16 bits)\n"
    "spanned archives:\n"
    "  --volume-base NAME     volume file name without number and extension\n"
    "  --volume-ext EXT       volume extension without the dot\n"
    "                         (either one implies --option spanned)\n"
    "texts and checks:\n"
    "  --codepage N           the stub's code page (default: from --lang, or the\n"
    "                         stub's version block)\n"
    "  --raw-bytes            write the texts as the bytes given, unconverted\n"
    "  --force                write even an archive the stub would refuse\n"
    "  --show FILE            print what a self-extractor holds\n"
    "for damaged-header tests:\n"
    "  --record-size N        store N as RecordSize instead of the real size\n"
    "  --volume-record WHEN   auto (with the spanned bit), always, never\n"
    "  --help                 this text\n";

struct UsageError {
    std::string message;
};

[[noreturn]] void Fail(const std::string &message) { throw UsageError{message}; }

bool ParseNumber(const std::string &text, uint64_t limit, uint64_t *value) {
    if (text.empty()) return false;
    const char *s = text.c_str();
    int base = 10;
    if (text.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s += 2;
    }
    uint64_t v = 0;
    for (; *s; ++s) {
        int digit;
        if (*s >= '0' && *s <= '9') digit = *s - '0';
        else if (base == 16 && *s >= 'a' && *s <= 'f') digit = *s - 'a' + 10;
        else if (base == 16 && *s >= 'A' && *s <= 'F') digit = *s - 'A' + 10;
        else return false;
        v = v * base + digit;
        if (v > limit) return false;
    }
    *value = v;
    return true;
}

uint64_t Number(const std::string &option, const std::string &text, uint64_t limit) {
    uint64_t v;
    if (!ParseNumber(text, limit, &v))
        Fail(option + ": '" + text + "' is not a number in 0.." + std::to_string(limit));
    return v;
}

// Accepts "offer-run", "OFFER_RUN" and "OPT_OFFER_RUN".
uint16_t OptionBit(const std::string &text) {
    std::string name;
    for (char c : text) name += (c == '_') ? '-' : (char)((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c);
    if (name.compare(0, 4, "opt-") == 0) name.erase(0, 4);
    for (size_t i = 0; i < kOptionNameCount; ++i)
        if (name == kOptionNames[i].name) return kOptionNames[i].bit;
    Fail("--option: unknown option name '" + text + "'");
}

void CheckString(const char *option, const std::string &s, size_t limit) {
    if (s.size() > limit)
        Fail(std::string(option) + ": " + std::to_string(s.size()) + " bytes, at most " +
             std::to_string(limit) + " allowed");
}

Settings ParseArguments(int argc, char **argv) {
    Settings st;
    std::vector<std::string> positional;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (optionsEnded || arg.size() < 2 || arg[0] != '-' ) {
            positional.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        if (arg == "--help" || arg == "-h") {
            fputs(kUsage, stdout);
            exit(0);
        }
        std::string value;
        size_t eq = arg.find('=');
        bool inlineValue = arg.compare(0, 2, "--") == 0 && eq != std::string::npos;
        std::string name = inlineValue ? arg.substr(0, eq) : arg;
        auto next = [&]() -> std::string {
            if (inlineValue) return arg.substr(eq + 1);
            if (i + 1 >= argc) Fail(name + ": missing argument");
            return argv[++i];
        };
        if (name == "--caption") st.caption = next();
        else if (name == "--dir") st.defaultDir = next();
        else if (name == "--command") st.commandLine = next();
        else if (name == "--regfail") st.regFailDir = next();
        else if (name == "--message") st.startMessage = next();
        else if (name == "--message-style") st.messageStyle = (uint32_t)Number(name, next(), 0xFFFFFFFFu);
        else if (name == "--overwrite") st.overwriteMode = (uint8_t)Number(name, next(), 255);
        else if (name == "--option") st.options |= OptionBit(next());
        else if (name == "--options") st.options |= (uint16_t)Number(name, next(), 0xFFFF);
        else if (name == "--res") st.res = next();
        else if (name == "--force") st.force = true;
        else if (name == "--raw-bytes") st.rawBytes = true;
        else if (name == "--codepage") st.codePage = (unsigned)Number(name, next(), 65535);
        else if (name == "--lang") st.lang = next();
        else if (name == "--volume-base") { st.volumeBase = next(); st.volumeGiven = true; }
        else if (name == "--volume-ext") { st.volumeExt = next(); st.volumeGiven = true; }
        else if (name == "--record-size") {
            st.recordSize = (uint16_t)Number(name, next(), 0xFFFF);
            st.recordSizeGiven = true;
        } else if (name == "--volume-record") {
            std::string v = next();
            if (v == "auto") st.volumeRecord = VolumeRecord::Auto;
            else if (v == "always") st.volumeRecord = VolumeRecord::Always;
            else if (v == "never") st.volumeRecord = VolumeRecord::Never;
            else Fail("--volume-record: '" + v + "' is not auto, always or never");
        } else {
            Fail("unknown option '" + arg + "'");
        }
    }
    bool fromRes = !st.res.empty();
    if (fromRes != !st.lang.empty()) Fail("--res and --lang go together");
    size_t files = fromRes ? 2 : 3;
    if (positional.size() != files)
        Fail(std::string(fromRes ? "with --res expected ZIP OUT" : "expected STUB ZIP OUT") +
             ", got " + std::to_string(positional.size()) + " file argument(s)");
    if (!fromRes) st.stub = positional[0];
    st.zip = positional[files - 2];
    st.out = positional[files - 1];
    if (st.volumeGiven) st.options |= kSpanned;
    if (!st.lang.empty() && !st.rawBytes && st.codePage == 0) {
        uint16_t language;
        if (!LanguageOfIndicator(st.lang, &st.codePage, &language))
            Fail("--lang: '" + st.lang + "' is not the indicator of a language build");
    }
    return st;
}

struct TextField {
    const char *option;
    std::string Settings::*text;
    size_t limit;
};
const TextField kTextFields[] = {
    {"--caption", &Settings::caption, kMaxHeaderString},
    {"--dir", &Settings::defaultDir, kMaxHeaderString},
    {"--command", &Settings::commandLine, kMaxHeaderString},
    {"--regfail", &Settings::regFailDir, kMaxHeaderString},
    {"--message", &Settings::startMessage, kMaxHeaderString},
    {"--volume-base", &Settings::volumeBase, kMaxVolumeString},
    {"--volume-ext", &Settings::volumeExt, kMaxVolumeString},
};

bool IsAscii(const std::string &s) {
    for (char c : s)
        if ((unsigned char)c >= 0x80) return false;
    return true;
}

// The code page the stub reads its texts in: given, or its version block's.
unsigned StubCodePage(const std::string &stub) {
    std::string version, error;
    bool present;
    Translation translation;
    if (FileVersionOf(stub, &version, &present, &error, &translation)) return translation.codePage;
    return 0;
}

// Every text in the stub's code page (unless --raw-bytes), within its limit.
void ConvertTexts(Settings *st, const std::string &stub) {
    unsigned codePage = st->codePage ? st->codePage : StubCodePage(stub);
    for (const TextField &f : kTextFields) {
        std::string &text = st->*f.text;
        if (!st->rawBytes && !IsAscii(text)) {
            if (codePage == 0)
                Fail(std::string(f.option) + ": the stub names no code page for its texts; " +
                     "give --codepage N (1252, 1250, 949, ...) or --raw-bytes");
            std::string bytes, error;
            if (!ToCodePage(text, codePage, &bytes, &error)) Fail(std::string(f.option) + ": " + error);
            text = bytes;
        }
        CheckString(f.option, text, f.limit);
    }
}

void PutU8(std::string &b, uint32_t v) { b += (char)(v & 0xFF); }
void PutU16(std::string &b, uint32_t v) { PutU8(b, v); PutU8(b, v >> 8); }
void PutU32(std::string &b, uint32_t v) { PutU16(b, v); PutU16(b, v >> 16); }

std::string BuildHeader(const Settings &st) {
    const std::string *strings[5] = {&st.caption, &st.defaultDir, &st.commandLine,
                                     &st.regFailDir, &st.startMessage};
    uint32_t recordSize = 18;
    for (const std::string *s : strings) recordSize += (uint32_t)s->size();
    std::string h;
    h += "QJ";
    PutU8(h, 0x00);
    PutU8(h, 0x01);
    PutU16(h, st.recordSizeGiven ? st.recordSize : recordSize);
    PutU16(h, st.options);
    PutU8(h, st.overwriteMode);
    for (const std::string *s : strings) PutU8(h, (uint32_t)s->size());
    PutU32(h, st.messageStyle);
    for (const std::string *s : strings) h += *s;

    h += "QJ";
    PutU8(h, 0x0A);
    PutU8(h, 0x01);
    PutU32(h, 0);

    bool withVolume = st.volumeRecord == VolumeRecord::Always ||
                      (st.volumeRecord == VolumeRecord::Auto && (st.options & kSpanned));
    if (withVolume) {
        h += "QJ";
        PutU8(h, 0x14);
        PutU8(h, 0x01);
        PutU32(h, (uint32_t)st.volumeBase.size());
        PutU32(h, (uint32_t)st.volumeExt.size());
        h += st.volumeBase;
        h += st.volumeExt;
        h.append(12, '\0');
    }
    return h;
}

std::string ReadWhole(const std::string &path, const char *what) {
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) Fail(std::string("cannot open ") + what + " '" + path + "': " + strerror(errno));
    std::string data;
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) data.append(buffer, n);
    bool bad = ferror(f) != 0;
    int err = errno;
    fclose(f);
    if (bad) Fail(std::string("cannot read ") + what + " '" + path + "': " + strerror(err));
    return data;
}

uint32_t Get32(const std::string &b, size_t at) {
    return (uint32_t)(uint8_t)b[at] | (uint32_t)(uint8_t)b[at + 1] << 8 |
           (uint32_t)(uint8_t)b[at + 2] << 16 | (uint32_t)(uint8_t)b[at + 3] << 24;
}
uint16_t Get16(const std::string &b, size_t at) {
    return (uint16_t)((uint8_t)b[at] | (uint8_t)b[at + 1] << 8);
}
void Set32(std::string &b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = (char)(v >> (8 * i));
}

// Where the PE headers of a stub keep what signing changes. Any other stub
// (not a PE file, no security directory) has found == false.
struct PeFields {
    bool found = false;
    size_t checksum = 0, security = 0;  // offsets of the fields
    uint32_t imageEnd = 0;              // end of the last section's raw data
};

PeFields FindPeFields(const std::string &stub) {
    PeFields f;
    if (stub.size() < 0x40 || stub.compare(0, 2, "MZ") != 0) return f;
    size_t pe = Get32(stub, 0x3C);
    if (pe > stub.size() || stub.size() - pe < 24 + 2 || stub.compare(pe, 4, std::string("PE\0\0", 4)) != 0)
        return f;
    size_t optional = pe + 24;
    uint16_t magic = Get16(stub, optional);
    size_t directories = magic == 0x10B ? 96 : magic == 0x20B ? 112 : 0;
    if (directories == 0 || stub.size() < optional + directories + 5 * 8) return f;
    if (Get32(stub, optional + directories - 4) <= 4) return f;  // NumberOfRvaAndSizes
    uint16_t sections = Get16(stub, pe + 6);
    size_t table = optional + Get16(stub, pe + 20);
    if (stub.size() < table + (size_t)sections * 40) return f;
    for (uint16_t i = 0; i < sections; ++i) {
        uint32_t end = Get32(stub, table + i * 40 + 20) + Get32(stub, table + i * 40 + 16);
        if (end > f.imageEnd) f.imageEnd = end;
    }
    f.found = true;
    f.checksum = optional + 64;
    f.security = optional + directories + 4 * 8;
    return f;
}

// The PE checksum: the 16-bit words of the file (the checksum field taken as
// zero) summed with end-around carry, plus the file's length.
uint32_t PeChecksum(const std::string &b, size_t checksumField) {
    uint32_t sum = 0;
    for (size_t i = 0; i < b.size(); i += 2) {
        uint32_t word = (uint8_t)b[i] | (i + 1 < b.size() ? (uint8_t)b[i + 1] << 8 : 0);
        if (i >= checksumField && i < checksumField + 4) word = 0;
        sum += word;
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    return sum + (uint32_t)b.size();
}

// The stub without a signature of its own (see the top of this file).
std::string UnsignedStub(std::string stub, const std::string &path) {
    PeFields f = FindPeFields(stub);
    if (!f.found) return stub;
    uint32_t table = Get32(stub, f.security), size = Get32(stub, f.security + 4);
    if (table == 0 && size == 0) return stub;
    if (table == 0 || size == 0 || (uint64_t)table + size != stub.size() || table < f.imageEnd)
        Fail("stub '" + path + "': its security directory does not describe a certificate " +
             "table at the end of the file");
    size_t keep = table;
    while (keep > f.imageEnd && table - keep < 7 && stub[keep - 1] == 0) --keep;
    stub.resize(keep);
    Set32(stub, f.security, 0);
    Set32(stub, f.security + 4, 0);
    // As the linker wrote it: the same bytes as the stub before it was signed.
    Set32(stub, f.checksum, PeChecksum(stub, f.checksum));
    fprintf(stderr, "sfxmake: the stub's signature was removed (it cannot stay valid once data is "
                    "appended); sign the finished self-extractor instead\n");
    return stub;
}

// Writes into a temporary file beside OUT and renames it, so OUT is either
// complete or untouched.
void WriteOutput(const std::string &out, const std::string &stub, const std::string &header,
                 const std::string &zip) {
    std::string temp = out + ".sfxmake-tmp";
    FILE *f = fopen(temp.c_str(), "wb");
    if (!f) Fail("cannot create '" + temp + "': " + strerror(errno));
    bool ok = fwrite(stub.data(), 1, stub.size(), f) == stub.size() &&
              fwrite(header.data(), 1, header.size(), f) == header.size() &&
              fwrite(zip.data(), 1, zip.size(), f) == zip.size();
    int err = errno;
    if (fclose(f) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        remove(temp.c_str());
        Fail("cannot write '" + temp + "': " + strerror(err));
    }
#ifdef _WIN32
    remove(out.c_str());  // rename does not replace an existing file here
#else
    // A program: executable for whoever may read it (as the umask allows).
    mode_t mask = umask(0);
    umask(mask);
    chmod(temp.c_str(), 0777 & ~mask);
#endif
    if (rename(temp.c_str(), out.c_str()) != 0) {
        err = errno;
        remove(temp.c_str());
        Fail("cannot create '" + out + "': " + strerror(err));
    }
}

std::string ReadStub(const Settings &st) {
    if (st.res.empty()) return ReadWhole(st.stub, "stub");
    std::string stub, error;
    if (!StubFromResources(ReadWhole(st.res, "resource file"), st.lang, &stub, &error))
        Fail("'" + st.res + "': " + error);
    return stub;
}

void Warn(const std::string &text) { fprintf(stderr, "sfxmake: warning: %s\n", text.c_str()); }

// The archive read as the stub will read it, behind this stub and header.
void CheckArchive(const Settings &st, const std::string &stub, const std::string &header,
                  const std::string &zip) {
    std::string file = stub + header + zip;
    uint32_t zipStart = (uint32_t)(stub.size() + header.size());
    bool spanned = (st.options & kSpanned) != 0;
    ArchiveReport archive = ReadArchiveAsStub(file, zipStart, file.size(), 0, spanned);
    BindArchive(nullptr);
    if (!archive.ok) {
        std::string why = "zip '" + st.zip + "': " + archive.reason +
                          "; the self-extractor would " + archive.consequence;
        if (!st.force) Fail(why + " (--force writes it anyway)");
        Warn(why + "; written as --force asks");
    }
    HeaderTexts texts{st.caption, st.defaultDir, st.commandLine, st.regFailDir, st.startMessage,
                      st.options};
    for (const std::string &hint : HeaderHints(texts, archive)) Warn(hint);
}

int Show(int argc, char **argv) {
    if (argc != 3) Fail("--show takes one file");
    return ShowSelfExtractor(argv[2], ReadWhole(argv[2], "file"), stdout);
}

}  // namespace

int main(int argc, char **argv) {
    try {
        if (argc >= 2 && strcmp(argv[1], "--show") == 0) return Show(argc, argv);
        Settings st = ParseArguments(argc, argv);
        std::string stub = UnsignedStub(ReadStub(st), st.res.empty() ? st.stub : st.res);
        ConvertTexts(&st, stub);
        std::string zip = ReadWhole(st.zip, "zip");
        std::string header = BuildHeader(st);
        CheckArchive(st, stub, header, zip);
        WriteOutput(st.out, stub, header, zip);
    } catch (const UsageError &e) {
        fprintf(stderr, "sfxmake: %s\n", e.message.c_str());
        fprintf(stderr, "Try 'sfxmake --help'.\n");
        return kExitUsage;
    }
    return 0;
}
