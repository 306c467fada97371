// The layout of AES entries (sfxaes.h): sizes, the 0x9901 field, the
// password verifier, the counter-mode key stream and the authentication
// code, checked against entries made by the Python side of the tests
// (make-aes-vectors: cryptography's AES and HMAC, hashlib's PBKDF2). The
// primitives the stub takes from the system are bound here to OpenSSL.
#include "sfxaes.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#ifndef AES_VECTORS
#error "AES_VECTORS must name the vector file"
#endif

// The tests drive the AES entry code from the outside, with five primitives defined here standing
// beneath it. An entry passes through in a fixed order: Fits derives the keys and checks the
// password, AesEntry.Active is set, AesDecipher runs over all the encrypted bytes, and AesCodeFits
// judges the authentication code last. Two globals carry state between these calls, AesEntry in
// the code under test and Prim here. Both must be cleared, by AesForgetStream and ResetPrimitives,
// before another entry starts.
typedef std::vector<uint8_t> Bytes;

// ---- The primitives over OpenSSL, with failures on request ----------------------------

namespace {
// Owns both OpenSSL contexts. They stay null until AesUseKeys succeeds in making them, and the
// primitives that need one return false while it is null. The derivation count lets a test prove
// that a password was refused without running PBKDF2.
struct Primitives {
    EVP_CIPHER_CTX *cipher = nullptr;
    EVP_MAC_CTX *mac = nullptr;
    bool failEncrypt = false, failKeys = false;
    int derivations = 0;
};
Primitives Prim;

void ResetPrimitives()
{
    // The contexts are freed before the assignment below overwrites the only pointers to them.
    // OpenSSL's free functions accept null, so a reset of a fresh state or a second reset is
    // harmless. The assignment also clears the failure switches and the count.
    EVP_CIPHER_CTX_free(Prim.cipher);
    EVP_MAC_CTX_free(Prim.mac);
    Prim = Primitives();
}
}  // namespace

bool AesDeriveKeys(const char *password, const uint8_t *salt, uint32_t saltSize, uint8_t *derived,
                   uint32_t size)
{
    Prim.derivations++;
    return PKCS5_PBKDF2_HMAC_SHA1(password, (int)strlen(password), salt, (int)saltSize,
                                  AES_ITERATIONS, (int)size, derived) == 1;
}

bool AesUseKeys(const uint8_t *cipherKey, const uint8_t *macKey, uint32_t keySize)
{
    // Returns before any context is made, so after a reset both stay null and the later MAC calls
    // report failure too.
    if (Prim.failKeys)
        return false;
    // ECB gives the bare block cipher, so the counter mode being tested comes from the code under
    // test and not from OpenSSL. A size other than 16 or 24 is taken as 32.
    const EVP_CIPHER *type = keySize == 16 ? EVP_aes_128_ecb()
                           : keySize == 24 ? EVP_aes_192_ecb()
                                           : EVP_aes_256_ecb();
    // Keys are set again for each password that gets this far, without a reset between, so the
    // previous context must be freed here or it would leak.
    EVP_CIPHER_CTX_free(Prim.cipher);
    Prim.cipher = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(Prim.cipher, type, nullptr, cipherKey, nullptr);
    EVP_CIPHER_CTX_set_padding(Prim.cipher, 0);
    EVP_MAC *hmac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    EVP_MAC_CTX_free(Prim.mac);
    Prim.mac = EVP_MAC_CTX_new(hmac);
    // The MAC context holds its own reference to the algorithm, so this one can be released at
    // once.
    EVP_MAC_free(hmac);
    // A writable array, because the parameter takes a non-const pointer. It is pointed to, not
    // copied, so it must outlive EVP_MAC_init; the size 0 below makes OpenSSL measure the string.
    char digest[] = "SHA1";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string("digest", digest, 0),
                           OSSL_PARAM_construct_end()};
    return EVP_MAC_init(Prim.mac, macKey, keySize, params) == 1;
}

bool AesEncryptBlocks(uint8_t *blocks, uint32_t count)
{
    // Checked on each call in every test: the caller may pass only whole blocks, and no more than
    // one key stream buffer.
    EXPECT_EQ(count % AES_BLOCK_SIZE, 0u);
    EXPECT_LE(count, (uint32_t)AES_STREAM_SIZE);
    int done = 0;
    return !Prim.failEncrypt && Prim.cipher &&
           EVP_EncryptUpdate(Prim.cipher, blocks, &done, blocks, (int)count) == 1 &&
           done == (int)count;
}

bool AesAuthenticate(const uint8_t *data, uint32_t count)
{
    return Prim.mac && EVP_MAC_update(Prim.mac, data, count) == 1;
}

bool AesFinishMac(uint8_t *mac)
{
    size_t done = 0;
    // The output length is compared as well, so a digest of another size counts as a failure.
    return Prim.mac && EVP_MAC_final(Prim.mac, mac, &done, AES_MAC_SIZE) == 1 &&
           done == AES_MAC_SIZE;
}

namespace {

// ---- The vectors --------------------------------------------------------------------

struct Vector {
    unsigned strength;
    std::string password;
    Bytes plain, data;  // data: salt | verifier | encrypted | code
    std::string lucky;  // a wrong password whose verifier matches, or empty

    // Offset of the encrypted bytes: 8 + 2 = 10 at strength 1, 16 + 2 = 18 at strength 3.
    uint32_t Header() const { return AesSaltSize(strength) + AES_VERIFIER_SIZE; }
    // Returns a fresh copy, so a test can decipher or spoil it in place without changing the
    // shared vectors.
    Bytes Encrypted() const
    {
        return Bytes(data.begin() + Header(), data.end() - AES_CODE_SIZE);
    }
    const uint8_t *Code() const { return data.data() + data.size() - AES_CODE_SIZE; }
};

// Parses the vector file on the first call and keeps the result for all tests. A record is a
// strength byte followed by four byte strings, each after its own length: 2 bytes wide for the
// passwords, 4 for plain and data.
const std::vector<Vector> &Load()
{
    static std::vector<Vector> v;
    if (!v.empty())
        return v;
    std::ifstream file(AES_VECTORS, std::ios::binary);
    Bytes all((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    size_t at = 0;
    auto take = [&](size_t n) {
        Bytes b(all.begin() + at, all.begin() + at + n);
        at += n;
        return b;
    };
    auto number = [&](int width) {
        Bytes b = take(width);
        uint32_t n = 0;
        // Little endian, so the highest byte is taken first: the bytes 01 10 give 0x10, then
        // 0x1001 = 4097.
        for (int i = width - 1; i >= 0; i--)
            n = n << 8 | b[i];
        return n;
    };
    auto text = [&](Bytes b) { return std::string(b.begin(), b.end()); };
    while (at < all.size()) {
        Vector e;
        // Each read moves the shared position on, so the order of these statements is the file
        // format.
        e.strength = number(1);
        e.password = text(take(number(2)));
        e.plain = take(number(4));
        e.data = take(number(4));
        e.lucky = text(take(number(2)));
        v.push_back(e);
    }
    return v;
}

// AesPasswordFits on the salt and verifier at the start of data.
bool Fits(const char *password, const uint8_t *data, unsigned strength)
{
    AesHeader header;
    memset(&header, 0, sizeof header);
    memcpy(header.SaltAndVerifier, data, AesSaltSize(strength) + AES_VERIFIER_SIZE);
    header.Strength = strength;
    return AesPasswordFits(&header, password);
}

// Opens the entry with its password and deciphers its data in pieces of
// the given sizes (the last repeated), as the decoder's reads would come.
Bytes Decipher(const Vector &e, const Bytes &encrypted, std::vector<uint32_t> pieces)
{
    EXPECT_TRUE(Fits(e.password.c_str(), e.data.data(), e.strength));
    // Fits leaves Active false, and AesDecipher changes nothing until it is set.
    AesEntry.Active = true;
    Bytes out = encrypted;
    size_t at = 0, piece = 0;
    while (at < out.size()) {
        // Stops advancing at the last piece, so the list must not be empty. With {7, 16, 4099} an
        // entry of 4097 bytes is read as 7, 16 and then 4099 cut to the remaining 4074.
        uint32_t n = pieces[piece < pieces.size() - 1 ? piece++ : piece];
        if (n > out.size() - at)
            n = (uint32_t)(out.size() - at);
        AesDecipher(out.data() + at, n);
        at += n;
    }
    return out;
}

class AesLayout : public ::testing::Test {
protected:
    void SetUp() override { ResetPrimitives(); }
    void TearDown() override
    {
        // Runs even when an ASSERT ended the test early, so no key stream or context reaches the
        // next test.
        AesForgetStream();
        ResetPrimitives();
    }
};

TEST_F(AesLayout, SaltAndKeySizesFollowTheStrength)
{
    EXPECT_EQ(AesSaltSize(1), 8u);
    EXPECT_EQ(AesSaltSize(2), 12u);
    EXPECT_EQ(AesSaltSize(3), 16u);
    EXPECT_EQ(AesKeySize(1), 16u);
    EXPECT_EQ(AesKeySize(2), 24u);
    EXPECT_EQ(AesKeySize(3), 32u);
    // The vectors' entries: salt, verifier, data as long as the plain, code.
    for (const Vector &e : Load())
        EXPECT_EQ(e.data.size(), AesSaltSize(e.strength) + 2 + e.plain.size() + 10);
}

TEST_F(AesLayout, EveryEntryDeciphersAndAuthenticatesWhateverTheReads)
{
    // Single bytes and odd sizes make reads begin and end inside a 16-byte cipher block, where the
    // position in the key stream must carry over. The last size exceeds the entries and is cut to
    // a single call.
    const std::vector<std::vector<uint32_t>> splits = {
        {AES_STREAM_SIZE}, {1}, {7, 16, 4099}, {32767, 1, 32768}, {100000000}};
    // Without this, a missing or empty vector file would let the loops pass having tested nothing.
    ASSERT_EQ(Load().size(), 23u);
    for (const Vector &e : Load()) {
        for (const auto &split : splits) {
            SCOPED_TRACE(::testing::Message() << "strength " << e.strength << ", " << e.plain.size()
                                              << " bytes, first piece " << split[0]);
            if (e.plain.size() > 100000 && split[0] < 1000)
                continue;  // the big entry byte by byte takes long and shows nothing new
            ASSERT_EQ(Decipher(e, e.Encrypted(), split), e.plain);
            EXPECT_TRUE(AesCodeFits(e.Code()));
            AesForgetStream();
            ResetPrimitives();
        }
    }
}

TEST_F(AesLayout, TheVerifierTellsWrongPasswordsAndTheEmptyOneIsNeverTried)
{
    for (const Vector &e : Load()) {
        EXPECT_TRUE(Fits(e.password.c_str(), e.data.data(), e.strength));
        // A two-byte verifier lets about one wrong password in 65536 through. The vectors are
        // fixed, so this outcome does not vary between runs.
        EXPECT_FALSE(Fits((e.password + "x").c_str(), e.data.data(), e.strength));
        Bytes spoilt = e.data;
        spoilt[AesSaltSize(e.strength) + 1] ^= 0x01;  // the verifier's second byte
        EXPECT_FALSE(Fits(e.password.c_str(), spoilt.data(), e.strength));
        spoilt = e.data;
        spoilt[0] ^= 0x80;  // the salt
        EXPECT_FALSE(Fits(e.password.c_str(), spoilt.data(), e.strength));
    }
    // An unchanged count shows that empty and null passwords are refused before any key
    // derivation.
    int before = Prim.derivations;
    EXPECT_FALSE(Fits("", Load()[0].data.data(), 1));
    EXPECT_FALSE(Fits(nullptr, Load()[0].data.data(), 1));
    EXPECT_EQ(Prim.derivations, before);
}

TEST_F(AesLayout, AWrongPasswordThatPassesTheVerifierFailsTheCode)
{
    // The last vector is the one that must carry a lucky password; the assertion below guards
    // that.
    const Vector &e = Load().back();
    ASSERT_FALSE(e.lucky.empty());
    EXPECT_TRUE(Fits(e.lucky.c_str(), e.data.data(), e.strength));
    AesEntry.Active = true;
    Bytes data = e.Encrypted();
    AesDecipher(data.data(), (uint32_t)data.size());
    EXPECT_NE(data, e.plain);
    EXPECT_FALSE(AesCodeFits(e.Code()));
    AesForgetStream();
    ResetPrimitives();
    EXPECT_EQ(Decipher(e, e.Encrypted(), {AES_STREAM_SIZE}), e.plain);
    EXPECT_TRUE(AesCodeFits(e.Code()));
}

TEST_F(AesLayout, ATamperedByteOfDataOrCodeFailsTheCode)
{
    for (const Vector &e : Load()) {
        // An empty entry has no byte to flip.
        if (e.plain.empty() || e.plain.size() > 100000)
            continue;
        SCOPED_TRACE(::testing::Message() << "strength " << e.strength << ", " << e.plain.size());
        Bytes encrypted = e.Encrypted();
        encrypted[encrypted.size() / 2] ^= 0x04;
        Bytes plain = Decipher(e, encrypted, {AES_STREAM_SIZE});
        // Counter mode: exactly the one byte differs.
        size_t differ = 0;
        for (size_t i = 0; i < plain.size(); i++)
            differ += plain[i] != e.plain[i];
        EXPECT_EQ(differ, 1u);
        EXPECT_FALSE(AesCodeFits(e.Code()));
        AesForgetStream();
        ResetPrimitives();

        // Now the data are intact and only the last of the code's ten bytes is wrong, so a
        // comparison that stopped short would be caught.
        Decipher(e, e.Encrypted(), {AES_STREAM_SIZE});
        uint8_t code[AES_CODE_SIZE];
        memcpy(code, e.Code(), sizeof code);
        code[9] ^= 0x01;
        EXPECT_FALSE(AesCodeFits(code));
        AesForgetStream();
        ResetPrimitives();
    }
}

TEST_F(AesLayout, NothingIsDecipheredOutsideAnAesEntry)
{
    const Vector &e = Load()[4];
    EXPECT_TRUE(Fits(e.password.c_str(), e.data.data(), e.strength));
    EXPECT_FALSE(AesEntry.Active);
    Bytes data = e.Encrypted();
    // The keys are ready at this point, so only the inactive flag keeps the bytes unchanged.
    AesDecipher(data.data(), (uint32_t)data.size());
    EXPECT_EQ(data, e.Encrypted());
}

TEST_F(AesLayout, AFailedPrimitiveFailsTheCode)
{
    const Vector &e = Load()[5];  // 4097 bytes at 128 bits
    ASSERT_EQ(e.plain.size(), 4097u);
    Prim.failEncrypt = true;
    // The output is ignored: what matters is that a failure during deciphering is remembered until
    // the code is checked.
    Decipher(e, e.Encrypted(), {AES_STREAM_SIZE});
    EXPECT_FALSE(AesCodeFits(e.Code()));
    AesForgetStream();
    ResetPrimitives();
    // Keys that cannot be made: the password still fits, the code cannot.
    Prim.failKeys = true;
    // The verifier comes from the PBKDF2 output, which needs neither cipher nor MAC.
    EXPECT_TRUE(Fits(e.password.c_str(), e.data.data(), e.strength));
    EXPECT_FALSE(AesCodeFits(e.Code()));
}

TEST_F(AesLayout, ForgettingWipesTheKeyStreamAndTheState)
{
    const Vector &e = Load()[6];  // 70001 bytes
    Decipher(e, e.Encrypted(), {AES_STREAM_SIZE});
    AesForgetStream();
    // Compared byte by byte, so the whole structure must be zero, whatever fields it has.
    const uint8_t *state = (const uint8_t *)&AesEntry;
    EXPECT_EQ(std::count(state, state + sizeof AesEntry, 0), (long)sizeof AesEntry);
}

// ---- The extra field ------------------------------------------------------------------

TEST(AesField, FoundAmongOtherFieldsAndCheckedField)
{
    // Little endian: id 0x9901, size 7, version 2, vendor AE, strength 3, method 8.
    const Bytes ae2 = {0x01, 0x99, 7, 0, 2, 0, 'A', 'E', 3, 8, 0};
    const Bytes ae1 = {0x01, 0x99, 7, 0, 1, 0, 'A', 'E', 1, 0, 0};
    const Bytes time = {0x55, 0x54, 5, 0, 1, 2, 3, 4, 5};
    auto join = [](std::initializer_list<Bytes> parts) {
        Bytes all;
        for (const Bytes &p : parts)
            all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    // Takes its bytes by value, so the base fields stay intact for the other cases.
    auto with = [](Bytes b, size_t at, uint8_t value) {
        b[at] = value;
        return b;
    };
    struct Case {
        const char *what;
        Bytes extra;
        bool found;
        AesField field;
    };
    // A larger size is accepted when the bytes are there: 9 with two bytes appended. A size of 8
    // with only 7 bytes present is refused, and so is a valid field behind one whose size overruns
    // the data.
    const Case cases[] = {
        {"alone", ae2, true, {2, 3, 8}},
        {"after another", join({time, ae1}), true, {1, 1, 0}},
        {"before another", join({ae1, time}), true, {1, 1, 0}},
        {"longer than 7", join({with(ae2, 2, 9), Bytes{0, 0}}), true, {2, 3, 8}},
        {"empty", {}, false, {}},
        {"other fields only", time, false, {}},
        {"version 3", with(ae2, 4, 3), false, {}},
        {"version 0", with(ae2, 4, 0), false, {}},
        {"version high byte", with(ae2, 5, 1), false, {}},
        {"vendor", with(ae2, 7, 'X'), false, {}},
        {"strength 0", with(ae2, 8, 0), false, {}},
        {"strength 4", with(ae2, 8, 4), false, {}},
        {"size 6", with(ae2, 2, 6), false, {}},
        {"runs past the end", with(ae2, 2, 8), false, {}},
        {"a field before runs past the end", join({with(time, 2, 40), ae2}), false, {}},
        {"cut header", Bytes(ae2.begin(), ae2.begin() + 3), false, {}},
        {"cut data", Bytes(ae2.begin(), ae2.end() - 1), false, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // No expected field holds these values, so a match proves that all three were written.
        AesField field = {0, 0, 0xFFFF};
        ASSERT_EQ(FindAesField(c.extra.data(), (uint32_t)c.extra.size(), &field), c.found);
        if (c.found) {
            EXPECT_EQ(field.Version, c.field.Version);
            EXPECT_EQ(field.Strength, c.field.Strength);
            EXPECT_EQ(field.Method, c.field.Method);
        }
    }
}

}  // namespace
