// The system's cryptography as AES entries use it, timed: AES-256 in ECB
// mode (the stub's counter blocks) and, beside it, in CBC mode, HMAC-SHA1,
// each over 64 MB in calls of 32 KB (one call per read of the stub), and
// PBKDF2-HMAC-SHA1 of 1,000 iterations per entry. Prints one line per
// figure; bench-extract runs it beside the AES workload.
#include <windows.h>
#include <bcrypt.h>
#include <stdio.h>

static unsigned char Buffer[32768];
enum { CALLS = 2048 };  // 64 MB

static double Seconds(LARGE_INTEGER from) {
    LARGE_INTEGER now, frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    return (double)(now.QuadPart - from.QuadPart) / (double)frequency.QuadPart;
}

static void Report(const char *what, LARGE_INTEGER from) {
    printf("%-28s %8.1f MB/s\n", what, CALLS * sizeof Buffer / 1e6 / Seconds(from));
}

static BCRYPT_KEY_HANDLE AesKey(const wchar_t *mode, size_t modeSize) {
    BCRYPT_ALG_HANDLE aes;
    BCRYPT_KEY_HANDLE key = nullptr;
    unsigned char secret[32] = {1, 2, 3};
    if (BCryptOpenAlgorithmProvider(&aes, L"AES", nullptr, 0) != 0 ||
        BCryptSetProperty(aes, L"ChainingMode", (PUCHAR)mode, (ULONG)modeSize, 0) != 0 ||
        BCryptGenerateSymmetricKey(aes, &key, nullptr, 0, secret, sizeof secret, 0) != 0)
        return nullptr;
    return key;
}

int main() {
    static const wchar_t ecb[] = L"ChainingModeECB", cbc[] = L"ChainingModeCBC";
    BCRYPT_KEY_HANDLE ecbKey = AesKey(ecb, sizeof ecb), cbcKey = AesKey(cbc, sizeof cbc);
    BCRYPT_ALG_HANDLE hmac;
    BCRYPT_HASH_HANDLE hash;
    unsigned char secret[32] = {4, 5, 6}, salt[16] = {7}, derived[66], iv[16] = {0};
    if (!ecbKey || !cbcKey || BCryptOpenAlgorithmProvider(&hmac, L"SHA1", nullptr,
                                                          BCRYPT_ALG_HANDLE_HMAC_FLAG) != 0 ||
        BCryptCreateHash(hmac, &hash, nullptr, 0, secret, sizeof secret, 0) != 0) {
        printf("CNG is not usable here\n");
        return 1;
    }
    ULONG done;
    LARGE_INTEGER start;
    QueryPerformanceCounter(&start);
    for (int i = 0; i < CALLS; i++)
        BCryptEncrypt(ecbKey, Buffer, sizeof Buffer, nullptr, nullptr, 0, Buffer, sizeof Buffer, &done, 0);
    Report("AES-256 ECB (the stub's)", start);
    QueryPerformanceCounter(&start);
    for (int i = 0; i < CALLS; i++)
        BCryptEncrypt(cbcKey, Buffer, sizeof Buffer, nullptr, iv, sizeof iv, Buffer, sizeof Buffer, &done, 0);
    Report("AES-256 CBC (for comparison)", start);
    QueryPerformanceCounter(&start);
    for (int i = 0; i < CALLS; i++)
        BCryptHashData(hash, Buffer, sizeof Buffer, 0);
    Report("HMAC-SHA1", start);
    QueryPerformanceCounter(&start);
    for (int i = 0; i < 20; i++)
        BCryptDeriveKeyPBKDF2(hmac, (PUCHAR) "password", 8, salt, sizeof salt, 1000, derived,
                              sizeof derived, 0);
    printf("%-28s %8.2f ms per entry\n", "PBKDF2, 1,000 iterations", Seconds(start) * 1000 / 20);
    return 0;
}
