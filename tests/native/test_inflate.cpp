// Inflate: streams from real encoders, hand-made streams for each failure
// the decoder can meet, and the edge cases of the format and of the window.
// Every run goes through both the fast and the careful loop (InflateEntry).
#include "test_inflate_support.h"
#include "Sfxinflate.h"  // the table widths and room the decoder uses

#include <gtest/gtest.h>
#include <libdeflate.h>
#include <zlib.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <functional>
#include <random>

namespace {

// Compresses all of data in one deflate call. Window bits of -15 select raw deflate without the
// zlib header and trailer, which is the form a ZIP entry holds and the one the decoder under test
// takes.
Bytes ZlibRaw(const Bytes &data, int level, int strategy)
{
    z_stream z;
    memset(&z, 0, sizeof z);
    EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -15, 9, strategy), Z_OK);
    // deflateBound must come after deflateInit2, as the bound depends on the settings made there.
    // With that much room a single Z_FINISH call can reach Z_STREAM_END.
    Bytes out(deflateBound(&z, data.size()) + 16);
    z.next_in = const_cast<uint8_t *>(data.data());
    z.avail_in = (uInt)data.size();
    z.next_out = out.data();
    z.avail_out = (uInt)out.size();
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// zlib's raw inflate as the oracle for hand-made streams: true when it
// reaches the end of the final block; *out gets what it produced.
bool ZlibInflate(const Bytes &stream, Bytes *out)
{
    // The state is zeroed first because inflateInit2 reads the allocator pointers and next_in from
    // it; null allocators select zlib's own.
    z_stream z;
    memset(&z, 0, sizeof z);
    EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
    // 4 MiB of room is far more than any hand-made stream here decodes to, so a full output buffer
    // is not mistaken for a bad stream. The longest of them yields about 126000 bytes.
    out->assign(1 << 22, 0);
    z.next_in = const_cast<uint8_t *>(stream.data());
    z.avail_in = (uInt)stream.size();
    z.next_out = out->data();
    z.avail_out = (uInt)out->size();
    int r = inflate(&z, Z_FINISH);
    // Output is kept for a failed stream too: EachFailureFailsTheBlock compares this prefix with
    // what the decoder wrote.
    out->resize(z.total_out);
    inflateEnd(&z);
    // Bad data gives Z_DATA_ERROR and cut-off data gives Z_BUF_ERROR under Z_FINISH. Both count as
    // failure here, as does any other result than the stream end.
    return r == Z_STREAM_END;
}

// Decodes the stream and checks status, bytes, CRC and the sizes of the writes. A 70000-byte
// result must leave as 32768, 32768 and 4464 bytes. The loop compares i + 1 with the count, so an
// empty list of writes does not wrap below zero.
void ExpectDecodes(const Bytes &stream, const Bytes &expect)
{
    EntryRun r = InflateEntry(stream);
    EXPECT_EQ(r.status, INFLATE_OK);
    EXPECT_EQ(r.output.size(), expect.size());
    EXPECT_TRUE(r.output == expect) << "output differs";
    EXPECT_EQ(r.crc, ZlibCrc(expect));
    // Full windows, then the rest in one write.
    for (size_t i = 0; i + 1 < r.writes.size(); i++)
        EXPECT_EQ(r.writes[i], 32768u);
}

const std::vector<Bytes> &Samples()
{
    // Built once and shared by the encoder tests. Three samples are longer than two 32768-byte
    // windows, one of them a single repeated byte for long overlapping copies; the others fit well
    // within a window or are empty.
    static const std::vector<Bytes> samples = {
        PseudoText(150000, 1), PseudoBinary(120000, 2), Bytes(70000, 'z'), PseudoText(1000, 3),
        Bytes()};
    return samples;
}

TEST(InflateEncoders, ZlibEveryLevelAndStrategy)
{
    // Each strategy leads to other block contents: Z_FIXED avoids dynamic blocks, Z_HUFFMAN_ONLY
    // makes no matches, Z_RLE limits matches to distance 1. With ten levels and five samples that
    // makes 250 streams.
    const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
    for (const Bytes &data : Samples())
        for (int strategy : strategies)
            for (int level = 0; level <= 9; level++) {
                SCOPED_TRACE("size " + std::to_string(data.size()) + " strategy " +
                             std::to_string(strategy) + " level " + std::to_string(level));
                ExpectDecodes(ZlibRaw(data, level, strategy), data);
            }
}

TEST(InflateEncoders, LibdeflateEveryLevel)
{
    // A second encoder parses matches and splits blocks differently from zlib, so its streams
    // reach other code shapes. Levels 0 to 12 are the full range libdeflate accepts.
    for (const Bytes &data : Samples())
        for (int level = 0; level <= 12; level++) {
            SCOPED_TRACE("size " + std::to_string(data.size()) + " level " + std::to_string(level));
            libdeflate_compressor *c = libdeflate_alloc_compressor(level);
            ASSERT_NE(c, nullptr);
            // The compress call returns 0 when its output does not fit, so the buffer gets the
            // worst-case bound first and is then shrunk to the size returned.
            Bytes out(libdeflate_deflate_compress_bound(c, data.size()));
            out.resize(libdeflate_deflate_compress(c, data.data(), data.size(), out.data(), out.size()));
            libdeflate_free_compressor(c);
            ExpectDecodes(out, data);
        }
}

// The data of the first entry of a ZIP archive (local header: 30 bytes,
// name, extra field).
Bytes FirstEntryData(const Bytes &zip, uint16_t *method = nullptr, uint16_t *flags = nullptr)
{
    // EXPECT_GE records a failure but does not stop the function, so the return below is what
    // keeps the fixed header offsets from being read out of a short buffer.
    EXPECT_GE(zip.size(), 30u);
    if (zip.size() < 30)
        return Bytes();
    // ZIP fields are little-endian and need not be aligned, so they are put together from single
    // bytes: 08 00 gives 8.
    auto u16 = [&](size_t at) { return (uint16_t)(zip[at] | zip[at + 1] << 8); };
    auto u32 = [&](size_t at) { return (uint32_t)u16(at) | (uint32_t)u16(at + 2) << 16; };
    EXPECT_EQ(u32(0), 0x04034b50u);
    if (method)
        *method = u16(8);
    if (flags)
        *flags = u16(6);
    // The lengths at offsets 26 and 28 belong to the name and the extra field. A name of 8 bytes
    // and no extra field puts the data at 38.
    size_t start = 30 + u16(26) + u16(28);
    // Offset 18 holds the compressed size, so the archive must carry it in the local header rather
    // than in a data descriptor after the data.
    return Bytes(zip.begin() + start, zip.begin() + start + u32(18));
}

std::string TempDir()
{
    // mkdtemp replaces the X characters in place, so the pattern has to be a writable array and
    // not a pointer to a literal. The returned std::string copies the name before the array goes
    // away. A failure gives an empty string.
    char pattern[] = "/tmp/korva-inflate-XXXXXX";
    const char *dir = mkdtemp(pattern);
    return dir ? dir : "";
}

bool HaveTool(const char *name)
{
    // The shell's own lookup decides: command -v exits with 0 when the name resolves. The name
    // goes into the command unquoted, so it has to be a plain word.
    return system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

TEST(InflateEncoders, SevenZipDeflate)
{
    // The tool is optional on a test machine, so its absence skips the test instead of failing it.
    if (!HaveTool("7zz"))
        GTEST_SKIP() << "7zz not installed";
    std::string dir = TempDir();
    // Text followed by binary data, 290000 bytes in all, gives the encoder a reason to change
    // codes between blocks and takes the output through several windows.
    Bytes data = PseudoText(200000, 7);
    Bytes binary = PseudoBinary(90000, 8);
    data.insert(data.end(), binary.begin(), binary.end());
    FILE *f = fopen((dir + "/data.bin").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(data.data(), 1, data.size(), f);
    fclose(f);
    for (const char *level : {"-mx=1", "-mx=5", "-mx=9"}) {
        SCOPED_TRACE(level);
        // One archive per level, such as a-mx=1.zip. The 7zz command a adds to an archive that
        // already exists, so a shared name would carry the entry of the level before into the next
        // run.
        std::string zip = dir + "/a" + level + ".zip";
        std::string cmd = "cd " + dir + " && 7zz a -tzip -mm=Deflate " + level + " '" + zip +
                          "' data.bin >/dev/null 2>&1";
        ASSERT_EQ(system(cmd.c_str()), 0);
        uint16_t method = 0;
        Bytes stream = FirstEntryData(ReadWholeFile(zip), &method);
        // Method 8 is Deflate. With any other method the extracted bytes would not be a deflate
        // stream, and decoding them would say nothing about the decoder.
        ASSERT_EQ(method, 8);
        ExpectDecodes(stream, data);
    }
    system(("rm -rf " + dir).c_str());
}

// ---- Hand-made streams -------------------------------------------------

const HuffmanCode &FixedLit()
{
    // Built on first use and then shared by the hand-made fixed blocks, which all use the same
    // lengths.
    static const HuffmanCode code(FixedLiteralLengths());
    return code;
}
const HuffmanCode &FixedDist()
{
    static const HuffmanCode code(FixedDistanceLengths());
    return code;
}

// A decoder model for the hand-made streams: the writer of each stream also
// builds the bytes it should decode to.
struct Stream {
    BitWriter w;
    Bytes expect;
    // The byte needs a code in lit, that is a nonzero length, or the stream would not say what
    // expect says.
    void Literal(const HuffmanCode &lit, uint8_t byte)
    {
        lit.Put(w, byte);
        expect.push_back(byte);
    }
    // The distance must lie between 1 and the size of expect. Failure cases that need a distance
    // out of range therefore call PutLength and PutDistance themselves.
    void Copy(const HuffmanCode &lit, const HuffmanCode &dist, int length, int distance)
    {
        PutLength(w, lit, length);
        PutDistance(w, dist, distance);
        // One byte at a time, with the source counted from the growing end, gives the overlap rule
        // of the format: after "xy", length 5 at distance 2 appends "xyxyx".
        for (int i = 0; i < length; i++)
            expect.push_back(expect[expect.size() - distance]);
    }
    // Fields go in from the low bit: the final flag, then block type 1 in two bits. A final header
    // has the value 1 + (1 << 1) = 3, and type 3 in the same place would give 7.
    void FixedHeader(bool final)
    {
        w.Bits(final, 1);
        w.Bits(1, 2);
    }
    // Three header bits, zero bits up to the next byte, LEN, NLEN, then the raw bytes. LEN has 16
    // bits, so one call can hold at most 65535 bytes.
    void Stored(bool final, const Bytes &bytes)
    {
        w.Bits(final, 1);
        w.Bits(0, 2);
        w.AlignToByte();
        w.Bits((uint32_t)bytes.size(), 16);
        // NLEN is the ones' complement of LEN: a block of 3 bytes carries 0x0003 and then 0xFFFC.
        w.Bits(~(uint32_t)bytes.size() & 0xFFFF, 16);
        for (uint8_t b : bytes)
            w.Bits(b, 8);
        expect.insert(expect.end(), bytes.begin(), bytes.end());
    }
};

// Code length code with all 19 symbols: 0..12 of 4 bits, 13..18 of 5 bits.
std::vector<int> AllCodeLengthSymbols()
{
    // Thirteen codes of 4 bits and six of 5 bits fill the code space exactly: 13/16 + 6/32 = 1.
    // Because symbols 16 to 18 have codes as well, a caller can spell out any sequence of lengths
    // and repeats.
    std::vector<int> l(19, 5);
    for (int i = 0; i <= 12; i++)
        l[i] = 4;
    return l;
}

// A complete literal/length code over 286 symbols: literals 9 bits, 257 and
// 258 5 bits, the end-of-block code and 259..285 6 bits.
std::vector<int> Literals286()
{
    // The shares add up to one: 256/512 for the literals, 2/32 for the two 5-bit codes and 28/64
    // for the rest, that is 8/16 + 1/16 + 7/16. A change to one length must be balanced by
    // another.
    std::vector<int> l(286, 6);
    for (int i = 0; i < 256; i++)
        l[i] = 9;
    l[257] = l[258] = 5;
    return l;
}

struct FailureCase {
    const char *name;
    // A function instead of ready bytes, so that the stream is built inside the test that uses it
    // and a failed check during the build shows up under the name of the case.
    std::function<Bytes()> make;
    size_t written;  // bytes the failing entry still writes (full windows)
};

// Makes one final block with the fixed codes. The body writes the end-of-block code itself, which
// lets a case leave it out. Just the bits are returned; the bytes gathered in expect are dropped.
Bytes FixedStream(const std::function<void(Stream &)> &body)
{
    Stream s;
    s.FixedHeader(true);
    body(s);
    return s.w.Finish();
}

// Writes one final block with the declared lengths and hands the body the codes made from those
// same lengths, so header and symbols agree. As with FixedStream, the end-of-block code is up to
// the body.
Bytes DynamicStream(const std::vector<int> &lit, const std::vector<int> &dist,
                    const std::function<void(Stream &, const HuffmanCode &, const HuffmanCode &)> &body,
                    std::vector<int> cl = {}, std::vector<LengthSymbol> symbols = {})
{
    Stream s;
    WriteDynamicHeader(s.w, true, lit, dist, cl, symbols);
    // These are built for incomplete, over-subscribed and all-zero length sets too, since the
    // failure cases need headers that declare them.
    HuffmanCode l(lit), d(dist);
    body(s, l, d);
    return s.w.Finish();
}

std::vector<int> Distances32()
{
    // 32 codes of 5 bits fill the code space, so symbols 30 and 31 get patterns too. A stream can
    // then use them without the code itself being incomplete.
    return std::vector<int>(32, 5);
}

// A dynamic block whose literal/length code gives every symbol up to 287 a
// pattern, then a literal and the given length symbol (286 or 287, which
// carry no length).
Bytes UsesLengthCode(int symbol)
{
    // 256 codes of 9 bits take one half and 32 codes of 6 bits the other, so the code is complete
    // with 286 and 287 in it.
    std::vector<int> lit(288, 9);
    for (int i = 256; i < 288; i++)
        lit[i] = 6;
    return DynamicStream(lit, Distances32(), [symbol](Stream &s, const HuffmanCode &l, const HuffmanCode &) {
        s.Literal(l, 'a');
        l.Put(s.w, symbol);
        // Five zero bits are the code of distance symbol 0, distance 1, which the one literal
        // already makes reachable. A decoder that accepts the header is left with the length
        // symbol as the thing to refuse.
        s.w.Bits(0, 5);
    });
}

const std::vector<FailureCase> &FailureCases()
{
    // Built once. The byte 0x07 of the first case holds the final flag 1 and block type 3, as 1 +
    // (3 << 1) = 7.
    static const std::vector<FailureCase> cases = {
        {"block type 3", [] { return Bytes{0x07}; }, 0},
        {"block type 3 after a good block",
         [] {
             Stream s;
             s.FixedHeader(false);
             // This byte is decoded correctly but still waits in the window when the next block
             // fails, so the case expects 0 bytes written.
             s.Literal(FixedLit(), 'a');
             FixedLit().Put(s.w, 256);
             s.w.Bits(1, 1);
             s.w.Bits(3, 2);
             return s.w.Finish();
         },
         0},
        {"code length repeat past the end",
         [] {
             // 257 + 1 lengths are declared, while each symbol 18 with extra value 127 stands for
             // 11 + 127 = 138 zeros. The second one reaches 276 and so runs past the 258.
             std::vector<int> lit(257, 0), dist(1, 0);
             return DynamicStream(lit, dist, [](Stream &, const HuffmanCode &, const HuffmanCode &) {},
                                  AllCodeLengthSymbols(), {{18, 127}, {18, 127}});
         },
         0},
        {"incomplete literal/length code",
         [] {
             // A 1-bit and a 2-bit code fill 1/2 + 1/4 of the space, leaving pattern 11 vacant.
             // The body uses just the two codes that exist, so the refusal has to come from the
             // header.
             std::vector<int> lit(257, 0), dist(1, 1);
             lit['a'] = 1;
             lit[256] = 2;
             return DynamicStream(lit, dist, [](Stream &s, const HuffmanCode &l, const HuffmanCode &) {
                 s.Literal(l, 'a');
                 l.Put(s.w, 256);
             });
         },
         0},
        {"incomplete literal/length code of long codes only",
         [] {
             // Symbols 233 to 257 have codes of 15 bits, except 240 with 14. They fill 26/32768 of
             // the code space, and no short code is there to start a table with.
             std::vector<int> lit(258, 0), dist(1, 1);
             for (int i = 233; i < 258; i++)
                 lit[i] = 15;
             lit[240] = 14;
             return DynamicStream(lit, dist, [](Stream &s, const HuffmanCode &l, const HuffmanCode &) {
                 s.Literal(l, 240);
             });
         },
         0},
        {"over-subscribed literal/length code",
         [] {
             // Three codes of 1 bit claim 3/2 of the code space, so no prefix code can have these
             // lengths.
             std::vector<int> lit(257, 0), dist(1, 1);
             lit['a'] = lit['b'] = lit[256] = 1;
             return DynamicStream(lit, dist, [](Stream &, const HuffmanCode &, const HuffmanCode &) {});
         },
         0},
        {"literal/length code without any code",
         [] {
             std::vector<int> lit(257, 0), dist(1, 1);
             return DynamicStream(lit, dist, [](Stream &, const HuffmanCode &, const HuffmanCode &) {});
         },
         0},
        {"literal/length code without end-of-block code",
         [] {
             // 256 literals of 8 bits already fill the code space. The code is complete, and the
             // missing end-of-block code is what is left to refuse.
             std::vector<int> lit(257, 8), dist(1, 1);
             lit[256] = 0;
             return DynamicStream(lit, dist, [](Stream &s, const HuffmanCode &l, const HuffmanCode &) {
                 for (int i = 0; i < 100; i++)
                     s.Literal(l, (uint8_t)i);
             });
         },
         0},
        {"incomplete code length code",
         [] {
             // Fifteen codes of 4 bits fill 15/16 of the space. Symbols 0 to 14 include the
             // lengths 1, 5, 6 and 9 that this header needs, so the lengths themselves can still
             // be written.
             std::vector<int> cl(19, 0);
             for (int i = 0; i < 15; i++)
                 cl[i] = 4;
             return DynamicStream(Literals286(), {1},
                                  [](Stream &, const HuffmanCode &, const HuffmanCode &) {}, cl);
         },
         0},
        {"over-subscribed code length code",
         [] {
             // Nineteen codes of 4 bits would need 19/16 of the code space.
             std::vector<int> cl(19, 4);
             return DynamicStream(Literals286(), {1},
                                  [](Stream &, const HuffmanCode &, const HuffmanCode &) {}, cl);
         },
         0},
        {"over-subscribed distance code",
         [] {
             return DynamicStream(Literals286(), {1, 1, 1},
                                  [](Stream &, const HuffmanCode &, const HuffmanCode &) {});
         },
         0},
        {"length code 286", [] { return UsesLengthCode(286); }, 0},
        {"length code 287", [] { return UsesLengthCode(287); }, 0},
        {"distance code 30 of a dynamic block",
         [] {
             return DynamicStream(Literals286(), Distances32(),
                                  [](Stream &s, const HuffmanCode &l, const HuffmanCode &d) {
                                      s.Literal(l, 'a');
                                      PutLength(s.w, l, 3);
                                      d.Put(s.w, 30);
                                      // Zero bits follow the invalid code so that the input does
                                      // not end right behind it. Real distance codes take at most
                                      // 13 extra bits.
                                      s.w.Bits(0, 14);
                                  });
         },
         0},
        {"distance code 31 of a fixed block",
         [] {
             return FixedStream([](Stream &s) {
                 s.Literal(FixedLit(), 'a');
                 PutLength(s.w, FixedLit(), 3);
                 // In a fixed block the code of a distance symbol is the symbol's own number in 5
                 // bits, so 31 goes out as the pattern 11111, without needing a table that lists
                 // it.
                 s.w.Code(31, 5);
                 s.w.Bits(0, 14);
             });
         },
         0},
        {"vacant distance pattern used",
         [] {
             // Distance codes 0 (1 bit) and 1 (2 bits): pattern 11 is vacant.
             return DynamicStream(Literals286(), {1, 2},
                                  [](Stream &s, const HuffmanCode &l, const HuffmanCode &) {
                                      s.Literal(l, 'a');
                                      PutLength(s.w, l, 3);
                                      s.w.Code(3, 2);
                                  });
         },
         0},
        {"length code without distance codes",
         [] {
             // A block without distance codes is legal as long as it holds literals only, as the
             // case "no distance code, literals only" shows. Here the length symbol makes a
             // distance necessary, and that is the failure.
             return DynamicStream(Literals286(), {0},
                                  [](Stream &s, const HuffmanCode &l, const HuffmanCode &) {
                                      s.Literal(l, 'a');
                                      PutLength(s.w, l, 3);
                                      s.w.Bits(0, 8);
                                  });
         },
         0},
        {"distance beyond the bytes produced",
         [] {
             return FixedStream([](Stream &s) {
                 s.Literal(FixedLit(), 'a');
                 s.Literal(FixedLit(), 'b');
                 PutLength(s.w, FixedLit(), 3);
                 // Two bytes exist, so distance 3 points one byte before the start of the output.
                 PutDistance(s.w, FixedDist(), 3);
                 FixedLit().Put(s.w, 256);
             });
         },
         0},
        {"distance beyond the bytes produced, first window full",
         [] {
             // 32767 bytes, then a copy from 32768 back.
             return FixedStream([](Stream &s) {
                 // One literal and 127 copies of 258 bytes make 1 + 32766 = 32767 bytes. Distance
                 // 32768 is legal in the format but reaches one byte before the start, where the
                 // window holds nothing decoded yet.
                 s.Literal(FixedLit(), 'a');
                 for (int i = 0; i < 127; i++)
                     s.Copy(FixedLit(), FixedDist(), 258, 1);
                 EXPECT_EQ(s.expect.size(), 32767u);
                 PutLength(s.w, FixedLit(), 3);
                 PutDistance(s.w, FixedDist(), 32768);
             });
         },
         0},
        {"distance beyond the bytes produced, amid a long run of literals",
         [] {
             // Far from the ends of the input: the fast loop meets it.
             return FixedStream([](Stream &s) {
                 for (int i = 0; i < 3000; i++)
                     s.Literal(FixedLit(), (uint8_t)(i * 13));
                 PutLength(s.w, FixedLit(), 20);
                 // 3000 bytes exist, so this reaches one too far. The literals and the end code
                 // that follow are valid, and a decoder that let the copy pass would go on to
                 // report success.
                 PutDistance(s.w, FixedDist(), 3001);
                 for (int i = 0; i < 3000; i++)
                     s.Literal(FixedLit(), (uint8_t)i);
                 FixedLit().Put(s.w, 256);
             });
         },
         0},
        {"distance code 30 amid a long run of literals",
         [] {
             return FixedStream([](Stream &s) {
                 for (int i = 0; i < 3000; i++)
                     s.Literal(FixedLit(), (uint8_t)(i * 7));
                 PutLength(s.w, FixedLit(), 10);
                 // No extra bits are written here: the literals of the second loop follow at once,
                 // and the decoder must stop at the code itself.
                 s.w.Code(30, 5);
                 for (int i = 0; i < 3000; i++)
                     s.Literal(FixedLit(), (uint8_t)i);
                 FixedLit().Put(s.w, 256);
             });
         },
         0},
        {"stored block with NLEN not the complement of LEN",
         [] {
             BitWriter w;
             w.Bits(1, 1);
             w.Bits(0, 2);
             w.AlignToByte();
             w.Bits(3, 16);
             // The complement of 3 is 0xFFFC; with the lowest bit flipped it is 0xFFFD. The three
             // data bytes are all there, so just the length check can fail.
             w.Bits(0xFFFC ^ 1, 16);
             w.Bits('x', 8);
             w.Bits('y', 8);
             w.Bits('z', 8);
             return w.Finish();
         },
         0},
        {"bytes since the last flush are lost",
         [] {
             return FixedStream([](Stream &s) {
                 // 40000 literals fill one window, which is written, and leave 7232 bytes pending.
                 // The bad distance code then drops those, so 32768 bytes come out.
                 std::mt19937 rng(5);
                 for (int i = 0; i < 40000; i++)
                     s.Literal(FixedLit(), (uint8_t)rng());
                 PutLength(s.w, FixedLit(), 3);
                 s.w.Code(30, 5);
             });
         },
         32768},
        {"fixed block without end-of-block code, data end",
         [] {
             // The first 32768 of these 50000 bytes are written when the window fills. The other
             // 17232 are lost when the input ends before an end-of-block code.
             return FixedStream([](Stream &s) {
                 for (int i = 0; i < 50000; i++)
                     s.Literal(FixedLit(), (uint8_t)(i * 7));
             });
         },
         32768},
        {"header only: the 1-bits past the end never end the block",
         [] { return Bytes{0x03}; }, 0},
        {"empty input", [] { return Bytes(); }, 0},
        {"stored block cut short",
         [] {
             Stream s;
             s.Stored(true, Bytes(100, 'q'));
             Bytes b = s.w.Finish();
             // LEN still says 100, but 99 data bytes are left.
             b.resize(b.size() - 1);
             return b;
         },
         0},
        {"non-final block, then the data end",
         [] {
             Stream s;
             // The block itself is whole. The failure is that its final flag is 0 and no further
             // block follows.
             s.Stored(false, Bytes(10, 'q'));
             return s.w.Finish();
         },
         0},
    };
    return cases;
}

TEST(InflateFailures, EachFailureFailsTheBlock)
{
    for (const FailureCase &c : FailureCases()) {
        SCOPED_TRACE(c.name);
        Bytes stream = c.make();
        EntryRun r = InflateEntry(stream);
        EXPECT_EQ(r.status, INFLATE_BAD_BLOCK);
        // Bytes leave the window in full pieces until a good end flushes the rest, so a failing
        // entry has written a multiple of 32768 bytes, 0 included.
        EXPECT_EQ(r.output.size(), c.written);
        for (uint32_t w : r.writes)
            EXPECT_EQ(w, 32768u);
        // The CRC must match the bytes that were written, also when the entry fails; decoded bytes
        // still in the window do not count.
        EXPECT_EQ(r.crc, ZlibCrc(r.output));
        // zlib fails these too, and what it produced starts with ours.
        Bytes z;
        EXPECT_FALSE(ZlibInflate(stream, &z));
        if (z.size() >= r.output.size())
            EXPECT_TRUE(std::equal(r.output.begin(), r.output.end(), z.begin()));
    }
}

TEST(InflateFailures, EveryTruncationOfAStreamFails)
{
    Bytes data = PseudoBinary(40000, 11);
    Bytes stream = ZlibRaw(data, 6, Z_DEFAULT_STRATEGY);
    // The step is 1 at a cut less than 64 bytes from either end and 97 elsewhere, which keeps the
    // number of runs small while the block header is cut at each byte.
    for (size_t cut = 0; cut < stream.size(); cut += (cut < 64 || stream.size() - cut < 64) ? 1 : 97) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        Bytes part(stream.begin(), stream.begin() + cut);
        EntryRun r = InflateEntry(part);
        EXPECT_EQ(r.status, INFLATE_BAD_BLOCK);
        // The 40000 bytes hold one full window. Depending on the cut, that window has been written
        // or it has not; a partial write would mean output from an unfinished stream.
        EXPECT_TRUE(r.output.size() == 0 || r.output.size() == 32768u);
        EXPECT_TRUE(std::equal(r.output.begin(), r.output.end(), data.begin()));
    }
}

// ---- Edge cases that decode ---------------------------------------------

struct GoodCase {
    const char *name;
    // Returns the whole Stream, not just its bits, because the test needs the bytes gathered in
    // expect next to the encoded form.
    std::function<Stream()> make;
    uint32_t lenient;  // features zlib rejects (then zlib is not asked)
};

const std::vector<GoodCase> &GoodCases()
{
    static const std::vector<GoodCase> cases = {
        {"HLIT 31 and HDIST 31",
         [] {
             // The header stores the counts as 288 - 257 = 31 and 32 - 1 = 31, the largest values
             // of the two 5-bit fields. Both codes are complete, so the counts are the one unusual
             // thing here.
             std::vector<int> lit(288, 9);
             for (int i = 256; i < 288; i++)
                 lit[i] = 6;
             Stream s;
             WriteDynamicHeader(s.w, true, lit, Distances32());
             HuffmanCode l(lit), d(Distances32());
             for (int i = 0; i < 300; i++)
                 s.Literal(l, (uint8_t)(i * 13));
             // The length exceeds the distance by two, so the last two bytes of the copy come from
             // bytes that the copy itself wrote.
             s.Copy(l, d, 258, 256);
             s.Copy(l, d, 3, 1);
             l.Put(s.w, 256);
             return s;
         },
         LENIENT_MANY_LITERAL_CODES | LENIENT_MANY_DISTANCE_CODES},
        {"code length 16 at the very start repeats length 0",
         [] {
             // Literals 0..5 have no code (the leading repeat), 6..11 take
             // 8 bits instead of 9 to keep the code complete.
             std::vector<int> lit = Literals286(), dist = {1};
             for (int i = 0; i < 12; i++)
                 lit[i] = i < 6 ? 0 : 8;
             // Symbol 16 repeats the length before it 3 + extra times, so {16, 3} stands for six
             // lengths. Nothing comes before it here, and the decoder takes the previous length as
             // 0.
             std::vector<LengthSymbol> symbols = {{16, 3}};
             for (size_t i = 6; i < lit.size(); i++)
                 symbols.push_back({lit[i], 0});
             symbols.push_back({1, 0});
             Stream s;
             WriteDynamicHeader(s.w, true, lit, dist, AllCodeLengthSymbols(), symbols);
             HuffmanCode l(lit), d(dist);
             s.Literal(l, 6);
             s.Literal(l, 7);
             s.Literal(l, 200);
             s.Copy(l, d, 10, 1);
             l.Put(s.w, 256);
             return s;
         },
         LENIENT_LEADING_REPEAT},
        {"code length repeats crossing into the distance lengths",
         [] {
             // The last literal/length lengths and the first distance
             // lengths are one run of 6 (16) and of zeros (18).
             std::vector<int> lit = Literals286();
             // Complete as 15/16 + 4/64 = 1. The four 6-bit lengths at the front continue the run
             // of 6 that ends the literal/length lengths.
             std::vector<int> dist(19, 4);
             for (int i = 0; i < 4; i++)
                 dist[i] = 6;
             std::vector<LengthSymbol> symbols;
             for (int i = 0; i <= 282; i++)
                 symbols.push_back({lit[i], 0});
             // The two sets of lengths are one sequence in the header, so a repeat may start in
             // the first and end in the second. A decoder that read them separately would stop
             // this run at 285.
             symbols.push_back({16, 3});  // lit 283..285, dist 0..2
             symbols.push_back({6, 0});   // dist 3
             for (int i = 4; i < 19; i++)
                 symbols.push_back({4, 0});
             Stream s;
             WriteDynamicHeader(s.w, true, lit, dist, AllCodeLengthSymbols(), symbols);
             HuffmanCode l(lit), d(dist);
             for (int i = 0; i < 600; i++)
                 s.Literal(l, (uint8_t)(i * 31 + i / 7));
             // The nineteen distance symbols reach up to 768, so all of these can be coded, and
             // the 600 literals before make them valid.
             for (int distance : {1, 2, 3, 4, 5, 9, 33, 128, 500})
                 s.Copy(l, d, 20, distance);
             l.Put(s.w, 256);
             return s;
         },
         0},
        {"zero lengths crossing into the distance lengths (18)",
         [] {
             // Literals 0..126 of 8 bits, 127 and the end code of 9, length
             // code 257 of 1 bit; distance codes 8 and 9 of 1 bit. One run
             // of 30 zeros covers literal/length 258..279 and distance 0..7.
             std::vector<int> lit(280, 0), dist(10, 0);
             // The shares are 127/256 + 2/512 = 1/2 for the literals and the end code, and 1/2 for
             // length symbol 257, which makes the code complete.
             for (int i = 0; i < 127; i++)
                 lit[i] = 8;
             lit[127] = lit[256] = 9;
             lit[257] = 1;
             dist[8] = dist[9] = 1;
             std::vector<LengthSymbol> symbols;
             for (int i = 0; i <= 257; i++)
                 symbols.push_back({lit[i], 0});
             // 22 lengths from 258 to 279 and 8 distance lengths make 30. Symbol 18 stands for 11
             // + extra zeros, so the extra value is 19.
             symbols.push_back({18, 30 - 11});
             symbols.push_back({1, 0});
             symbols.push_back({1, 0});
             Stream s;
             WriteDynamicHeader(s.w, true, lit, dist, AllCodeLengthSymbols(), symbols);
             HuffmanCode l(lit), d(dist);
             for (int i = 0; i < 40; i++)
                 s.Literal(l, (uint8_t)(i * 3 % 127));
             // Length 3 is the one length that has a code here. Distance symbol 8 covers 17 to 24
             // and symbol 9 covers 25 to 32, so 20 and 30 use one code each.
             s.Copy(l, d, 3, 20);
             s.Copy(l, d, 3, 30);
             l.Put(s.w, 256);
             return s;
         },
         0},
        {"one distance code of 15 bits: a sub-table behind an empty first level",
         [] {
             std::vector<int> lit = Literals286(), dist(4, 0);
             dist[3] = 15;
             Stream s;
             WriteDynamicHeader(s.w, true, lit, dist);
             HuffmanCode l(lit), d(dist);
             for (const char *c = "abcd"; *c; c++)
                 s.Literal(l, (uint8_t)*c);
             // Distance 4 is symbol 3, the single code declared, and needs no extra bits. The four
             // literals make it just reachable, and the nine bytes copied are "abcdabcda".
             s.Copy(l, d, 9, 4);
             l.Put(s.w, 256);
             return s;
         },
         LENIENT_INCOMPLETE_DISTANCES},
        {"blocks declaring the code of the block before, then another of the same size",
         [] {
             // The tables of a block serve the next one with the same
             // lengths; a change of lengths (not of counts) rebuilds them.
             std::vector<int> a = Literals286(), b = Literals286(), dist(30, 5);
             dist[0] = dist[1] = 4;      // complete
             // Swapping two lengths leaves the number of codes of each length unchanged. A reuse
             // check that compared just those counts would decode the last block with the tables
             // of the block before.
             std::swap(b['a'], b[257]);  // 'a' 5 bits, length 3 9 bits
             std::mt19937 rng(12);
             Stream s;
             for (int block = 0; block < 4; block++) {
                 // Blocks 0 to 2 declare the same lengths and block 3 the swapped ones. Block 3 is
                 // also the final one.
                 const std::vector<int> &lit = block < 3 ? a : b;
                 WriteDynamicHeader(s.w, block == 3, lit, dist);
                 HuffmanCode l(lit), d(dist);
                 // About three in four literals come from 'a' to 'c', so the symbol whose code
                 // length changes in the last block occurs often there.
                 for (int i = 0; i < 300; i++)
                     s.Literal(l, (uint8_t)(rng() % 4 ? 'a' + rng() % 3 : rng()));
                 s.Copy(l, d, 3 + block, 7 + block);
                 s.Copy(l, d, 40, 200);
                 l.Put(s.w, 256);
             }
             return s;
         },
         0},
        {"one distance code of length 1",
         [] {
             // The single code of 1 bit belongs to symbol 1, distance 2. It fills half of the code
             // space, which the format allows for a lone distance code, so no lenient feature is
             // expected.
             std::vector<int> lit = Literals286(), dist = {0, 1};
             Stream s;
             WriteDynamicHeader(s.w, true, lit, dist);
             HuffmanCode l(lit), d(dist);
             s.Literal(l, 'x');
             s.Literal(l, 'y');
             s.Copy(l, d, 40, 2);
             l.Put(s.w, 256);
             return s;
         },
         0},
        {"no distance code, literals only",
         [] {
             // The header cannot declare fewer than one distance length, so a block without
             // distances declares one of zero.
             std::vector<int> lit = Literals286(), dist = {0};
             Stream s;
             WriteDynamicHeader(s.w, true, lit, dist);
             HuffmanCode l(lit);
             for (int i = 0; i < 1000; i++)
                 s.Literal(l, (uint8_t)(i % 251));
             l.Put(s.w, 256);
             return s;
         },
         0},
        {"distance 1 length 258",
         [] {
             Stream s;
             s.FixedHeader(true);
             s.Literal(FixedLit(), 'r');
             // The longest copy from the closest source: one literal becomes 259 equal bytes, each
             // read from the byte written just before it.
             s.Copy(FixedLit(), FixedDist(), 258, 1);
             FixedLit().Put(s.w, 256);
             return s;
         },
         0},
        {"copies crossing position 32768 (destination, then source)",
         [] {
             Stream s;
             s.FixedHeader(true);
             std::mt19937 rng(9);
             for (int i = 0; i < 32700; i++)
                 s.Literal(FixedLit(), (uint8_t)rng());
             s.Copy(FixedLit(), FixedDist(), 200, 1000);  // 32700..32899
             s.Copy(FixedLit(), FixedDist(), 258, 190);   // source 32710.., dest 132..
             // The copy starts at position 33158 and reads from 390. In a window of 32768 bytes
             // both are offset 390, so source and destination are the same place.
             s.Copy(FixedLit(), FixedDist(), 250, 32768); // from one window back
             s.Copy(FixedLit(), FixedDist(), 10, 5);
             s.Copy(FixedLit(), FixedDist(), 258, 32700);
             FixedLit().Put(s.w, 256);
             return s;
         },
         0},
        {"stored blocks: mid-byte start, LEN 0, across the window end",
         [] {
             Stream s;
             s.FixedHeader(false);
             s.Literal(FixedLit(), 'a');  // 3 + 8 bits: the stored block starts mid-byte
             FixedLit().Put(s.w, 256);
             s.Stored(false, Bytes());
             // One byte is already in the window, so these 40000 bytes cross its end: 32767 fit
             // before the flush and the others go to the start.
             s.Stored(false, PseudoText(40000, 4));
             s.Stored(false, Bytes());
             s.FixedHeader(false);
             // Coded data after stored blocks shows that the bit reader resumes at the right byte.
             // The output stands at 40001 bytes, so the source is position 10001, written by the
             // stored block before the window wrapped.
             s.Copy(FixedLit(), FixedDist(), 100, 30000);
             FixedLit().Put(s.w, 256);
             s.Stored(true, Bytes(5, 'e'));
             return s;
         },
         0},
        {"every distance of 1 to 40 with lengths 3 to 40 and 250 to 258, amid literals",
         [] {
             // Far from the ends of the input, so the fast loop's rounds
             // take them: the byte, word and overlapping copies, and copies
             // whose first pieces read bytes the same copy writes.
             Stream s;
             s.FixedHeader(true);
             std::mt19937 rng(21);
             // These literals make all distances up to 40 valid from the first copy on and keep
             // the copies away from the start of the input. The 200 at the end do the same for the
             // other side.
             for (int i = 0; i < 200; i++)
                 s.Literal(FixedLit(), (uint8_t)rng());
             for (int distance = 1; distance <= 40; distance++) {
                 for (int length = 3; length <= 40; length++) {
                     s.Copy(FixedLit(), FixedDist(), length, distance);
                     s.Literal(FixedLit(), (uint8_t)rng());
                 }
                 // No literal separates these long copies, so one copy's end is followed directly
                 // by the next length symbol.
                 for (int length = 250; length <= 258; length++)
                     s.Copy(FixedLit(), FixedDist(), length, distance);
             }
             for (int i = 0; i < 200; i++)
                 s.Literal(FixedLit(), (uint8_t)rng());
             FixedLit().Put(s.w, 256);
             return s;
         },
         0},
        {"the final end-of-block code ends on the last bit",
         [] {
             // 3 header bits, six 9-bit literals, the 7-bit end code: 64 bits.
             Stream s;
             s.FixedHeader(true);
             for (int i = 0; i < 6; i++)
                 s.Literal(FixedLit(), (uint8_t)(200 + i));
             FixedLit().Put(s.w, 256);
             // Checks that the stream has no padding bits. If a literal took a code of another
             // length, the case would still decode but no longer test an end on a byte border.
             EXPECT_EQ(s.w.BitLength() % 8, 0u);
             return s;
         },
         0},
    };
    return cases;
}

TEST(InflateEdges, EachCaseDecodes)
{
    for (const GoodCase &c : GoodCases()) {
        SCOPED_TRACE(c.name);
        Stream s = c.make();
        Bytes stream = s.w.Finish();
        ExpectDecodes(stream, s.expect);
        // The flags tell of the latest run, the one inside ExpectDecodes, so they must be compared
        // before InflateEntry runs again on the cut stream below.
        EXPECT_EQ(InflateLenientFeatures, c.lenient);
        if (c.lenient == 0) {
            Bytes z;
            EXPECT_TRUE(ZlibInflate(stream, &z));
            EXPECT_TRUE(z == s.expect);
        }
        // Without the last byte the final block cannot end.
        Bytes cut(stream.begin(), stream.end() - 1);
        EXPECT_EQ(InflateEntry(cut).status, INFLATE_BAD_BLOCK);
    }
}

TEST(InflateWindow, OutputsOfOneWindowAndOneByteMore)
{
    for (size_t size : {32767u, 32768u, 32769u, 65536u}) {
        SCOPED_TRACE(size);
        Bytes data = PseudoText(size, 21);
        // A size that is an exact multiple of the window must not end in an empty write: 32768
        // gives one write, 32769 gives 32768 and 1, and 65536 gives two full ones.
        std::vector<uint32_t> expect(size / 32768, 32768u);
        if (size % 32768)
            expect.push_back(size % 32768);
        // Level 0 makes stored blocks and level 6 coded ones, so the bulk copy and the symbol
        // loops both meet the window's end at these sizes.
        for (int level : {0, 6}) {
            EntryRun r = InflateEntry(ZlibRaw(data, level, Z_DEFAULT_STRATEGY));
            EXPECT_EQ(r.status, INFLATE_OK);
            EXPECT_EQ(r.writes, expect);
            EXPECT_TRUE(r.output == data);
        }
    }
}

TEST(InflateWindow, SecondEntryUsesTheFixedTablesOfTheFirst)
{
    // An earlier test in the same process may have built the tables already, so they are freed to
    // get a known start.
    FreeFixedTables();
    Bytes a = PseudoText(5000, 1), b = PseudoBinary(70000, 2);
    EXPECT_FALSE(FixedTablesBuilt);
    ExpectDecodes(ZlibRaw(a, 6, Z_FIXED), a);
    ASSERT_TRUE(FixedTablesBuilt);
    const HuffEntry *lit = FixedLiteralTable, *dist = FixedDistanceTable;
    ExpectDecodes(ZlibRaw(b, 6, Z_FIXED), b);
    // Unchanged pointers show that the second entry used the tables already in place and did not
    // allocate new ones.
    EXPECT_EQ(FixedLiteralTable, lit);
    EXPECT_EQ(FixedDistanceTable, dist);
    FreeFixedTables();
    EXPECT_FALSE(FixedTablesBuilt);
    EXPECT_EQ(FixedLiteralTable, nullptr);
    // After the release, the next fixed block has to build the tables again instead of relying on
    // the old pointers.
    ExpectDecodes(ZlibRaw(a, 1, Z_FIXED), a);
}

// ---- Input reads ---------------------------------------------------------

// Each read asks for min(bytes not yet read, 32768), never more.
void ExpectBoundedReads(const EntryRun &r, size_t dataSize)
{
    // Counts the bytes received, not those requested, as a short read leaves the rest to be asked
    // for again. With full reads, 40000 bytes give requests of 32768 and 7232.
    size_t done = 0;
    for (size_t i = 0; i < r.readRequests.size(); i++) {
        EXPECT_EQ(r.readRequests[i], std::min<size_t>(dataSize - done, 32768)) << "read " << i;
        done += r.readSizes[i];
    }
    EXPECT_LE(done, dataSize);
}

TEST(InflateInput, ReadsAreBoundedByTheEntryAndShortReadsAreResumed)
{
    Bytes data = PseudoText(200000, 31);
    std::mt19937 rng(31);
    // Random bytes hardly compress, so these 100000 keep the stream above the 98304 bytes that the
    // assertion below demands and the input buffer has to be refilled several times.
    for (int i = 0; i < 100000; i++)
        data.push_back((uint8_t)rng());
    Bytes stream = ZlibRaw(data, 1, Z_DEFAULT_STRATEGY);
    ASSERT_GT(stream.size(), 3 * 32768u);
    // A limit of 1 can split each multi-byte field and code across reads. 32767 stays one byte
    // short of a full request.
    for (uint32_t limit : {0u, 1u, 1000u, 32767u}) {
        SCOPED_TRACE(limit);
        EntryRun r = InflateEntry(stream, limit);
        EXPECT_EQ(r.status, INFLATE_OK);
        EXPECT_TRUE(r.output == data);
        ExpectBoundedReads(r, stream.size());
    }
}

TEST(InflateInput, BytesAfterTheEntryAreNotRead)
{
    Bytes data = PseudoText(100000, 5);
    Bytes stream = ZlibRaw(data, 9, Z_DEFAULT_STRATEGY);
    Bytes archive = stream;
    archive.insert(archive.end(), 5000, 0xAB);
    Host = CoreHost();
    // The entry claims the 5000 extra bytes too. Decoding must end at the final block regardless
    // of what follows it.
    EntryRun r = InflateEntry(archive, 0);  // DataRemaining = archive size
    EXPECT_EQ(r.status, INFLATE_OK);
    // With DataRemaining = the stream's size, the reads stop at its end.
    Host = CoreHost();
    // Inflate is called directly here because InflateEntry takes DataRemaining from the size of
    // its input, while this run needs the file to be longer than the entry. The host and the entry
    // state are therefore set up by hand.
    Host.input = archive;
    Entry.DataRemaining = (int32_t)stream.size();
    Entry.RunningCrc = 0xFFFFFFFFu;
    Entry.Flags = 0;
    EXPECT_EQ(Inflate(), INFLATE_OK);
    // Equality checks both sides: the stream has been read to its end and none of the 0xAB bytes
    // has been touched.
    EXPECT_EQ(Host.inputPos, stream.size());
    EXPECT_TRUE(Host.output == data);
}

TEST(InflateInput, EntryLongerThanTheFileFails)
{
    Bytes data = PseudoText(50000, 6);
    Bytes stream = ZlibRaw(data, 6, Z_DEFAULT_STRATEGY);
    Bytes part(stream.begin(), stream.begin() + stream.size() / 2);
    Host = CoreHost();
    Host.input = part;
    // The entry promises the full size while the file holds half of it, so reads run dry before
    // DataRemaining reaches zero. That must end as a bad block and not as a wait for more data.
    Entry.DataRemaining = (int32_t)stream.size();
    Entry.RunningCrc = 0xFFFFFFFFu;
    Entry.Flags = 0;
    EXPECT_EQ(Inflate(), INFLATE_BAD_BLOCK);
    EXPECT_TRUE(std::equal(Host.output.begin(), Host.output.end(), data.begin()));
}

// ---- Stored entries ------------------------------------------------------

TEST(CopyStored, CopiesInBoundedReadsAndFoldsTheWrittenBytes)
{
    Bytes data = PseudoBinary(100000, 41);
    // The second limit makes reads shorter than the request, so the copy has to go on from what it
    // received instead of assuming a full buffer.
    for (uint32_t limit : {0u, 7000u}) {
        SCOPED_TRACE(limit);
        EntryRun r = StoreEntry(data, WholeInput, limit);
        EXPECT_TRUE(r.output == data);
        EXPECT_EQ(r.crc, ZlibCrc(data));
        ExpectBoundedReads(r, data.size());
        EXPECT_EQ(r.writes, r.readSizes);  // one write per read
    }
}

TEST(CopyStored, CrcCoversWhatTheWriteReports)
{
    Bytes data = PseudoText(70000, 42);
    // With the last argument 10, each write reports ten bytes fewer than it was given. The 70000
    // bytes go out as 32768, 32768 and 4464.
    EntryRun r = StoreEntry(data, WholeInput, 0, 10);
    ASSERT_EQ(r.writes.size(), 3u);
    Bytes reported;
    size_t at = 0;
    for (uint32_t w : r.writes) {
        // The expected CRC leaves out the last ten bytes of each write: 32758, 32758 and 4454
        // bytes are counted. The position still advances by the full size, because the copy does
        // not send the unreported bytes again.
        reported.insert(reported.end(), data.begin() + at, data.begin() + at + w - 10);
        at += w;
    }
    EXPECT_EQ(r.crc, ZlibCrc(reported));
}

TEST(CopyStored, EmptyNegativeAndOverlongEntries)
{
    EntryRun empty = StoreEntry(Bytes{1, 2, 3}, 0);
    EXPECT_TRUE(empty.readRequests.empty());
    EXPECT_TRUE(empty.writes.empty());
    EXPECT_EQ(empty.crc, 0u);  // ~0xFFFFFFFF: the CRC-32 of no data

    // A negative size means nothing to copy. Treated as unsigned, -5 would turn into a request for
    // a huge amount of data.
    EntryRun negative = StoreEntry(Bytes{1, 2, 3}, -5);
    EXPECT_TRUE(negative.readRequests.empty());
    EXPECT_TRUE(negative.writes.empty());
    EXPECT_EQ(negative.crc, 0u);

    Bytes data = PseudoText(40000, 43);
    // The entry claims 1000 bytes more than the file holds. The copy must end when no more input
    // comes, with the available bytes written and covered by the CRC.
    EntryRun longer = StoreEntry(data, (int64_t)data.size() + 1000);
    EXPECT_TRUE(longer.output == data);
    EXPECT_EQ(longer.crc, ZlibCrc(data));
}

// ---- Table build ---------------------------------------------------------

// Decodes the bit-reversed code `bits` with the tables; returns the entry
// and the bits it took.
const HuffEntry *Walk(const HuffEntry *table, unsigned width, uint32_t bits, unsigned *used)
{
    *used = 0;
    // Deflate codes arrive with their first bit lowest, so the low width bits of the input are the
    // index into the first level.
    const HuffEntry *e = &table[bits & ((1u << width) - 1)];
    // Op above 16, other than the invalid mark 99, is a link: Op - 16 more bits index a sub-table
    // that starts at Value. Op 19 means three further bits, taken after the link's own Bits are
    // dropped.
    if (e->Op > 16 && e->Op != 99) {
        bits >>= e->Bits;
        *used += e->Bits;
        e = &table[e->Value + (bits & ((1u << (e->Op - 16)) - 1))];
        EXPECT_FALSE(e->Op > 16 && e->Op != 99) << "a sub-table entry links further";
    }
    *used += e->Op <= 13 ? e->Bits - e->Op : e->Bits;  // without the extra bits
    return e;
}

uint32_t Reverse(uint32_t code, int length)
{
    // Canonical codes are counted with the first bit highest, while the tables are indexed with it
    // lowest. Code 110 of 3 bits becomes 011, index 3.
    uint32_t r = 0;
    for (int i = 0; i < length; i++)
        r |= ((code >> i) & 1u) << (length - 1 - i);
    return r;
}

// Random prefix codes (leaves split at random, lengths <= 15), complete and
// with a leaf taken away, built with the decoder's widths into the room it
// gives them and with other widths: every bit pattern of the longest length
// decodes to the symbol whose code starts it, or as invalid when none does.
TEST(HuffTable, EveryPatternOfRandomCodesDecodes)
{
    // Indexed by symbol - 257: symbol 257 has base 3 and symbol 285 has base 258. The last two
    // entries are for 286 and 287, which carry no length.
    static const uint16_t base[31] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23,  27, 31,
                                      35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258, 0, 0};
    // An extra count of 99 goes into the table as Op, so symbols 286 and 287 decode as invalid
    // just like a vacant pattern.
    static const uint16_t extra[31] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2,
                                       3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0, 99, 99};
    std::mt19937 rng(77);
    for (int round = 0; round < 400; round++) {
        // Rounds take turns between the sizes of the three codes: 19 code length symbols, 30 to 32
        // distances, and 257 to 288 literal/length symbols.
        unsigned n = round % 3 == 0 ? 19 : round % 3 == 1 ? 30 + rng() % 3 : 257 + rng() % 32;
        unsigned used = 2 + rng() % (n - 1);
        int longest = n == 19 ? 7 : 15;  // code length codes have 3-bit lengths
        std::vector<int> leaves = {0};
        while (leaves.size() < used) {
            // Often split the newest leaf again: long codes need sub-tables.
            size_t i = rng() % 2 ? leaves.size() - 1 : rng() % leaves.size();
            if (leaves[i] >= longest)
                continue;
            // Replacing a leaf of depth d by two of depth d + 1 keeps the code complete: {0}
            // becomes {1, 1}, then perhaps {1, 2, 2}. The first split also makes a code with at
            // least two symbols.
            leaves[i]++;
            leaves.push_back(leaves[i]);
        }
        // Taking one of at least three leaves away leaves two or more, so the result is not the
        // lone 1-bit code that counts as complete.
        bool incomplete = round % 4 >= 2 && leaves.size() > 2;
        if (incomplete)
            leaves.erase(leaves.begin() + rng() % leaves.size());
        if (round % 7 == 6 && n != 19) {
            // Every code deeper: a set without any code as short as the
            // first level (sub-tables only, for what an incomplete distance
            // code may declare).
            for (int &leaf : leaves)
                leaf = std::min(15, leaf + 9);
            // Depths of 10 to 15 bits for at most 288 symbols fill a small part of the code space,
            // so the set is incomplete whatever it was before.
            incomplete = true;
        }
        std::vector<unsigned> symbols(n);
        for (unsigned i = 0; i < n; i++)
            symbols[i] = i;
        // Shuffled so that the lengths land on arbitrary symbols. Symbols beyond the leaves keep
        // length 0 and must not turn up in the table.
        std::shuffle(symbols.begin(), symbols.end(), rng);
        std::vector<uint8_t> lengths(n, 0);
        int kmax = 0;
        for (size_t i = 0; i < leaves.size(); i++) {
            lengths[symbols[i]] = (uint8_t)leaves[i];
            kmax = std::max(kmax, leaves[i]);
        }
        // The number of symbols that stand for themselves: 257 for literals and the end code. The
        // smaller codes have no base or extra values in this test, so all their symbols count.
        unsigned s = n > 256 ? 257 : n;
        // The decoder's requests and room, then other widths with ample room.
        unsigned width = n == 19 ? CODE_LENGTH_LOOKUP_BITS
                         : n <= 32 ? DISTANCE_LOOKUP_BITS : LITERAL_LOOKUP_BITS;
        size_t room = n == 19 ? CODE_LENGTH_TABLE_SIZE : n <= 32 ? DISTANCE_TABLE_SIZE : LITERAL_TABLE_SIZE;
        if (round % 5 == 4) {
            width = 6 + rng() % 6;
            room = 1 << 16;
        }
        std::vector<HuffEntry> table(room);
        // A set whose longest code has 1 bit is reported as complete even when half of the space
        // is vacant, as with {0, 1} in StatusesAndWidths.
        int expected = incomplete && kmax != 1 ? HUFF_INCOMPLETE : HUFF_COMPLETE;
        // width goes in as the requested first-level bits and comes back as the bits really used.
        // Walk below must index with the returned value.
        ASSERT_EQ(BuildHuffTable(lengths.data(), n, s, base, extra, table.data(), (unsigned)room, &width),
                  expected)
            << "round " << round;
        if (n == 19 && room == CODE_LENGTH_TABLE_SIZE)
            ASSERT_EQ(width, (unsigned)kmax) << "code length codes take one lookup";
        std::vector<int> asInt(lengths.begin(), lengths.end());
        // The codes come from the test's own builder, so the tables are checked against a separate
        // assignment and not against themselves.
        HuffmanCode code(asInt);
        // Symbol of each reversed code, by length.
        std::vector<std::vector<int>> byCode(16);
        for (int k = 1; k <= 15; k++)
            byCode[k].assign(1u << k, -1);
        for (unsigned sym = 0; sym < n; sym++)
            if (lengths[sym] != 0)
                byCode[lengths[sym]][Reverse(code.codes[sym], lengths[sym])] = (int)sym;
        for (uint32_t bits = 0; bits < (1u << kmax); bits++) {
            unsigned took;
            const HuffEntry *e = Walk(table.data(), width, bits, &took);
            int sym = -1;
            unsigned k = 1;
            // In a prefix code at most one code can start a given pattern, so the first match is
            // the answer and the order of lengths does not matter.
            for (; k <= (unsigned)kmax && sym < 0; k++)
                sym = byCode[k][bits & ((1u << k) - 1)];
            if (sym < 0) {
                ASSERT_EQ(e->Op, 99) << "round " << round << " pattern " << bits;
                continue;
            }
            // Walk leaves extra bits out of its count, so this checks the code length alone, over
            // one lookup or two.
            ASSERT_EQ(took, lengths[sym]) << "round " << round << " symbol " << sym;
            if ((unsigned)sym < s) {
                // Op 16 marks a literal and 15 the end of the block, symbol 256. In the smaller
                // codes all symbols are below 256 and so get 16.
                ASSERT_EQ(e->Op, sym < 256 ? 16 : 15);
                ASSERT_EQ(e->Value, sym);
            } else {
                ASSERT_EQ(e->Op, extra[sym - s]);
                ASSERT_EQ(e->Value, base[sym - s]);
            }
        }
    }
}

TEST(HuffTable, StatusesAndWidths)
{
    struct Case {
        std::vector<uint8_t> lengths;
        unsigned requested;
        int status;
        unsigned width;  // made (when built)
    };
    std::vector<uint8_t> fixed(288);
    // The fixed code of the format. Its longest codes have 9 bits, so a first level of 9 needs no
    // sub-tables while the request for 7 in the cases below does.
    for (int i = 0; i < 288; i++)
        fixed[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
    std::vector<uint8_t> eob5(286, 9);  // end-of-block code of 5 bits
    for (int i = 256; i < 286; i++)
        eob5[i] = 6;
    eob5[256] = eob5[257] = 5;
    eob5[258] = 6;
    std::vector<uint8_t> tooLong(30, 5);
    // 15 is the longest length a stream can declare. 16 must be refused by the builder, with the
    // same status as an over-subscribed set.
    tooLong[3] = 16;
    const Case cases[] = {
        {{0, 0, 0}, 7, HUFF_COMPLETE, 0},
        {{0, 1}, 6, HUFF_COMPLETE, 1},           // one code of length 1
        {{1, 2}, 6, HUFF_INCOMPLETE, 2},
        {{2, 0, 0}, 6, HUFF_INCOMPLETE, 2},      // one code of length 2
        {{1, 1, 1}, 6, HUFF_OVERSUBSCRIBED, 0},
        {tooLong, 6, HUFF_OVERSUBSCRIBED, 0},    // no stream declares 16 bits
        {std::vector<uint8_t>(32, 5), 9, HUFF_COMPLETE, 5},  // lowered to the longest
        {std::vector<uint8_t>(32, 5), 3, HUFF_COMPLETE, 3},  // never wider than asked
        {{0, 15}, 8, HUFF_INCOMPLETE, 8},        // one 15-bit code: a sub-table
        {fixed, 9, HUFF_COMPLETE, 9},            // every fixed code in one lookup
        {fixed, 7, HUFF_COMPLETE, 7},
        {eob5, 10, HUFF_COMPLETE, 9},            // a short end-of-block code changes nothing
    };
    for (const Case &c : cases) {
        std::vector<HuffEntry> table(1 << 16, HuffEntry{1, 2, 3});
        unsigned width = c.requested;
        unsigned n = (unsigned)c.lengths.size();
        // Same rule as in the random test: from symbol 257 on, base and extra are looked up, here
        // in tables of zeros, as this test looks at statuses and widths only.
        unsigned s = n > 256 ? 257 : n;
        static const uint16_t zeros[32] = {0};
        EXPECT_EQ(BuildHuffTable(c.lengths.data(), n, s, zeros, zeros, table.data(), (unsigned)table.size(),
                                 &width),
                  c.status)
            << "n " << n;
        // After a refusal neither the width nor the table has a defined content to compare.
        if (c.status == HUFF_OVERSUBSCRIBED)
            continue;
        EXPECT_EQ(width, c.width) << "n " << n;
        if (c.width == 0)
            EXPECT_EQ(table[0].Op, 99) << "a table without codes decodes as invalid";
    }
    // Vacant patterns decode as invalid: {1, 2} leaves pattern 11.
    const uint8_t incomplete[2] = {1, 2};
    // Four entries are exactly enough, because the width is lowered from 6 to the longest code, 2
    // bits. Base and extra may be null here, as both symbols stand for themselves.
    HuffEntry table[4];
    unsigned width = 6;
    ASSERT_EQ(BuildHuffTable(incomplete, 2, 2, nullptr, nullptr, table, 4, &width), HUFF_INCOMPLETE);
    unsigned took;
    EXPECT_EQ(Walk(table, width, 0x3, &took)->Op, 99);
    // Symbol 1 has code 10, which read with the first bit lowest is 01, hence index 1.
    EXPECT_EQ(Walk(table, width, 0x1, &took)->Value, 1);
    EXPECT_EQ(Walk(table, width, 0x0, &took)->Value, 0);
    // A table that does not fit its room is refused, never written past it:
    // the first level too large, then the sub-tables.
    static const uint16_t zeros[32] = {0};
    for (unsigned room : {256u, 128u}) {
        // The 64 entries past the room hold a known value, and the loop below finds a write into
        // them. The builder is told of room entries alone.
        std::vector<HuffEntry> guarded(room + 64, HuffEntry{1, 2, 3});
        // With 9 bits the first level needs 512 entries and 256 are there. With 7 bits it fills
        // the 128 exactly, and the sub-tables for the 9-bit codes have no place left.
        width = room == 256 ? 9 : 7;
        EXPECT_EQ(BuildHuffTable(eob5.data(), 286, 257, zeros, zeros, guarded.data(), room, &width),
                  HUFF_NO_MEMORY);
        for (unsigned i = room; i < guarded.size(); i++)
            ASSERT_EQ(guarded[i].Value, 3) << "written past the room at " << i;
    }
}

}  // namespace
