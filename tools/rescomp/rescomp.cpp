// rescomp: a resource compiler for the scripts that stubpack and langforge
// write, producing a real 32-bit compiled resource file (.RES).
//
//   rescomp SCRIPT
//
// writes the compiled resources into the current folder under SCRIPT's stem
// with the extension RES (xxx.rc -> xxx.RES), replacing an older file.
//
// The script holds RCDATA resources only, in the two forms
//   NAME RCDATA "file"            the file's bytes; the name inside the
//                                 quotes is taken as written, relative to
//                                 the current folder
//   NAME RCDATA                   the items' bytes, one after another:
//   Begin                           "text"  its bytes, without a closing
//   "text", 0x0412, 7L                      zero (escapes \n \r \t \a \b \f
//   End                                     \v \\ \" \0..\377 octal, \xHH;
//                                           "" is one quote)
//                                   N       a 16-bit word, N L a 32-bit
//                                           word (decimal or 0x hex,
//                                           little-endian)
// Keywords are read in any case; Begin/End may be written { }. // and
// /* */ comments are skipped. NAME is ASCII and stored in upper case, as
// resource compilers do; a NAME of digits only is a numeric id. Every
// resource gets the memory flags MOVEABLE|PURE (0x0030) and the neutral
// language (0).
//
// Exit codes: 0 done; 1 a script error (a message with the line number) or a
// file that cannot be read or written, and then no RES file is left; 2 bad
// usage. Messages go to standard error.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const uint16_t kTypeRcData = 10;
const uint16_t kMoveablePure = 0x0030;
const uint16_t kNeutralLanguage = 0;

struct Resource {
    std::string name;      // upper case; empty when id is used
    uint16_t id = 0;
    std::string data;
    int line = 0;
};

std::string g_script;

[[noreturn]] void Fail(const std::string &message) {
    fprintf(stderr, "rescomp: %s\n", message.c_str());
    exit(1);
}

[[noreturn]] void FailAt(int line, const std::string &message) {
    Fail(g_script + "(" + std::to_string(line) + "): " + message);
}

bool ReadWhole(const std::string &path, std::string *data) {
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) return false;
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) data->append(buffer, n);
    bool bad = ferror(f) != 0;
    fclose(f);
    return !bad;
}

// ---- tokens -----------------------------------------------------------------

enum class Kind { Word, String, Comma, Open, Close, End };

struct Token {
    Kind kind;
    std::string text;  // a word, or a string's raw bytes between the quotes
    int line;
};

struct Lexer {
    std::string src;
    size_t pos = 0;
    int line = 1;

    void SkipBlanksAndComments() {
        while (pos < src.size()) {
            char c = src[pos];
            if (c == '\n') {
                ++line;
                ++pos;
            } else if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
                ++pos;
            } else if (src.compare(pos, 2, "//") == 0) {
                while (pos < src.size() && src[pos] != '\n') ++pos;
            } else if (src.compare(pos, 2, "/*") == 0) {
                int start = line;
                size_t close = src.find("*/", pos + 2);
                if (close == std::string::npos) FailAt(start, "comment without */");
                for (size_t i = pos; i < close; ++i) line += src[i] == '\n';
                pos = close + 2;
            } else {
                return;
            }
        }
    }

    // A string runs to the next quote that is neither doubled nor escaped.
    Token QuotedString() {
        int start = line;
        size_t i = ++pos;
        for (; i < src.size(); ++i) {
            char c = src[i];
            if (c == '\n') FailAt(start, "string without its closing quote");
            if (c == '\\' && i + 1 < src.size() && src[i + 1] != '\n') {
                ++i;
            } else if (c == '"') {
                if (i + 1 < src.size() && src[i + 1] == '"') {
                    ++i;
                } else {
                    break;
                }
            }
        }
        if (i >= src.size()) FailAt(start, "string without its closing quote");
        Token t{Kind::String, src.substr(pos, i - pos), start};
        pos = i + 1;
        return t;
    }

    int lastLine = 1;  // the end of the script is reported at the last token's line

    Token Next() {
        Token t = Scan();
        lastLine = t.line;
        return t;
    }

    Token Scan() {
        SkipBlanksAndComments();
        if (pos >= src.size()) return {Kind::End, "the end of the script", lastLine};
        char c = src[pos];
        if (c == '"') return QuotedString();
        if (c == ',' || c == '{' || c == '}') {
            ++pos;
            Kind k = c == ',' ? Kind::Comma : c == '{' ? Kind::Open : Kind::Close;
            return {k, std::string(1, c), line};
        }
        size_t start = pos;
        while (pos < src.size() && !strchr(" \t\r\n\f\v\",{}", src[pos])) ++pos;
        return {Kind::Word, src.substr(start, pos - start), line};
    }
};

bool SameWord(const std::string &word, const char *keyword) {
    size_t n = strlen(keyword);
    if (word.size() != n) return false;
    for (size_t i = 0; i < n; ++i) {
        char c = word[i];
        if (c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');
        if (c != keyword[i]) return false;
    }
    return true;
}

// ---- items of a Begin/End block -------------------------------------------

int DigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 99;
}

char SimpleEscape(char e) {
    switch (e) {
        case 'n': return '\n';
        case 'r': return '\r';
        case 't': return '\t';
        case 'a': return '\a';
        case 'b': return '\b';
        case 'f': return '\f';
        case 'v': return '\v';
        case '\\': return '\\';
        case '"': return '"';
        case '\'': return '\'';
        default: return 0;
    }
}

// Decodes a string item's escapes; an unknown escape keeps its backslash.
std::string StringBytes(const Token &t) {
    const std::string &s = t.text;
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c == '"') {  // the second quote of a doubled pair
            out += '"';
            ++i;
            continue;
        }
        if (c != '\\' || i + 1 >= s.size()) {
            out += c;
            continue;
        }
        char e = s[++i];
        char simple = SimpleEscape(e);
        if (simple) {
            out += simple;
        } else if (e >= '0' && e <= '7') {
            unsigned v = 0;
            for (int k = 0; k < 3 && i < s.size() && s[i] >= '0' && s[i] <= '7'; ++k, ++i)
                v = v * 8 + (unsigned)(s[i] - '0');
            --i;
            if (v > 255) FailAt(t.line, "octal escape above \\377");
            out += (char)v;
        } else if (e == 'x' && i + 1 < s.size() && DigitValue(s[i + 1]) < 16) {
            unsigned v = 0;
            for (int k = 0; k < 2 && i + 1 < s.size() && DigitValue(s[i + 1]) < 16; ++k)
                v = v * 16 + (unsigned)DigitValue(s[++i]);
            out += (char)v;
        } else {
            out += '\\';
            out += e;
        }
    }
    return out;
}

// A number: optional minus, decimal or 0x hex, optional L for 32 bits.
std::string NumberBytes(const Token &t) {
    std::string s = t.text;
    bool wide = !s.empty() && (s.back() == 'L' || s.back() == 'l');
    if (wide) s.pop_back();
    bool negative = !s.empty() && s[0] == '-';
    if (negative) s.erase(0, 1);
    int base = 10;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s.erase(0, 2);
    }
    if (s.empty()) FailAt(t.line, "'" + t.text + "' is neither a number nor a string");
    uint64_t v = 0;
    for (char c : s) {
        int d = DigitValue(c);
        if (d >= base) FailAt(t.line, "'" + t.text + "' is neither a number nor a string");
        v = v * base + d;
        if (v > 0xFFFFFFFFull) FailAt(t.line, "'" + t.text + "' does not fit in 32 bits");
    }
    uint64_t limit = wide ? 0xFFFFFFFFull : 0xFFFFull;
    if (v > (negative ? (limit + 1) / 2 : limit))
        FailAt(t.line, "'" + t.text + "' does not fit in " + (wide ? "32" : "16 (add L for 32)") +
                           " bits");
    uint32_t value = negative ? (uint32_t)(0 - v) : (uint32_t)v;
    std::string out;
    for (int i = 0; i < (wide ? 4 : 2); ++i) out += (char)(value >> (8 * i));
    return out;
}

bool IsBlockStart(const Token &t) { return t.kind == Kind::Open || (t.kind == Kind::Word && SameWord(t.text, "BEGIN")); }
bool IsBlockEnd(const Token &t) { return t.kind == Kind::Close || (t.kind == Kind::Word && SameWord(t.text, "END")); }

std::string BlockBytes(Lexer &lex, int startLine) {
    std::string data;
    for (;;) {
        Token t = lex.Next();
        if (IsBlockEnd(t)) return data;
        if (t.kind == Kind::End) FailAt(startLine, "Begin without End");
        if (t.kind == Kind::Comma) continue;
        if (t.kind == Kind::String) data += StringBytes(t);
        else if (t.kind == Kind::Word) data += NumberBytes(t);
        else FailAt(t.line, "unexpected '" + t.text + "' in a Begin/End block");
    }
}

// ---- statements ------------------------------------------------------------

void TakeName(const Token &t, Resource *r) {
    if (t.kind != Kind::Word) FailAt(t.line, "expected a resource name, found '" + t.text + "'");
    if (t.text[0] == '#') FailAt(t.line, "preprocessor lines are not supported");
    bool digits = true;
    for (unsigned char c : t.text) {
        if (c < 0x21 || c > 0x7E) FailAt(t.line, "a resource name of ASCII characters expected");
        digits = digits && c >= '0' && c <= '9';
    }
    if (digits) {
        unsigned long v = strtoul(t.text.c_str(), nullptr, 10);
        if (t.text.size() > 5 || v > 0xFFFF) FailAt(t.line, "resource id above 65535");
        r->id = (uint16_t)v;
        return;
    }
    for (char c : t.text) r->name += (c >= 'a' && c <= 'z') ? (char)(c - 'a' + 'A') : c;
}

bool SameResource(const Resource &a, const Resource &b) {
    return a.name == b.name && (!a.name.empty() || a.id == b.id);
}

std::vector<Resource> ParseScript(const std::string &text) {
    Lexer lex{text};
    std::vector<Resource> out;
    for (Token t = lex.Next(); t.kind != Kind::End; t = lex.Next()) {
        Resource r;
        r.line = t.line;
        TakeName(t, &r);
        Token type = lex.Next();
        if (type.kind != Kind::Word || !SameWord(type.text, "RCDATA"))
            FailAt(type.line, "expected RCDATA after " + t.text + ", found " + type.text +
                             " (only RCDATA resources are supported)");
        Token body = lex.Next();
        if (body.kind == Kind::String) {
            if (!ReadWhole(body.text, &r.data)) FailAt(body.line, "cannot read '" + body.text + "'");
        } else if (IsBlockStart(body)) {
            r.data = BlockBytes(lex, body.line);
        } else {
            FailAt(body.line, "expected a quoted file name or Begin after RCDATA");
        }
        for (const Resource &o : out)
            if (SameResource(o, r))
                FailAt(r.line, "resource " + t.text + " also defined in line " + std::to_string(o.line));
        out.push_back(r);
    }
    return out;
}

// ---- the compiled file --------------------------------------------------------
// Each entry: DataSize, HeaderSize (u32), TYPE and NAME (0xFFFF and a 16-bit
// id, or a zero-ended UTF-16 string), padding to 4, DataVersion (u32),
// MemoryFlags, LanguageId (u16), Version, Characteristics (u32), then the
// data padded to 4. The file starts with an empty entry that marks it as a
// 32-bit resource file.

void PutU16(std::string &b, uint32_t v) {
    b += (char)(v & 0xFF);
    b += (char)((v >> 8) & 0xFF);
}

void PutU32(std::string &b, uint32_t v) {
    PutU16(b, v);
    PutU16(b, v >> 16);
}

void PadTo4(std::string &b) {
    while (b.size() % 4) b += '\0';
}

void PutNameOrId(std::string &b, const std::string &name, uint16_t id) {
    if (name.empty()) {
        PutU16(b, 0xFFFF);
        PutU16(b, id);
        return;
    }
    for (unsigned char c : name) PutU16(b, c);
    PutU16(b, 0);
}

void PutEntry(std::string &out, const std::string &name, uint16_t id, uint16_t type,
              const std::string &data, uint16_t flags, uint16_t language) {
    std::string head;
    PutU16(head, 0xFFFF);
    PutU16(head, type);
    PutNameOrId(head, name, id);
    PadTo4(head);
    PutU32(head, 0);  // DataVersion
    PutU16(head, flags);
    PutU16(head, language);
    PutU32(head, 0);  // Version
    PutU32(head, 0);  // Characteristics
    if (data.size() > 0xFFFFFFF0u) Fail("resource " + name + " is larger than 4 GiB");
    PutU32(out, (uint32_t)data.size());
    PutU32(out, (uint32_t)head.size() + 8);
    out += head;
    out += data;
    PadTo4(out);
}

std::string Compile(const std::vector<Resource> &resources) {
    std::string out;
    PutEntry(out, "", 0, 0, "", 0, 0);
    for (const Resource &r : resources)
        PutEntry(out, r.name, r.id, kTypeRcData, r.data, kMoveablePure, kNeutralLanguage);
    return out;
}

// The script's stem (without folder and extension) and ".RES".
std::string OutputName(const std::string &script) {
    size_t slash = script.find_last_of("\\/:");
    std::string stem = slash == std::string::npos ? script : script.substr(slash + 1);
    size_t dot = stem.rfind('.');
    if (dot != std::string::npos && dot > 0) stem.erase(dot);
    return stem + ".RES";
}

void WriteOutput(const std::string &path, const std::string &data) {
    std::string temp = path + ".tmp";
    FILE *f = fopen(temp.c_str(), "wb");
    if (!f) Fail("cannot create '" + temp + "'");
    bool ok = fwrite(data.data(), 1, data.size(), f) == data.size();
    if (fclose(f) != 0) ok = false;
    if (!ok || !MoveFileExA(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        remove(temp.c_str());
        Fail("cannot write '" + path + "'");
    }
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        fputs("usage: rescomp SCRIPT   (writes the script's stem .RES in the current folder)\n",
              stderr);
        return 2;
    }
    g_script = argv[1];
    std::string text;
    if (!ReadWhole(g_script, &text)) Fail("cannot read '" + g_script + "'");
    std::string out = OutputName(g_script);
    std::vector<Resource> resources = ParseScript(text);
    WriteOutput(out, Compile(resources));
    return 0;
}
