// langforge: fills a language's identifier into a resource script template.
//
//   langforge LANGFILE TEMPLATE SCRIPT
//
// LANGFILE is a language text file (SFX<Lang>.TXT); its head, before the
// first "[section]" line, holds the identifier as "LangId=0x" and four hex
// digits. SCRIPT gets TEMPLATE's bytes with the line "##LANG_ID##" replaced
// by the identifier as a resource-script number, "0x0412" say: inside an
// RCDATA Begin/End block a plain number is a 16-bit word, so the compiled
// resource holds the identifier as two little-endian bytes (12 04).
//
// Exit codes: 0 done, 1 a file could not be read or written, or the
// identifier or the placeholder line is missing (SCRIPT is then not
// written), 2 bad usage. Messages go to standard error.
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

const char kPlaceholder[] = "##LANG_ID##";
const char kKey[] = "LangId=";

[[noreturn]] void Fail(int code, const std::string &message) {
    fprintf(stderr, "langforge: %s\n", message.c_str());
    exit(code);
}

std::string ReadWhole(const char *path) {
    FILE *f = fopen(path, "rb");
    if (!f) Fail(1, std::string("cannot open '") + path + "'");
    std::string data;
    char buffer[16384];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) data.append(buffer, n);
    bool bad = ferror(f) != 0;
    fclose(f);
    if (bad) Fail(1, std::string("cannot read '") + path + "'");
    return data;
}

// Splits into lines without their line feed (and a carriage return before
// it); `ends` keeps what ended each line so the rest is copied unchanged.
struct Lines {
    std::string text;
    size_t pos = 0;

    bool Next(std::string *line, std::string *end) {
        if (pos >= text.size()) return false;
        size_t lf = text.find('\n', pos);
        size_t stop = lf == std::string::npos ? text.size() : lf;
        *line = text.substr(pos, stop - pos);
        *end = lf == std::string::npos ? "" : "\n";
        if (!line->empty() && line->back() == '\r') {
            line->pop_back();
            *end = "\r" + *end;
        }
        pos = lf == std::string::npos ? text.size() : lf + 1;
        return true;
    }
};

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The identifier from the file's head: "0x" and exactly four hex digits.
unsigned LanguageId(const char *path) {
    Lines lines{ReadWhole(path)};
    std::string line, end;
    const size_t keyLength = sizeof kKey - 1;
    while (lines.Next(&line, &end) && (line.empty() || line[0] != '[')) {
        if (line.compare(0, keyLength, kKey) != 0) continue;
        std::string value = line.substr(keyLength);
        unsigned id = 0;
        bool good = value.size() == 6 && value[0] == '0' && (value[1] == 'x' || value[1] == 'X');
        for (size_t i = 2; good && i < value.size(); ++i) {
            int d = HexDigit(value[i]);
            good = d >= 0;
            id = id * 16 + (unsigned)d;
        }
        if (!good) Fail(1, std::string(path) + ": " + kKey + value + " is not 0x and four hex digits");
        return id;
    }
    Fail(1, std::string(path) + ": no " + kKey + " line before the first section");
}

std::string FillTemplate(const char *path, unsigned id) {
    char number[8];
    snprintf(number, sizeof number, "0x%04X", id);
    Lines lines{ReadWhole(path)};
    std::string out, line, end;
    bool filled = false;
    while (lines.Next(&line, &end)) {
        if (line == kPlaceholder) {
            out += number;
            filled = true;
        } else {
            out += line;
        }
        out += end;
    }
    if (!filled) Fail(1, std::string(path) + ": no line " + kPlaceholder);
    return out;
}

void WriteWhole(const char *path, const std::string &data) {
    FILE *f = fopen(path, "wb");
    if (!f) Fail(1, std::string("cannot create '") + path + "'");
    bool ok = fwrite(data.data(), 1, data.size(), f) == data.size();
    if (fclose(f) != 0) ok = false;
    if (!ok) {
        remove(path);
        Fail(1, std::string("cannot write '") + path + "'");
    }
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 4) {
        fputs("usage: langforge LANGFILE TEMPLATE SCRIPT\n", stderr);
        return 2;
    }
    unsigned id = LanguageId(argv[1]);
    WriteWhole(argv[3], FillTemplate(argv[2], id));
    return 0;
}
