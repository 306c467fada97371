// The traditional ZIP cipher: key schedule, keystream and the one-byte
// password check against an entry's 12-byte encryption header.
//
// The key steps use UpdateCrc, the one-table CRC-32 step, so BuildCrcTable
// must have run first.
#include "sfxcore.h"

void UpdateKeys(CryptKeys *keys, uint8_t plain)
{
    keys->Key0 = UpdateCrc(keys->Key0, plain);
    keys->Key1 += keys->Key0 & 0xFF;
    keys->Key1 = keys->Key1 * 134775813u + 1;
    keys->Key2 = UpdateCrc(keys->Key2, (uint8_t)(keys->Key1 >> 24));
}

__attribute__((cold)) void InitKeys(CryptKeys *keys, const char *password)  // per password try
{
    keys->Key0 = 0x12345678u;
    keys->Key1 = 0x23456789u;
    keys->Key2 = 0x34567890u;
    for (const char *p = password; *p != '\0'; p++)
        UpdateKeys(keys, (uint8_t)*p);
}

uint8_t DecryptByte(const CryptKeys *keys)
{
    // t | 2 keeps the product's low bits from being zero; only bits 8..15
    // of the product are used.
    uint32_t t = (keys->Key2 & 0xFFFF) | 2;
    return (uint8_t)((t * (t ^ 1)) >> 8);
}

void DecipherBuffer(CryptKeys *keys, uint8_t *buffer, uint32_t count)
{
    CryptKeys k = *keys;  // in registers for the loop
    for (uint32_t i = 0; i < count; i++) {
        uint8_t plain = (uint8_t)(buffer[i] ^ DecryptByte(&k));
        UpdateKeys(&k, plain);
        buffer[i] = plain;
    }
    *keys = k;
}

// Once an entry (12 bytes): compiled for size (cold), the data's loop for speed.
__attribute__((cold)) bool CheckPassword(CryptKeys *keys, uint8_t *work, int length, uint16_t flags,
                                         uint32_t crc, uint16_t time, const char *password)
{
    if (password == nullptr || password[0] == '\0' || length <= 0)
        return false;
    InitKeys(keys, password);
    DecipherBuffer(keys, work, (uint32_t)length);
    // Writers that stream the entry (flag bit 3, data descriptor) do not
    // know the CRC when they write the header and put the time's high byte
    // there instead.
    uint8_t expected = (flags & 0x0008) ? (uint8_t)(time >> 8) : (uint8_t)(crc >> 24);
    return work[length - 1] == expected;
}
