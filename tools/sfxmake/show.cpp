/*
 * Reports on a self-extractor by walking the file from front to back: the executable image, the
 * header record, the trailing records, then the zip data, where each step starts from an offset
 * the earlier ones gave. The record readers take only offsets, so the data has to be bound before
 * the first of them runs, and it is unbound once the archive has been read. When the image, a
 * record or the archive cannot be read, the report stops there with status 2, behind whatever was
 * already printed.
 */
#include "show.h"

#include <stdlib.h>

#include <map>

#include "archivecheck.h"
#include "codepage.h"
#include "hints.h"
#include "sfxparse.h"
#include "stubres.h"

namespace {

const char *const kStringNames[HEADER_STRING_COUNT] = {"caption", "dir", "command", "regfail",
                                                       "message"};

int Refuse(const std::string &path, const std::string &why) {
    fprintf(stderr, "sfxmake: '%s': %s\n", path.c_str(), why.c_str());
    return 2;
}

std::string OptionList(uint16_t options) {
    std::string list;
    for (size_t i = 0; i < kOptionNameCount; ++i)
        if (options & kOptionNames[i].bit) list += std::string(list.empty() ? "" : " ") + kOptionNames[i].name;
    // The top five bits are added as one number behind the names: 0x8800 adds "0x8800", with a
    // space before it if the list already holds a name.
    uint16_t unnamed = options & 0xF800;
    if (unnamed) {
        char extra[24];
        snprintf(extra, sizeof extra, "%s0x%04X", list.empty() ? "" : " ", unnamed);
        list += extra;
    }
    return list.empty() ? "none" : list;
}

}  // namespace

int ShowSelfExtractor(const std::string &path, const std::string &data, FILE *out) {
    const uint32_t kHeaders = 4096;
    // Offsets here are 32 bits wide, so the size of a larger file is clamped instead of wrapping
    // round to a small one.
    uint32_t size = data.size() > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)data.size();
    const uint8_t *bytes = (const uint8_t *)data.data();
    uint32_t imageEnd = ImageEndOf(bytes, size < kHeaders ? size : kHeaders);
    if (imageEnd == 0 || imageEnd >= size) return Refuse(path, "not a self-extractor (no image with data behind it)");
    BindArchive(&data);
    HeaderRecord header;
    if (ReadHeaderRecord(imageEnd, &header) != PARSE_OK)
        return Refuse(path, "no self-extractor header behind the stub's image");
    TrailingRecords trailing;
    bool spanned = (header.Options & 0x0400) != 0;
    // The status is acted on only further down, so the header's texts and numbers still get
    // printed when one of these records is damaged.
    int status = ReadTrailingRecordsAt(imageEnd + header.RecordSize, spanned, &trailing);

    std::string version, error;
    bool present = false;
    Translation translation;
    // A version that cannot be read doesn't end the report: present stays false and the line says
    // "(none)".
    FileVersionOf(data.substr(0, imageEnd), &version, &present, &error, &translation);
    unsigned codePage = translation.codePage ? translation.codePage : 1252;
    fprintf(out, "stub: %u bytes, version %s, version block language 0x%04X, code page %u\n",
            imageEnd, present ? version.c_str() : "(none)", translation.language, codePage);
    for (int i = 0; i < HEADER_STRING_COUNT; ++i) {
        const char *text = header.Strings[i];
        fprintf(out, "%-9s %s\n", (std::string(kStringNames[i]) + ":").c_str(),
                text ? ("\"" + FromCodePage(text, codePage) + "\"").c_str() : "(absent)");
        // An absent text is null, which free accepts.
        free(header.Strings[i]);
    }
    fprintf(out, "options:  0x%04X %s\n", header.Options, OptionList(header.Options).c_str());
    fprintf(out, "overwrite: %d (0 overwrite, 1 don't overwrite, 2 confirm)\n", header.OverwriteMode);
    fprintf(out, "message-style: 0x%X\n", header.StartMessageStyle);
    if (status != PARSE_OK) return Refuse(path, "record 2 or 3 of the header is damaged (the stub says \"Archive corrupted\")");
    if (spanned)
        fprintf(out, "volumes:  base \"%s\", extension \"%s\"\n",
                trailing.VolumeName ? trailing.VolumeName : "", trailing.VolumeExtension ? trailing.VolumeExtension : "");
    free(trailing.VolumeName);
    free(trailing.VolumeExtension);

    uint32_t padding = 0;
    uint32_t zipEnd = ArchiveEndOf(bytes, size < kHeaders ? size : kHeaders, size, trailing.ZipStart, &padding);
    fprintf(out, "signed:   %s\n", padding ? "yes (a certificate table ends the file)" : "no");
    ArchiveReport archive = ReadArchiveAsStub(data, trailing.ZipStart, zipEnd, padding, spanned);
    BindArchive(nullptr);
    if (!archive.ok) return Refuse(path, "the archive: " + archive.reason);
    uint64_t total = 0;
    std::map<uint16_t, uint32_t> methods;
    for (const ArchiveEntry &e : archive.entries) {
        total += e.size;
        ++methods[e.method];
    }
    fprintf(out, "archive:  %u bytes at offset %u, %zu files (%u folders), %llu bytes unpacked\n",
            zipEnd - trailing.ZipStart, trailing.ZipStart, archive.entries.size(), archive.folders,
            (unsigned long long)total);
    for (const auto &m : methods) {
        // WhyNotExtractable wants a whole entry, so one with just the method set serves to get the
        // text for methods other than 0 and 8.
        ArchiveEntry probe;
        probe.method = m.first;
        const char *name = m.first == 0 ? "stored" : m.first == 8 ? "deflated" : nullptr;
        fprintf(out, "  %s: %u\n", name ? name : WhyNotExtractable(probe).c_str(), m.second);
    }
    for (const ArchiveEntry &e : archive.entries)
        if (!e.extractable)
            fprintf(out, "  the stub cannot extract '%s' (%s)\n", e.name.c_str(), WhyNotExtractable(e).c_str());
    // Entries the stub cannot extract are only listed; they don't change the result.
    return 0;
}
