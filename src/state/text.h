// The game's text and number rules, in one place so every module prints, rounds, splits and
// counts the same way.
//
// Numbers print as the game's peers expect: a whole number bare ("0", "-15"); a real number in
// the shortest form that reads back exactly, always with a digit after the point ("1.0", "0.1"),
// in exponent form below 1e-4 and from 1e16 up ("1e-05", "1e+16"), and "inf", "-inf", "nan".
//
// Rounding is half to even everywhere (2.5 -> 2, 3.5 -> 4).
//
// Texts are UTF-8. Lengths count code points. A byte that does not start a valid UTF-8 sequence
// counts as one code point of its own and is never white space, so damaged input from outside
// still splits and counts without failing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "state/value.h"

namespace text {

// ---- numbers as text ----
std::string number(int64_t n);
std::string number(int n);
std::string number(double d);
std::string number(const value::Number& n);

// A plain value as a Python-like literal: None, True, 1, 1.0, 'text', b'..', [..], (..,), {..}.
// Texts are quoted and escaped; used for logs and diagnostics.
std::string repr(const value::Value& v);
// Like repr, but a text is itself (unquoted), as joining values into a spoken or sent text does.
std::string str(const value::Value& v);

// ---- rounding (half to even) ----
// The nearest whole number as a real; ties go to the even one. Infinities and nan pass through.
double round_half_even(double d);
// The nearest whole number, ties to even; none for nan, infinities and values outside int64.
std::optional<int64_t> round_to_int(double d);
// d rounded to ndigits decimal places by its exact decimal value, ties to even: 2.675 -> 2.67
// (2.675 is really 2.67499...), 0.125 -> 0.12. Negative ndigits round to tens, hundreds, ...
double round_digits(double d, int ndigits);

// ---- UTF-8 ----
// Decodes the code point at s[i] and moves i past it. An invalid or cut-off sequence yields
// U+FFFD and moves i by one byte.
char32_t next_code_point(std::string_view s, size_t& i);
void append_utf8(std::string& out, char32_t cp);
// Strict validity (no overlong forms, no surrogates, nothing above U+10FFFF).
bool valid_utf8(std::string_view s);
// Length in code points.
size_t length(std::string_view s);

// ---- white space and splitting ----
// The full Unicode white-space set: tab, line feed, vertical tab, form feed, carriage return,
// U+001C..U+001F, blank, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F,
// U+3000.
bool is_space(char32_t cp);
// Split at runs of white space; leading and trailing white space give no empty words.
std::vector<std::string> split(std::string_view s);
// Where split's words lie in s, without copying them: out is cleared and refilled, so a caller
// that splits many texts keeps one list.
struct word_span {
    size_t at;
    size_t size;
};
void word_spans(std::string_view s, std::vector<word_span>& out);
// Split at single blanks (U+0020); empty words are kept ("a  b" -> "a", "", "b").
std::vector<std::string> split_blanks(std::string_view s);
// Split at every occurrence of sep (not empty); empty parts are kept.
std::vector<std::string> split_on(std::string_view s, std::string_view sep);
std::string join(const std::vector<std::string>& parts, std::string_view sep);
// White space removed from both ends, the start, or the end.
std::string_view strip(std::string_view s);
std::string_view lstrip(std::string_view s);
std::string_view rstrip(std::string_view s);

// ---- reading numbers from text ----
// Both accept surrounding white space of the Unicode set except U+001C..U+001F, as Python's
// int() and float() do.
// A decimal whole number with optional surrounding white space and one optional sign, digits
// only ("  -42\n", "+7", "007"). None for anything else, and for values outside int64.
std::optional<int64_t> parse_int(std::string_view s);
// A decimal real number as Python's float() reads one: optional white space and sign, digits
// with an optional point and exponent ("1.5", ".5", "5.", "1e-3"), or inf / infinity / nan in
// any case. Too large gives an infinity, too small zero. None for anything else.
std::optional<double> parse_float(std::string_view s);

}  // namespace text
