/*
 * Breaks a server command into what its handler needs: words, remaining text and numbers. The
 * word-list form of rest_after joins the leading words and passes them to the other form. The
 * number readers turn an empty parse result into a CommandError that quotes the word.
 */
#include "net/words.h"

#include "state/text.h"

namespace net {

std::vector<std::string> split_words(std::string_view s) { return text::split(s); }

std::string rest_after(std::string_view text, const std::vector<std::string>& words, size_t k) {
    std::string lead;
    for (size_t i = 0; i < k && i < words.size(); ++i) {
        lead += words[i];
        lead += ' ';
    }
    return rest_after(text, lead);
}

std::string rest_after(std::string_view text, std::string_view lead) {
    // An empty lead would match at every position without moving forward, and the loop would never
    // end.
    if (lead.empty()) return std::string(text);
    std::string out;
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
