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
    // The walk stops at a field running past the extra field; a Unicode Path
    // field of another version or name is passed over.
    const uint8_t *end = extra + length;
    uint32_t size;
    for (const uint8_t *data; (data = FindExtraField(extra, (uint32_t)(end - extra), UNICODE_PATH_FIELD, &size));
         extra = data + size) {
        if (size >= 5 && data[0] == 1 && Get32(data + 1) == nameCrc) {
            *name = data + 5;
            *nameLength = size - 5;
            return true;
        }
    }
    return false;
}
