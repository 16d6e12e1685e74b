// The server commands' words: split at runs of white space, the "rest after k words" rule, and
// the number forms that arguments use.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace net {

// A word that is not the number it must be, or a command that has no words.
struct CommandError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Splits at runs of white space (the full Unicode white-space set); no empty words.
std::vector<std::string> split_words(std::string_view text);

// The text with every occurrence of its first k words, each followed by one blank, removed.
std::string rest_after(std::string_view text, const std::vector<std::string>& words, size_t k);
// The same, the leading words already joined, each followed by one blank.
std::string rest_after(std::string_view text, std::string_view lead);

// A whole number: an optional sign and decimal digits. Raises CommandError.
int64_t to_int(std::string_view word);
// A number: whole, decimal fraction or exponent form, "inf" and "nan" as Python reads them.
double to_real(std::string_view word);

}  // namespace net
