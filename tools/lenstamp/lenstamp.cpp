// lenstamp: writes the size of a file into a size file.
//
//   lenstamp FILE SIZEFILE
//
// SIZEFILE gets FILE's size in bytes as a 32-bit little-endian number (four
// bytes), which a program that embeds SIZEFILE as a resource reads with one
// load. Exit codes: 0 done, 1 FILE cannot be read, is 4 GiB or larger, or
// SIZEFILE cannot be written (it is then not left behind), 2 bad usage.
// Messages go to standard error.
#include <windows.h>

#include <cstdio>

namespace {

int Fail(const char *what, const char *path) {
    fprintf(stderr, "lenstamp: %s '%s'\n", what, path);
    return 1;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        fputs("usage: lenstamp FILE SIZEFILE\n", stderr);
        return 2;
    }
    HANDLE in = CreateFileA(argv[1], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
    if (in == INVALID_HANDLE_VALUE) return Fail("cannot open", argv[1]);
    LARGE_INTEGER size;
    bool known = GetFileSizeEx(in, &size) != 0;
    CloseHandle(in);
    if (!known) return Fail("cannot read the size of", argv[1]);
    if (size.QuadPart > 0xFFFFFFFFLL) return Fail("4 GiB or larger:", argv[1]);

    unsigned char bytes[4];
    for (int i = 0; i < 4; ++i) bytes[i] = (unsigned char)(size.QuadPart >> (8 * i));
    FILE *out = fopen(argv[2], "wb");
    if (!out) return Fail("cannot create", argv[2]);
    bool ok = fwrite(bytes, 1, sizeof bytes, out) == sizeof bytes;
    if (fclose(out) != 0) ok = false;
    if (!ok) {
        remove(argv[2]);
        return Fail("cannot write", argv[2]);
    }
    return 0;
}
