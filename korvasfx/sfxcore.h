// The decoder core of the stub: CRC-32, the bounded entry input, the output
// window, stored copy, inflate and the traditional ZIP cipher
// (Sfxinflate_crc.cpp, Sfxinflate_input.cpp, Sfxinflate_window.cpp,
// Sfxinflate_tables.cpp, Sfxinflate.cpp, Sfxinflate_fast.cpp, Sfxprocs_crypt.cpp).
//
// Plain types only and no platform header: the same sources are compiled into
// the Win32 stub and into the native tools, tests, fuzzers and benchmarks.
// The core reaches the outside world through exactly two functions, which the
// program linking the core supplies (see "Host binding" below).
#pragma once
#include <stdint.h>

// ---- CRC-32 (ZIP: reflected polynomial 0xEDB88320; the caller applies the
// start value 0xFFFFFFFF and the final complement) -------------------------
extern uint32_t CrcTable[256];
void BuildCrcTable();
uint32_t UpdateCrc(uint32_t crc, uint8_t byte);
// Folds the first count bytes into *crc; nothing when count <= 0.
// Uses the fastest of the routines below that the processor supports.
void UpdateCrcBuffer(const uint8_t *buffer, int32_t count, uint32_t *crc);

// The CRC-32 routines behind UpdateCrcBuffer, exposed for tests and the
// benchmark; all need BuildCrcTable and give values identical to UpdateCrc
// applied to each byte in turn.
uint32_t CrcBytewise(uint32_t crc, const uint8_t *buffer, uint32_t count);
uint32_t CrcSliceBy8(uint32_t crc, const uint8_t *buffer, uint32_t count);
// Carry-less multiplication folding (PCLMULQDQ); only when CrcFoldingAvailable.
uint32_t CrcFolded(uint32_t crc, const uint8_t *buffer, uint32_t count);
bool CrcFoldingAvailable();

// ---- Traditional ZIP cipher --------------------------------------------
struct CryptKeys {
    uint32_t Key0, Key1, Key2;
};

// ---- State of the entry being decoded ------------------------------------
// The extraction code fills it before CopyStored/Inflate and reads RunningCrc
// afterwards.
struct EntryState {
    int64_t DataRemaining;  // compressed bytes not yet consumed (<= 0: used up)
    uint32_t RunningCrc;    // CRC-32 register of the bytes written
    uint16_t Flags;         // general purpose flags; bit 0 = encrypted
    CryptKeys Keys;         // cipher state, valid after CheckPassword succeeded
};
extern EntryState Entry;

void InitKeys(CryptKeys *keys, const char *password);
void UpdateKeys(CryptKeys *keys, uint8_t plain);
uint8_t DecryptByte(const CryptKeys *keys);
// Deciphers count bytes in place: each byte is XORed with DecryptByte and
// UpdateKeys then takes the deciphered byte.
void DecipherBuffer(CryptKeys *keys, uint8_t *buffer, uint32_t count);
// work: 24 bytes; the first `length` (12) hold the header as read on entry
// and the deciphered header on return. True when the check byte fits; the keys
// in *keys then stand at the first byte of the compressed data.
bool CheckPassword(CryptKeys *keys, uint8_t *work, int length, uint16_t flags,
                   uint32_t crc, uint16_t time, const char *password);

// ---- Entry-level operations ---------------------------------------------
// Both read Entry.DataRemaining bytes through CoreReadArchive (deciphering
// when Entry.Flags bit 0 is set), write through CoreWriteOutput and fold the
// output into Entry.RunningCrc. The extraction judges an entry by its CRC
// only; the statuses are for the native tools and tests.
enum InflateStatus {
    INFLATE_OK = 0,        // the last block was decoded
    INFLATE_BAD_BLOCK = 1, // a block failed (or input ran out inside a block)
    INFLATE_NO_MEMORY = 3,
};
int Inflate();
void CopyStored();
// Forgets the fixed Huffman tables (built on first use); called at shutdown.
void FreeFixedTables();

// ---- Inflater internals, for tests, fuzzing and benchmarks ----------------
// One entry of a decoding table, packed in 32 bits (Bits in the low byte,
// so the fast loop shifts by the entry itself). Bits: bits to drop when the
// entry is taken, for a length or distance code including its Op extra bits
// (for a link: the width of the first level). Op: 0..13
// length/distance base in Value followed by Op extra bits; 15 end of block;
// 16 literal Value; 17..31 link to the sub-table that starts at entry Value
// of the same table, indexed by the next Op - 16 bits; 99 invalid code.
struct HuffEntry {
    uint8_t Bits;
    uint8_t Op;
    uint16_t Value;
};
enum HuffBuildStatus {
    HUFF_COMPLETE = 0,
    HUFF_INCOMPLETE = 1,       // built and usable; vacant patterns decode as Op 99
    HUFF_OVERSUBSCRIBED = 2,   // nothing usable built (also: a length above 15)
    HUFF_NO_MEMORY = 3,        // the table does not fit in `capacity` entries
};
// lengths[0..n-1] (0..15); symbols below s are simple (literal, or end of
// block for 256), symbols from s on take base[] and extra[] (which must have
// a row for each of them). Builds into table[0..capacity-1]: the first level
// of 2^width entries, then the sub-tables. *width: requested first-level
// width in, the width made out (the request, lowered to the longest code);
// 0 when every length is 0, and table[0] then decodes as invalid. Codes no
// longer than the width take one lookup, longer ones two.
int BuildHuffTable(const uint8_t *lengths, unsigned n, unsigned s,
                   const uint16_t *base, const uint16_t *extra,
                   HuffEntry *table, unsigned capacity, unsigned *width);

// The fixed code's tables: built by the first fixed block of the run, kept
// for every later one; FreeFixedTables forgets them.
extern HuffEntry *FixedLiteralTable;
extern HuffEntry *FixedDistanceTable;
extern bool FixedTablesBuilt;

// The word-wise fast decoding loop is on by default; tests switch it off
// (set this) to compare it with the careful loop, which must give identical
// results. Zero by default, so the stub has no initialised writable data.
extern bool InflateCarefulOnly;

// Features of the last Inflate's dynamic blocks that this decoder accepts and
// zlib rejects (the fuzzer's oracle comparison needs them).
enum InflateLenience {
    LENIENT_MANY_LITERAL_CODES = 1,   // HLIT > 29: 287 or 288 literal/length codes
    LENIENT_MANY_DISTANCE_CODES = 2,  // HDIST > 29: 31 or 32 distance codes
    LENIENT_INCOMPLETE_DISTANCES = 4, // distance code with vacant patterns
    LENIENT_LEADING_REPEAT = 8,       // code length 16 before any length
};
extern uint32_t InflateLenientFeatures;

// ---- Host binding (supplied by the program that links the core) ----------
// Reads up to count bytes of the archive at its current position; returns the
// number delivered, 0 on failure or at the end.
uint32_t CoreReadArchive(uint8_t *buffer, uint32_t count);
// Writes count bytes to the output; returns the number the system reports
// written.
uint32_t CoreWriteOutput(const uint8_t *buffer, uint32_t count);
// Null for a host that writes at once. A host that hands the bytes to another
// thread sets it: CoreWriteOutput may then return before they are written,
// the host folds them into Entry.RunningCrc itself, and this call waits until
// every one of them is written (the core calls it at the end of each
// entry, before its buffer takes the next entry's bytes). The core writes
// out the window and the stored copy's buffer in OUTPUT_BLOCKS blocks of
// OUTPUT_BLOCK bytes taken in turn, and writes into a block again only
// after it has written out OUTPUT_BLOCKS - 2 others: the host keeps at
// most that many unwritten.
enum { OUTPUT_BLOCK = 32768, OUTPUT_BLOCKS = 6 };
extern void (*CoreOutputDone)();
