// Reads the data literals that the server sends (skills, chest contents): nested dictionaries,
// lists and tuples of quoted texts, numbers, True, False and None. Plain data only: nothing is
// evaluated, and depth and size are limited.
#pragma once

#include <stdexcept>
#include <string_view>

#include "state/value.h"

namespace net {

struct LiteralError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct LiteralLimits {
    size_t max_depth = 64;            // nested containers
    size_t max_items = 100000;        // values in all
    size_t max_dict_entries = 10000;  // entries of one dictionary
    size_t max_text = size_t{16} << 20;  // bytes of input
};

// The value that text writes as a literal; raises LiteralError for anything else.
value::Value read_literal(std::string_view text, const LiteralLimits& limits = {});

}  // namespace net
