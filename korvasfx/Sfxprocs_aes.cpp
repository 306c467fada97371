// AES-encrypted entries: the stub's side of the layout in sfxaes.h. The
// cryptography is the system's own (CNG, bcrypt.dll): PBKDF2, AES in ECB
// mode for the counter blocks, HMAC-SHA1. bcrypt.dll is loaded from the
// system folder on the first AES entry; a system without it
// (or without one of the functions or algorithms) fails every AES entry with
// an error box, and the other entries extract.
//
// The password flow is the traditional cipher's (AskForPassword); a password
// fits when its verifier matches. The authentication code is checked once
// the data are through; an entry that fails it (or, for AE-1, its CRC-32)
// does not stay on disk (see WriteEntry).
#include "sfx.h"
#include "sfxaes.h"

#include <bcrypt.h>
#include <stdlib.h>
#include <string.h>

enum : uint16_t { FLAG_ENCRYPTED = 0x0001, METHOD_STORED = 0, METHOD_DEFLATED = 8 };

// The functions used, looked up by name.
enum CngCall {
    OPEN_PROVIDER,
    SET_PROPERTY,
    GENERATE_KEY,
    ENCRYPT,
    DESTROY_KEY,
    DERIVE_PBKDF2,
    CREATE_HASH,
    HASH_DATA,
    FINISH_HASH,
    DESTROY_HASH,
    CALL_COUNT
};
static const char CallNames[] =
    "BCryptOpenAlgorithmProvider\0BCryptSetProperty\0BCryptGenerateSymmetricKey\0"
    "BCryptEncrypt\0BCryptDestroyKey\0BCryptDeriveKeyPBKDF2\0BCryptCreateHash\0"
    "BCryptHashData\0BCryptFinishHash\0BCryptDestroyHash";

typedef NTSTATUS(WINAPI *OpenProvider)(BCRYPT_ALG_HANDLE *, LPCWSTR, LPCWSTR, ULONG);
typedef NTSTATUS(WINAPI *SetProperty)(BCRYPT_HANDLE, LPCWSTR, PUCHAR, ULONG, ULONG);
typedef NTSTATUS(WINAPI *GenerateKey)(BCRYPT_ALG_HANDLE, BCRYPT_KEY_HANDLE *, PUCHAR, ULONG,
                                      PUCHAR, ULONG, ULONG);
typedef NTSTATUS(WINAPI *Encrypt)(BCRYPT_KEY_HANDLE, PUCHAR, ULONG, void *, PUCHAR, ULONG, PUCHAR,
                                  ULONG, ULONG *, ULONG);
typedef NTSTATUS(WINAPI *DestroyKey)(BCRYPT_KEY_HANDLE);
typedef NTSTATUS(WINAPI *DerivePbkdf2)(BCRYPT_ALG_HANDLE, PUCHAR, ULONG, PUCHAR, ULONG, ULONGLONG,
                                       PUCHAR, ULONG, ULONG);
typedef NTSTATUS(WINAPI *CreateHash)(BCRYPT_ALG_HANDLE, BCRYPT_HASH_HANDLE *, PUCHAR, ULONG,
                                     PUCHAR, ULONG, ULONG);
typedef NTSTATUS(WINAPI *HashData)(BCRYPT_HASH_HANDLE, PUCHAR, ULONG, ULONG);
typedef NTSTATUS(WINAPI *FinishHash)(BCRYPT_HASH_HANDLE, PUCHAR, ULONG, ULONG);
typedef NTSTATUS(WINAPI *DestroyHash)(BCRYPT_HASH_HANDLE);

static struct {
    int8_t State;  // 0 not tried yet, 1 ready, -1 not usable
    FARPROC Calls[CALL_COUNT];
    BCRYPT_ALG_HANDLE Aes, Hmac;
    BCRYPT_KEY_HANDLE Key;  // of the entry being extracted
    BCRYPT_HASH_HANDLE Mac;
} Cng;

#define CALL(type, call) ((type)(void *)Cng.Calls[call])

static const wchar_t ChainingMode[] = L"ChainingMode";
static const wchar_t ChainingModeEcb[] = L"ChainingModeECB";

static bool OpenCng() {
    // From the system folder only, whatever the DLL search allows. A system
    // that does not know the flag (Windows 7 without its 2011 loader update)
    // refuses the load: its AES entries fail, nothing else is loaded.
    HMODULE dll = LoadLibraryExA("bcrypt.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!dll) return false;
    const char *from = CallNames;
    for (FARPROC &call : Cng.Calls) {
        if (!(call = GetProcAddress(dll, from))) return false;
        from += strlen(from) + 1;
    }
    OpenProvider open = CALL(OpenProvider, OPEN_PROVIDER);
    return open(&Cng.Aes, L"AES", nullptr, 0) == 0 &&
           CALL(SetProperty, SET_PROPERTY)(Cng.Aes, ChainingMode, (PUCHAR)ChainingModeEcb,
                                           sizeof ChainingModeEcb, 0) == 0 &&
           open(&Cng.Hmac, L"SHA1", nullptr, BCRYPT_ALG_HANDLE_HMAC_FLAG) == 0;
}

// Opened once for the run; a failure is final too.
static bool CngReady() {
    if (Cng.State == 0) Cng.State = OpenCng() ? 1 : -1;
    return Cng.State > 0;
}

// ---- The primitives of sfxaes.h over CNG --------------------------------------

bool AesDeriveKeys(const char *password, const uint8_t *salt, uint32_t saltSize,
                   uint8_t *derived, uint32_t size) {
    return CALL(DerivePbkdf2, DERIVE_PBKDF2)(Cng.Hmac, (PUCHAR)password, (ULONG)strlen(password),
                                             (PUCHAR)salt, saltSize, AES_ITERATIONS, derived,
                                             size, 0) == 0;
}

bool AesUseKeys(const uint8_t *cipherKey, const uint8_t *macKey, uint32_t keySize) {
    return CALL(GenerateKey, GENERATE_KEY)(Cng.Aes, &Cng.Key, nullptr, 0, (PUCHAR)cipherKey,
                                           keySize, 0) == 0 &&
           CALL(CreateHash, CREATE_HASH)(Cng.Hmac, &Cng.Mac, nullptr, 0, (PUCHAR)macKey, keySize,
                                         0) == 0;
}

bool AesEncryptBlocks(uint8_t *blocks, uint32_t count) {
    ULONG done;
    return CALL(Encrypt, ENCRYPT)(Cng.Key, blocks, count, nullptr, nullptr, 0, blocks, count,
                                  &done, 0) == 0;
}

bool AesAuthenticate(const uint8_t *data, uint32_t count) {
    return CALL(HashData, HASH_DATA)(Cng.Mac, (PUCHAR)data, count, 0) == 0;
}

bool AesFinishMac(uint8_t *mac) {
    return CALL(FinishHash, FINISH_HASH)(Cng.Mac, mac, AES_MAC_SIZE, 0) == 0;
}

// ---- The entry --------------------------------------------------------------------

// The 0x9901 field of the local header's extra field, which was just skipped.
static bool ReadAesField(uint16_t extraLength, AesField *field) {
    uint8_t *extra = (uint8_t *)malloc(extraLength + 1u);
    if (!extra) ExitOutOfMemory();
    SeekArchive(-(int32_t)extraLength, FROM_CURRENT);
    bool found = FindAesField(extra, ReadArchive(extra, extraLength), field);
    free(extra);
    return found;
}

AesStart StartAesEntry(HWND owner, uint16_t extraLength) {
    AesField field;
    if (!ReadAesField(extraLength, &field) ||
        (field.Method != METHOD_STORED && field.Method != METHOD_DEFLATED) || !CngReady()) {
        ShowErrorBox(owner, MessageTable[MSG_UNKNOWN_COMPRESSION]);
        return AES_FAILED;
    }
    AesHeader header;
    ZeroMemory(&header, sizeof header);
    header.Strength = field.Strength;
    uint32_t size = AesSaltSize(field.Strength) + AES_VERIFIER_SIZE;
    ReadArchive(header.SaltAndVerifier, size);
    Entry.DataRemaining -= (int32_t)(size + AES_CODE_SIZE);
    if (AskForPassword(owner, AesPasswordFits, &header)) return AES_PASSWORD_REFUSED;
    AesEntry.Active = true;
    AesEntry.Version = field.Version;
    Entry.Flags &= ~FLAG_ENCRYPTED;  // not the traditional cipher
    Sfx.CurrentEntry.Method = field.Method;
    return AES_READY;
}

bool EntryTrusted(bool crcMatches) {
    if (!AesEntry.Active) return crcMatches;
    // The code follows the data, all of which the decoder has read when the
    // entry is sound. Where it stopped short, the bytes read here are data:
    // they do not fit.
    uint8_t code[AES_CODE_SIZE];
    bool read = ReadArchive(code, sizeof code) == sizeof code;
    return AesCodeFits(code) && read && (AesEntry.Version != 1 || crcMatches);
}

void ForgetAesKeys() {
    AesForgetStream();
    if (Cng.State <= 0) return;
    // A handle never made is null: CNG refuses it.
    CALL(DestroyKey, DESTROY_KEY)(Cng.Key);
    CALL(DestroyHash, DESTROY_HASH)(Cng.Mac);
    Cng.Key = Cng.Mac = nullptr;
}
