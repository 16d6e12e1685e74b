#include "net/words.h"

#include "state/text.h"

namespace net {

std::vector<std::string> split_words(std::string_view s) {
    // text::split's rule, with plain ASCII (nearly every byte of a packet) read without decoding.
    std::vector<std::string> words;
    words.reserve(8);
    size_t i = 0;
    size_t word_start = std::string_view::npos;
    while (i < s.size()) {
        const size_t at = i;
        const auto b = static_cast<unsigned char>(s[i]);
        bool space;
        if (b < 0x80) {
            ++i;
            space = b == 0x20 || (b >= 0x09 && b <= 0x0D) || (b >= 0x1C && b <= 0x1F);
        } else {
            const char32_t c = text::next_code_point(s, i);
            const bool invalid = c == 0xFFFD && i - at != 3;
            space = !invalid && text::is_space(c);
        }
        if (space) {
            if (word_start != std::string_view::npos) {
                words.emplace_back(s.substr(word_start, at - word_start));
                word_start = std::string_view::npos;
            }
        } else if (word_start == std::string_view::npos) {
            word_start = at;
        }
    }
    if (word_start != std::string_view::npos) words.emplace_back(s.substr(word_start));
    return words;
}

std::string rest_after(std::string_view text, const std::vector<std::string>& words, size_t k) {
    std::string lead;
    for (size_t i = 0; i < k && i < words.size(); ++i) {
        lead += words[i];
        lead += ' ';
    }
    std::string out;
    if (lead.empty()) return std::string(text);
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t found = text.find(lead, pos);
        if (found == std::string_view::npos) {
            out.append(text.substr(pos));
            break;
        }
        out.append(text.substr(pos, found - pos));
        pos = found + lead.size();
    }
    return out;
}

int64_t to_int(std::string_view word) {
    auto n = text::parse_int(word);
    if (!n) throw CommandError("not a whole number: '" + std::string(word) + "'");
    return *n;
}

double to_real(std::string_view word) {
    auto d = text::parse_float(word);
    if (!d) throw CommandError("not a number: '" + std::string(word) + "'");
    return *d;
}

}  // namespace net
