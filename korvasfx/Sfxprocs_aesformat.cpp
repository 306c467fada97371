// The AE-1/AE-2 layout of AES-encrypted entries over the primitives the
// program supplies: the extra field, the password verifier, the counter-mode
// key stream made in batches, and the authentication code (see sfxaes.h).
#include "sfxaes.h"

#include <string.h>

// ---- The extra field ----------------------------------------------------------

bool FindAesField(const uint8_t *extra, uint32_t length, AesField *field)
{
    for (uint32_t at = 0; length - at >= 4;) {
        const uint8_t *p = extra + at;
        uint32_t size = p[2] | p[3] << 8;
        if (size > length - at - 4)
            return false;  // a field that runs past the end: the rest is not read
        at += 4 + size;
        // Id 0x9901, at least 7 bytes: version 1 or 2, "AE", strength 1 to 3.
        if (p[0] == 0x01 && p[1] == 0x99 && size >= 7 && p[4] - 1u < 2 && p[5] == 0 &&
            p[6] == 'A' && p[7] == 'E' && p[8] - 1u < 3) {
            field->Version = p[4];
            field->Strength = p[8];
            field->Method = (uint16_t)(p[9] | p[10] << 8);
            return true;
        }
    }
    return false;
}

// ---- Keys and key stream ----------------------------------------------------

AesEntryState AesEntry;
static uint8_t Stream[AES_STREAM_SIZE];  // Stream[Used .. Length): not used yet

// Plain stores that the compiler must not drop, for memory about to be
// left behind.
static void Wipe(void *memory, uint32_t size)
{
    volatile uint8_t *p = (volatile uint8_t *)memory;
    while (size-- > 0)
        *p++ = 0;
}

void AesForgetStream()
{
    if (AesEntry.Length != 0)
        Wipe(Stream, sizeof Stream);
    Wipe(&AesEntry, sizeof AesEntry);
}

bool AesPasswordFits(void *header, const char *password)
{
    const AesHeader *h = (const AesHeader *)header;
    const uint8_t *saltAndVerifier = h->SaltAndVerifier;
    uint32_t keySize = AesKeySize(h->Strength), saltSize = AesSaltSize(h->Strength);
    uint8_t derived[2 * AES_MAX_KEY_SIZE + AES_VERIFIER_SIZE];
    bool fits = password != nullptr && password[0] != '\0' &&
                AesDeriveKeys(password, saltAndVerifier, saltSize, derived,
                              2 * keySize + AES_VERIFIER_SIZE) &&
                memcmp(derived + 2 * keySize, saltAndVerifier + saltSize, AES_VERIFIER_SIZE) == 0;
    // A password that fits on a system whose cipher then fails still opens
    // the entry; its code fails.
    if (fits && !AesUseKeys(derived, derived + keySize, keySize))
        AesEntry.Failed = true;
    Wipe(derived, sizeof derived);
    return fits;
}

// The next blocks of key stream, enough for count bytes and at most a
// stream's worth: the counter blocks (a 128-bit little-endian counter, one
// more for each block) encrypted in one call.
static void MakeStream(uint32_t count)
{
    uint32_t size = count < AES_STREAM_SIZE ? (count + AES_BLOCK_SIZE - 1) & ~(AES_BLOCK_SIZE - 1u)
                                            : AES_STREAM_SIZE;
    for (uint32_t at = 0; at < size; at += AES_BLOCK_SIZE) {
        for (unsigned i = 0; i < AES_BLOCK_SIZE && ++AesEntry.Counter[i] == 0; i++) {
        }
        memcpy(Stream + at, AesEntry.Counter, AES_BLOCK_SIZE);
    }
    if (!AesEncryptBlocks(Stream, size))
        AesEntry.Failed = true;
    AesEntry.Length = size;
}

void AesDecipher(uint8_t *data, uint32_t count)
{
    if (!AesEntry.Active)
        return;
    if (!AesAuthenticate(data, count))
        AesEntry.Failed = true;
    uint32_t used = AesEntry.Used;
    for (uint32_t i = 0; i < count; i++) {
        if (used == AesEntry.Length) {
            MakeStream(count - i);
            used = 0;
        }
        data[i] ^= Stream[used++];
    }
    AesEntry.Used = used;
}

bool AesCodeFits(const uint8_t *storedCode)
{
    uint8_t mac[AES_MAC_SIZE];
    bool fits = AesFinishMac(mac) && !AesEntry.Failed &&
                memcmp(mac, storedCode, AES_CODE_SIZE) == 0;
    Wipe(mac, sizeof mac);
    return fits;
}
