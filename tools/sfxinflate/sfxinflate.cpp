// sfxinflate: decodes a raw DEFLATE stream from stdin to stdout with the
// stub's decoder core.
//
//   sfxinflate [--stored] [--crc] < input > output
//
// --stored copies the input through CopyStored instead of inflating it;
// --crc prints the CRC-32 of the written output on stderr (8 lowercase hex
// digits). Exit status: 0 when the last block was decoded (always with
// --stored), 1 when a block failed, 2 on bad usage.
#include "sfxcore.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static uint8_t *Input;
static uint32_t InputSize, InputOffset;

uint32_t CoreReadArchive(uint8_t *buffer, uint32_t count)
{
    uint32_t n = InputSize - InputOffset;
    if (n > count)
        n = count;
    memcpy(buffer, Input + InputOffset, n);
    InputOffset += n;
    return n;
}

uint32_t CoreWriteOutput(const uint8_t *buffer, uint32_t count)
{
    return (uint32_t)fwrite(buffer, 1, count, stdout);
}

static bool ReadAll(FILE *f)
{
    size_t capacity = 1 << 20, size = 0;
    uint8_t *data = (uint8_t *)malloc(capacity);
    while (data != nullptr) {
        size += fread(data + size, 1, capacity - size, f);
        if (size < capacity)
            break;
        if (capacity >= 0x7FFFFFFF / 2) {
            free(data);
            return false;  // larger than an entry can be
        }
        capacity *= 2;
        uint8_t *bigger = (uint8_t *)realloc(data, capacity);
        if (bigger == nullptr)
            free(data);
        data = bigger;
    }
    if (data == nullptr || ferror(f))
        return false;
    Input = data;
    InputSize = (uint32_t)size;
    return true;
}

int main(int argc, char **argv)
{
    bool stored = false, crc = false;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--stored") == 0)
            stored = true;
        else if (strcmp(argv[i], "--crc") == 0)
            crc = true;
        else {
            fprintf(stderr, "usage: sfxinflate [--stored] [--crc] < input > output\n");
            return 2;
        }
    }
    if (!ReadAll(stdin)) {
        fprintf(stderr, "sfxinflate: cannot read the input\n");
        return 1;
    }
    BuildCrcTable();
    Entry.DataRemaining = (int32_t)InputSize;
    Entry.RunningCrc = 0xFFFFFFFFu;
    Entry.Flags = 0;
    int status = INFLATE_OK;
    if (stored)
        CopyStored();
    else
        status = Inflate();
    FreeFixedTables();
    fflush(stdout);
    if (crc)
        fprintf(stderr, "%08x\n", (unsigned)~Entry.RunningCrc);
    free(Input);
    return status == INFLATE_OK ? 0 : 1;
}
