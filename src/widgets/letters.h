// Letter case and numeric characters for the widgets' comparisons and spoken names: the Latin,
// Greek and Cyrillic letters that players type, and the digits of the common scripts.
#pragma once

#include <string>

namespace widgets {

char32_t lower_letter(char32_t c);
char32_t upper_letter(char32_t c);
// A letter with a capital and a small form.
inline bool is_cased(char32_t c) { return lower_letter(c) != c || upper_letter(c) != c; }
inline bool is_capital(char32_t c) { return lower_letter(c) != c; }
// Digits, superscripts, fractions and other characters that count as numbers.
bool is_numeric(char32_t c);

std::u32string code_points(const std::string& text);
std::string utf8(const std::u32string& text);

}  // namespace widgets
