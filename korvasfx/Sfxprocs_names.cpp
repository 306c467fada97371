// UTF-8 entry names (see Sfxprocs_names.h).
#include "Sfxprocs_names.h"

#include "sfxparse.h"

enum : uint32_t { UNICODE_PATH_FIELD = 0x7075 };

bool IsValidUtf8(const uint8_t *text, size_t length) {
    static const uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    const uint8_t *end = text + length;
    while (text < end) {
        uint32_t lead = *text++;
        if (lead < 0x80) {
            if (lead == 0) return false;
            continue;
        }
        size_t count = lead >= 0xF8 ? 0 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
        if (count == 0 || (size_t)(end - text) < count - 1) return false;  // stray or cut
        uint32_t value = lead & (0x7Fu >> count);
        for (size_t i = 1; i < count; ++i) {
            if ((*text & 0xC0) != 0x80) return false;
            value = value << 6 | (*text++ & 0x3Fu);
        }
        // Overlong forms, encoded surrogates, values beyond Unicode.
        if (value < kSmallest[count] || value > 0x10FFFF || value - 0xD800 < 0x800) return false;
    }
    return true;
}

bool FindUnicodePath(const uint8_t *extra, uint32_t length, uint32_t nameCrc,
                     const uint8_t **name, uint32_t *nameLength) {
    uint32_t at = 0;
    while (length - at >= 4) {
        uint32_t id = Get16(extra + at), size = Get16(extra + at + 2);
        const uint8_t *data = extra + at + 4;
        if (size > length - at - 4) return false;  // a field running past the extra field
        if (id == UNICODE_PATH_FIELD && size >= 5 && data[0] == 1 && Get32(data + 1) == nameCrc) {
            *name = data + 5;
            *nameLength = size - 5;
            return true;
        }
        at += 4 + size;
    }
    return false;
}
