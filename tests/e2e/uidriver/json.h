// Tiny JSON writer for the driver's event lines: one object per line, UTF-8.
#pragma once
#include <windows.h>
#include <stdint.h>
#include <string>

// The first call measures and the second fills a string of exactly that size. Passing the length
// explicitly means no terminator is counted and embedded nulls survive. Empty input returns early
// because the API treats a zero length as an error.
inline std::string Utf8(const std::wstring &w) {
    if (w.empty()) return std::string();
    int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), (int)w.size(), nullptr, 0, nullptr, nullptr);
    std::string s(n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), (int)w.size(), &s[0], n, nullptr, nullptr);
    return s;
}

// Reverse of Utf8, with the same measure-then-fill pair; n counts UTF-16 units, so a character may
// take two.
inline std::wstring Wide(const std::string &s) {
    if (s.empty()) return std::wstring();
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), (int)s.size(), nullptr, 0);
    std::wstring w(n, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), (int)s.size(), &w[0], n);
    return w;
}

// Builds one JSON object; members are appended in call order.
class JsonObject {
public:
    JsonObject &Str(const char *key, const std::wstring &value) { return Str(key, Utf8(value)); }
    JsonObject &Str(const char *key, const std::string &utf8) {
        Key(key);
        Quote(utf8);
        return *this;
    }
    JsonObject &Int(const char *key, long long value) {
        Key(key);
        body_ += std::to_string(value);
        return *this;
    }
    JsonObject &Bool(const char *key, bool value) {
        Key(key);
        body_ += value ? "true" : "false";
        return *this;
    }
    JsonObject &Null(const char *key) {
        Key(key);
        body_ += "null";
        return *this;
    }
    // value must already be valid JSON (an array or object built elsewhere)
    JsonObject &Raw(const char *key, const std::string &json) {
        Key(key);
        body_ += json;
        return *this;
    }
    // Writes edges, not a size: left 10, top 20, right 110, bottom 70 becomes [10,20,110,70].
    JsonObject &Rect(const char *key, const RECT &r) {
        Key(key);
        body_ += "[" + std::to_string(r.left) + "," + std::to_string(r.top) + "," +
                 std::to_string(r.right) + "," + std::to_string(r.bottom) + "]";
        return *this;
    }
    std::string Done() const { return "{" + body_ + "}"; }

    // Borrows a temporary object for its escaping. Quote adds no key, comma or braces, so body_
    // holds just the quoted string.
    static std::string QuoteString(const std::string &utf8) {
        JsonObject o;
        o.Quote(utf8);
        return o.body_;
    }

private:
    void Key(const char *key) {
        // The comma goes only between members: Int("id", 5) then Bool("on", true) gives
        // "id":5,"on":true.
        if (!body_.empty()) body_ += ",";
        Quote(key);
        body_ += ":";
    }
    void Quote(const std::string &s) {
        body_ += '"';
        // Read as unsigned because UTF-8 bytes from 0x80 up would be negative in a signed char and
        // pass the c < 0x20 test.
        for (unsigned char c : s) {
            switch (c) {
            case '"': body_ += "\\\""; break;
            case '\\': body_ += "\\\\"; break;
            case '\n': body_ += "\\n"; break;
            case '\r': body_ += "\\r"; break;
            case '\t': body_ += "\\t"; break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    wsprintfA(buf, "\\u%04x", c);
                    body_ += buf;
                } else {
                    body_ += (char)c;
                }
            }
        }
        body_ += '"';
    }
    std::string body_;
};

// Joins already-encoded JSON values into an array.
class JsonArray {
public:
    JsonArray &Add(const std::string &json) {
        if (!body_.empty()) body_ += ",";
        body_ += json;
        return *this;
    }
    std::string Done() const { return "[" + body_ + "]"; }

private:
    std::string body_;
};
