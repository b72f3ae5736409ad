// Internal: the code page numbers that builds before the language codes
// kept in "codepage" and "codepage_mediaservice".
#pragma once

namespace kest::codepage {

// The language code that stands for the Windows or DOS code page `number`:
// those of the Asian, Cyrillic, Central European and Turkish regions by
// name, and "enu" for Western Europe (850) and every other number.
inline const char *language_of_number(long number) {
    struct Entry {
        long number;
        const char *language;
    };
    static constexpr Entry kLanguages[] = {
        {936, "chs"}, {950, "cht"}, {949, "krn"}, {932, "jpn"}, {866, "rus"}, {852, "plk"}, {1254, "trk"},
    };
    for (const Entry &entry : kLanguages)
        if (entry.number == number) return entry.language;
    return "enu";
}

}  // namespace kest::codepage
