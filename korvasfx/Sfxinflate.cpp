// CRC-32 of the ZIP format.
#include "sfxcore.h"

uint32_t CrcTable[256];

void BuildCrcTable() {
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t v = i;
        for (int k = 0; k < 8; ++k) v = (v & 1) ? (v >> 1) ^ 0xEDB88320u : v >> 1;
        CrcTable[i] = v;
    }
}

uint32_t UpdateCrc(uint32_t crc, uint8_t byte) { return CrcTable[(crc ^ byte) & 0xFF] ^ (crc >> 8); }

void UpdateCrcBuffer(const uint8_t *buffer, int32_t count, uint32_t *crc) {
    uint32_t c = *crc;
    for (int32_t i = 0; i < count; ++i) c = UpdateCrc(c, buffer[i]);
    *crc = c;
}

void FreeFixedTables() {}
