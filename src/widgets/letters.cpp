/*
 * Changes letters between their capital and small forms by fixed code point offsets, tests for
 * numeric characters, and turns text into code points and back. The two case functions cover the
 * same blocks in opposite directions, and the header's is_cased and is_capital rest on them, so a
 * block changed in one needs the matching change in the other. A character outside the blocks
 * comes back unchanged.
 */
#include "widgets/letters.h"

#include "state/text.h"

namespace widgets {

char32_t lower_letter(char32_t c) {
    if (c >= U'A' && c <= U'Z') return c + 32;
    if (c < 0x80) return c;
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
    // Capital and small letters alternate here with the capital even: 0x100 gives 0x101, and 0x101
    // stays. In the next two blocks the capital is odd: 0x139 gives 0x13A.
    if ((c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) return (c % 2 == 0) ? c + 1 : c;
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c % 2 == 1) ? c + 1 : c;
    if (c == 0x178) return 0xFF;
    if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) return c + 32;
    if (c >= 0x410 && c <= 0x42F) return c + 32;
    if (c >= 0x400 && c <= 0x40F) return c + 80;
    return c;
}

char32_t upper_letter(char32_t c) {
    if (c >= U'a' && c <= U'z') return c - 32;
    if (c < 0x80) return c;
    // 0xF7 is the division sign; 32 less would turn it into the multiplication sign.
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 32;
    if (c == 0xFF) return 0x178;
    if ((c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) return (c % 2 == 1) ? c - 1 : c;
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c % 2 == 0) ? c - 1 : c;
    // 0x3C2, the final sigma, stays as it is, since 32 less is 0x3A2, which holds no letter.
    if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return c - 32;
    if (c >= 0x430 && c <= 0x44F) return c - 32;
    if (c >= 0x450 && c <= 0x45F) return c - 80;
    return c;
}

bool is_numeric(char32_t c) {
    struct Range {
        char32_t low, high;
    };
    static constexpr Range ranges[] = {
        {0x30, 0x39},     {0xB2, 0xB3},     {0xB9, 0xB9},     {0xBC, 0xBE},     {0x660, 0x669},
        {0x6F0, 0x6F9},   {0x7C0, 0x7C9},   {0x966, 0x96F},   {0x9E6, 0x9EF},   {0xA66, 0xA6F},
        {0xAE6, 0xAEF},   {0xB66, 0xB6F},   {0xBE6, 0xBF2},   {0xC66, 0xC6F},   {0xCE6, 0xCEF},
        {0xD66, 0xD78},   {0xE50, 0xE59},   {0xED0, 0xED9},   {0xF20, 0xF33},   {0x1040, 0x1049},
        {0x17E0, 0x17E9}, {0x1810, 0x1819}, {0x2070, 0x2070}, {0x2074, 0x2079}, {0x2080, 0x2089},
        {0x2150, 0x2182}, {0x2185, 0x2189}, {0x2460, 0x249B}, {0x24EA, 0x24FF}, {0x2776, 0x2793},
        {0x3007, 0x3007}, {0x3021, 0x3029}, {0x3038, 0x303A}, {0x3192, 0x3195}, {0x3220, 0x3229},
        {0x3248, 0x324F}, {0x3251, 0x325F}, {0x3280, 0x3289}, {0x32B1, 0x32BF}, {0xFF10, 0xFF19},
    };
    // Both bounds belong to the range, so a single character has low equal to high.
    for (const auto& r : ranges)
        if (c >= r.low && c <= r.high) return true;
    // The CJK number ideographs one to ten, hundred, thousand, ten thousand.
    switch (c) {
        case 0x4E00: case 0x4E8C: case 0x4E09: case 0x56DB: case 0x4E94: case 0x516D:
        case 0x4E03: case 0x516B: case 0x4E5D: case 0x5341: case 0x767E: case 0x5343:
        case 0x4E07: case 0x96F6:
            return true;
        default:
            return false;
    }
}

std::u32string code_points(const std::string& s) {
    std::u32string out;
    size_t i = 0;
    while (i < s.size()) out.push_back(text::next_code_point(s, i));
    return out;
}

std::string utf8(const std::u32string& s) {
    std::string out;
    for (char32_t c : s) text::append_utf8(out, c);
    return out;
}

}  // namespace widgets
