// AES-encrypted entries (the AE-1 and AE-2 layout): method 99, the extra
// field 0x9901 naming the key strength and the method of the data inside,
// and the entry's data laid out as
//
//     salt (8, 12 or 16 bytes) | verifier (2) | encrypted data | code (10)
//
// PBKDF2 with HMAC-SHA1 and 1,000 iterations turns password and salt into the
// cipher key, the authentication key (each 16, 24 or 32 bytes) and the two
// verifier bytes, in that order. The data are AES in counter mode: the key
// stream is the encryption of the blocks 1, 2, 3, ... (a little-endian
// counter filling the 16-byte block); the code is the first 10 bytes of the
// HMAC-SHA1 of the encrypted data. AE-1 also keeps the CRC-32 of the plain
// data, AE-2 stores 0 there.
//
// Plain code (Sfxprocs_aesformat.cpp), built in both trees like the decoder
// core. The cryptographic primitives themselves are not here: the program
// supplies them ("Primitives" below); the stub binds them to the system's
// cryptography, the native tests to a library of the host.
#pragma once
#include <stdint.h>

enum {
    AES_EXTRA_ID = 0x9901,
    AES_VERIFIER_SIZE = 2,
    AES_CODE_SIZE = 10,
    AES_MAC_SIZE = 20,  // HMAC-SHA1
    AES_BLOCK_SIZE = 16,
    AES_MAX_KEY_SIZE = 32,
    AES_MAX_SALT_SIZE = 16,
    AES_ITERATIONS = 1000,
    // Key stream made by one call of the block cipher: as much as one read
    // of the entry's input, so that deciphering costs one call per read.
    AES_STREAM_SIZE = 32768,
};

enum : uint16_t { METHOD_AES = 99 };

struct AesField {
    uint8_t Version;   // 1: AE-1 (the CRC-32 is checked as well), 2: AE-2
    uint8_t Strength;  // 1, 2, 3: keys of 128, 192, 256 bits
    uint16_t Method;   // of the data inside the encryption
};

// Looks for a well-formed 0x9901 field among the fields of an extra field
// (id, size, data; each bounded by the extra field's length): version 1 or
// 2, vendor "AE", strength 1 to 3. The method inside is not judged here.
bool FindAesField(const uint8_t *extra, uint32_t length, AesField *field);

static inline uint32_t AesKeySize(unsigned strength) { return 8 + 8 * strength; }
static inline uint32_t AesSaltSize(unsigned strength) { return 4 + 4 * strength; }

// The AES entry being extracted.
struct AesEntryState {
    bool Active;      // its data are deciphered as they are read
    bool Failed;      // a primitive failed: the code cannot fit
    uint8_t Version;  // of its 0x9901 field
    uint8_t Counter[AES_BLOCK_SIZE];  // the last counter block encrypted
    uint32_t Used, Length;            // key stream used and made
};
extern AesEntryState AesEntry;

// What a password is tried on: the salt and the verifier as read.
struct AesHeader {
    uint8_t SaltAndVerifier[AES_MAX_SALT_SIZE + AES_VERIFIER_SIZE];
    unsigned Strength;
};
// Tries a password on the header (an AesHeader; the form of the stub's
// password tests). When the derived verifier matches, the keys are handed
// to AesUseKeys and the counter stands at the entry's first block. The
// derived bytes are wiped either way. An empty password never fits.
bool AesPasswordFits(void *header, const char *password);
// While AesEntry.Active: takes count bytes of the entry's data as read, in
// file order; folds them (encrypted) into the authentication and deciphers
// them in place.
void AesDecipher(uint8_t *data, uint32_t count);
// After the last byte of the data: true when the stored code (10 bytes) is
// the one computed and no primitive failed on the way.
bool AesCodeFits(const uint8_t *storedCode);
// Wipes the key stream and the entry's state (Active becomes false). The
// state is clean when each entry starts.
void AesForgetStream();

// ---- Primitives (supplied by the program) -----------------------------------
// Each returns false when it failed; a failure makes the entry's code fail.
// PBKDF2-HMAC-SHA1 of the password's bytes (without the terminating zero)
// and the salt, AES_ITERATIONS iterations, size bytes into derived.
bool AesDeriveKeys(const char *password, const uint8_t *salt, uint32_t saltSize,
                   uint8_t *derived, uint32_t size);
// Keys the block cipher with cipherKey and starts an HMAC-SHA1 with macKey.
bool AesUseKeys(const uint8_t *cipherKey, const uint8_t *macKey, uint32_t keySize);
// AES-encrypts count bytes (whole blocks) in place, each block on its own.
bool AesEncryptBlocks(uint8_t *blocks, uint32_t count);
// Folds count bytes into the HMAC.
bool AesAuthenticate(const uint8_t *data, uint32_t count);
// Ends the HMAC: AES_MAC_SIZE bytes into mac.
bool AesFinishMac(uint8_t *mac);
