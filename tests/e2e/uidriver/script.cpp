/*
 * Turns the text of a test script into a list of steps, each one action with optional selectors in
 * front of it. ParseScript cuts the text into lines and hands each one that is neither blank nor a
 * comment to ParseStep, which tokenizes it and looks for a lone colon. Tokens before the colon go
 * to ParseSelector and those after it to ParseAction, both filling the same Step. Nothing is
 * executed here. Failures travel up as false plus a message in *error, to which ParseScript adds
 * the line number.
 */
#include "script.h"

#include <stdlib.h>

#include "json.h"

namespace {

struct Token {
    std::string text;   // unquoted, escapes resolved (UTF-8)
    // An index into text, after quotes and escapes are resolved, not into the source line.
    int opPos = -1;     // position of the first unquoted '=' or '~', or -1
    // Set if any part of the token was in quotes; ParseStep uses it to tell a quoted ":" from the
    // separator.
    bool quoted = false;
};

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The value is a UTF-16 unit and goes out as UTF-8, so \xE9 appends the two bytes of U+00E9, not
// the single byte 0xE9.
void AppendCodePoint(std::string *out, unsigned cp) {
    wchar_t w = (wchar_t)cp;
    *out += Utf8(std::wstring(1, w));
}

// Splits a line at blanks outside quotes. Quotes may open in the middle of a token, so caption="a
// b" is one token with the text caption=a b and opPos 7. A bare "" still yields an empty token,
// which lets an argument be empty.
bool Tokenize(const std::string &line, std::vector<Token> *tokens, std::string *error) {
    size_t i = 0, n = line.size();
    while (i < n) {
        while (i < n && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
        if (i >= n) break;
        Token t;
        while (i < n && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') {
            char c = line[i];
            if (c != '"') {
                // Taken before the character is appended, so it is that character's own index.
                // Only the first operator counts: caption=a=b splits at 7 and keeps a=b as the
                // value.
                if ((c == '=' || c == '~') && t.opPos < 0) t.opPos = (int)t.text.size();
                t.text += c;
                ++i;
                continue;
            }
            t.quoted = true;
            ++i;
            while (i < n && line[i] != '"') {
                char q = line[i++];
                if (q != '\\') {
                    t.text += q;
                    continue;
                }
                // A backslash at the very end of the line leaves the loop here and is then
                // reported as an unterminated quote.
                if (i >= n) break;
                char e = line[i++];
                switch (e) {
                case 'n': t.text += '\n'; break;
                case 't': t.text += '\t'; break;
                case 'r': t.text += '\r'; break;
                case 'x': case 'u': {
                    // The digit count is fixed, so \x414 is the letter A followed by a plain 4.
                    // Running out of line counts as a bad digit.
                    int digits = e == 'x' ? 2 : 4;
                    unsigned v = 0;
                    for (int k = 0; k < digits; ++k) {
                        int h = i < n ? HexDigit(line[i]) : -1;
                        if (h < 0) {
                            *error = "bad \\" + std::string(1, e) + " escape";
                            return false;
                        }
                        v = v * 16 + h;
                        ++i;
                    }
                    AppendCodePoint(&t.text, v);
                    break;
                }
                default: t.text += e;
                }
            }
            if (i >= n) {
                *error = "unterminated quote";
                return false;
            }
            ++i;  // closing quote
        }
        tokens->push_back(t);
    }
    return true;
}

// Base 0 accepts decimal, 0x hexadecimal and leading-zero octal: 0x10 gives 16 and 010 gives 8.
// Trailing characters fail the parse, and *value is then left untouched. Empty input needs its own
// test because strtol would stop at the terminator, as after a good number.
bool ParseInt(const std::string &s, int *value) {
    if (s.empty()) return false;
    char *end = nullptr;
    long v = strtol(s.c_str(), &end, 0);
    if (*end) return false;
    *value = (int)v;
    return true;
}

bool ParseSelector(const Token &t, Step *step, std::string *error) {
    static const struct { const char *word; CondKind kind; } kWords[] = {
        {"new", CondKind::New}, {"msgbox", CondKind::MessageBox}, {"dialog", CondKind::Dialog},
    };
    if (t.opPos < 0) {
        // Accepted without adding a condition, so it restricts nothing.
        if (t.text == "any") return true;
        for (auto &w : kWords)
            if (t.text == w.word) {
                step->conditions.push_back(Condition{w.kind});
                return true;
            }
        *error = "unknown selector '" + t.text + "'";
        return false;
    }
    // For ctl:12~Done opPos is 6, giving the key ctl:12, contains true and the value Done.
    std::string key = t.text.substr(0, t.opPos);
    bool contains = t.text[t.opPos] == '~';
    std::string value = t.text.substr(t.opPos + 1);
    // The kind is only a placeholder; each path below that stores c sets it first.
    Condition c{CondKind::New};
    c.contains = contains;
    c.text = Wide(value);
    if (key == "timeout") {
        int ms;
        // Negative values are refused because the cast to DWORD would turn them into huge waits.
        // The timeout belongs to the step, so no condition is added.
        if (contains || !ParseInt(value, &ms) || ms < 0) {
            *error = "bad timeout '" + value + "'";
            return false;
        }
        step->timeoutMs = (DWORD)ms;
        return true;
    }
    if (key == "caption" || key == "text") {
        c.kind = key == "caption" ? CondKind::Caption : CondKind::Text;
        step->conditions.push_back(c);
        return true;
    }
    static const struct { const char *key; CondKind kind; } kIdKeys[] = {
        {"has", CondKind::Has}, {"gone", CondKind::Gone}, {"visible", CondKind::Visible},
        {"hidden", CondKind::Hidden}, {"enabled", CondKind::Enabled},
        {"disabled", CondKind::Disabled}, {"checked", CondKind::Checked},
        {"unchecked", CondKind::Unchecked}, {"icons", CondKind::Icons},
    };
    for (auto &k : kIdKeys)
        if (key == k.key) {
            c.kind = k.kind;
            // The value is the control id here, so only = makes sense and ~ is an error.
            if (contains || !ParseInt(value, &c.id)) {
                *error = "bad control id in '" + t.text + "'";
                return false;
            }
            step->conditions.push_back(c);
            return true;
        }
    // ctl:ID=TEXT, items:ID=N, selected:ID=N
    size_t colon = key.find(':');
    std::string head = key.substr(0, colon);
    // Here the id sits in the key and the value is what to compare: items:1001=3 gives id 1001 and
    // number 3.
    if (colon == std::string::npos || !ParseInt(key.substr(colon + 1), &c.id)) {
        *error = "unknown selector '" + t.text + "'";
        return false;
    }
    if (head == "ctl") {
        c.kind = CondKind::ControlText;
    } else if (head == "items" || head == "selected") {
        c.kind = head == "items" ? CondKind::Items : CondKind::Selected;
        if (contains || !ParseInt(value, &c.number)) {
            *error = "bad number in '" + t.text + "'";
            return false;
        }
    } else {
        *error = "unknown selector '" + t.text + "'";
        return false;
    }
    step->conditions.push_back(c);
    return true;
}

// Two digits make one byte, in either case: 0aFF appends the bytes 10 and 255. Empty or odd-length
// input fails.
bool ParseHexBytes(const std::string &s, std::string *bytes) {
    if (s.empty() || s.size() % 2) return false;
    for (size_t i = 0; i < s.size(); i += 2) {
        int high = HexDigit(s[i]), low = HexDigit(s[i + 1]);
        if (high < 0 || low < 0) return false;
        *bytes += (char)(high * 16 + low);
    }
    return true;
}

bool ParseIndices(const std::string &s, Step *step) {
    if (s == "all") {
        step->allItems = true;
        return true;
    }
    size_t start = 0;
    // The <= lets a trailing comma through for one more round, where the empty part fails to
    // parse, so "1," is rejected instead of read as "1".
    while (start <= s.size()) {
        size_t comma = s.find(',', start);
        std::string part = s.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        int v;
        if (!ParseInt(part, &v) || v < 0) return false;
        step->indices.push_back(v);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return !step->indices.empty();
}

// The numbers of an action (dpichange) into step->indices.
bool ParseNumbers(const std::vector<Token> &tokens, size_t from, Step *step, std::string *error) {
    for (size_t i = from; i < tokens.size(); ++i) {
        int v;
        // Unlike ParseIndices, this accepts negative numbers.
        if (!ParseInt(tokens[i].text, &v)) {
            *error = "bad number '" + tokens[i].text + "'";
            return false;
        }
        step->indices.push_back(v);
    }
    return true;
}

bool ParseAction(const std::vector<Token> &tokens, size_t first, Step *step, std::string *error) {
    if (first >= tokens.size()) {
        *error = "no action";
        return false;
    }
    // args is the exact number of tokens that must follow the name.
    static const struct { const char *name; ActionKind kind; int args; } kActions[] = {
        {"click", ActionKind::Click, 1}, {"command", ActionKind::Command, 1},
        {"settext", ActionKind::SetText, 2}, {"check", ActionKind::Check, 1},
        {"uncheck", ActionKind::Uncheck, 1}, {"select", ActionKind::Select, 2},
        {"deselect", ActionKind::Deselect, 2}, {"selectonly", ActionKind::SelectOnly, 2},
        {"close", ActionKind::Close, 0}, {"wmclose", ActionKind::WmClose, 0},
        {"closeowner", ActionKind::CloseOwner, 0},
        {"dump", ActionKind::Dump, 0}, {"dumpall", ActionKind::DumpAll, 0}, {"pause", ActionKind::Pause, 1},
        {"memscan", ActionKind::MemScan, 1},
        {"waitfile", ActionKind::WaitFile, 1}, {"nothing", ActionKind::Nothing, 0},
        {"measure", ActionKind::Measure, 0}, {"dpichange", ActionKind::DpiChange, 5},
    };
    const std::string &name = tokens[first].text;
    for (auto &a : kActions) {
        if (name != a.name) continue;
        size_t given = tokens.size() - first - 1;
        // This check must stay ahead of the code below, which indexes tokens[first + 1] and
        // tokens[first + 2] without testing the size.
        if ((int)given != a.args) {
            *error = name + " takes " + std::to_string(a.args) + " argument(s)";
            return false;
        }
        step->action = a.kind;
        step->actionName = name;
        if (a.kind == ActionKind::Pause) {
            int ms;
            if (!ParseInt(tokens[first + 1].text, &ms) || ms < 0) {
                *error = "bad pause time";
                return false;
            }
            step->pauseMs = (DWORD)ms;
        } else if (a.kind == ActionKind::MemScan) {
            if (!ParseHexBytes(tokens[first + 1].text, &step->bytes)) {
                *error = "bad byte string '" + tokens[first + 1].text + "'";
                return false;
            }
        } else if (a.kind == ActionKind::DpiChange) {
            return ParseNumbers(tokens, first + 1, step, error);
        } else if (a.kind == ActionKind::WaitFile) {
            step->text = Wide(tokens[first + 1].text);
        } else if (a.args >= 1 && !ParseInt(tokens[first + 1].text, &step->id)) {
            *error = "bad control id '" + tokens[first + 1].text + "'";
            return false;
        }
        if (a.kind == ActionKind::SetText) step->text = Wide(tokens[first + 2].text);
        if ((a.kind == ActionKind::Select || a.kind == ActionKind::Deselect ||
             a.kind == ActionKind::SelectOnly) &&
            !ParseIndices(tokens[first + 2].text, step)) {
            *error = "bad item list '" + tokens[first + 2].text + "'";
            return false;
        }
        return true;
    }
    *error = "unknown action '" + name + "'";
    return false;
}

}  // namespace

bool ParseStep(const std::string &line, Step *step, std::string *error) {
    std::vector<Token> tokens;
    if (!Tokenize(line, &tokens, error)) return false;
    step->source = line;
    // The token count stands for "no separator", since no real index can equal it.
    size_t separator = tokens.size();
    for (size_t i = 0; i < tokens.size(); ++i)
        if (!tokens[i].quoted && tokens[i].text == ":") {
            separator = i;
            break;
        }
    // Without a separator the whole line is the action and the step gets no conditions.
    if (separator == tokens.size()) return ParseAction(tokens, 0, step, error);
    for (size_t i = 0; i < separator; ++i)
        if (!ParseSelector(tokens[i], step, error)) return false;
    return ParseAction(tokens, separator + 1, step, error);
}

// Stops at the first bad line; steps parsed before it stay in *steps. A last line without a
// newline is still read.
bool ParseScript(const std::string &text, std::vector<Step> *steps, std::string *error) {
    size_t start = 0;
    int lineNo = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        // Counted before blank and comment lines are skipped, so the number in an error matches
        // the line in the script.
        ++lineNo;
        size_t first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos || line[first] == '#') continue;
        // A fresh Step for each line keeps conditions and indices, which the parsers append to,
        // from carrying over.
        Step step;
        if (!ParseStep(line, &step, error)) {
            *error = "script line " + std::to_string(lineNo) + ": " + *error;
            return false;
        }
        steps->push_back(step);
    }
    return true;
}
