// Saved data: small stores of named values in files. Each file holds one dictionary from text
// keys to plain values (none, flags, whole and real numbers, texts, lists, dictionaries), written
// as a compact stream of one-byte opcodes; a file that is not such a stream is tried as JSON text.
//
// Everything read from a file is outside data: the readers build plain values only, run nothing,
// and give up (read as empty) on damaged, cut-short, too deep or too large input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "state/value.h"

namespace sd {

// A value that cannot be converted or written, or a file that cannot be read or written.
class error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Limits of the readers. The game's files nest two levels deep and hold a few hundred values.
inline constexpr size_t max_depth = 64;              // nested lists and dictionaries
inline constexpr size_t max_values = size_t(1) << 22;  // values built while reading one file
inline constexpr size_t max_text_bytes = size_t(64) << 20;  // text built while reading one file
inline constexpr size_t max_file_bytes = size_t(64) << 20;  // larger files read as unreadable

// The stream of a value (normally a dictionary with text keys), version 4, framed.
// Throws sd::error for what the format cannot hold: bytes, dictionary keys that are not texts,
// nesting deeper than the readers accept.
std::string dumps(const value::Value& v);

// Reads a stream; none when it is unreadable. Tuples read as lists; bytes after the end mark are
// ignored.
std::optional<value::Value> loads(std::string_view data);

// Reads the text form: strict UTF-8, trailing white space removed, one JSON value (RFC 8259).
// None when it is not that.
std::optional<value::Value> loads_text(std::string_view data);

// A record as a store reads its file: the stream, else the text form; none unless one of them
// gives a dictionary.
std::optional<value::Dict> read_record(std::string_view data);

// One file's store. Keeps no file open between calls.
class savedata {
public:
    std::string fn;
    value::Dict dic;

    explicit savedata(std::string filename) : fn(std::move(filename)) {}

    bool exists(const std::string& what) const;
    // Sets the key in memory; a key already present keeps its place.
    void add(const std::string& item, value::Value v);
    // The value, or none when the key is missing.
    value::Value read(const std::string& item) const;
    // The value as a whole number (flags 0/1, reals cut toward zero, texts read as decimal), or
    // none when the key is missing. Throws sd::error when the value does not convert.
    std::optional<int64_t> readn(const std::string& item) const;
    // The value as a real number, or none when the key is missing. Throws sd::error when the
    // value does not convert.
    std::optional<double> readf(const std::string& item) const;
    // Writes dic to fn as a stream, replacing the file atomically. Throws sd::error.
    void save() const;
    // Reads fn into dic. A missing or empty file leaves dic as it is; an unreadable one (in
    // neither form, or holding no dictionary) empties it. Throws sd::error when the file exists
    // but cannot be opened or read.
    void load();
};

// One item of a file; default_value when the file lacks the key or holds none under it.
value::Value get(const std::string& item, const std::string& filename,
                 value::Value default_value = value::Value());
// Stores one item into a file, keeping the file's other items. Throws sd::error.
void save(const std::string& item, value::Value v, const std::string& filename);

bool file_exists(const std::string& filename);
// The whole file as bytes ("rb"; "r" is the same bytes on this system). Throws sd::error.
std::string file_get_contents(const std::string& filename, const std::string& mode = "rb");
// "wb"/"w" replace the file atomically (mode 0600); "ab"/"a" append. Throws sd::error.
void file_put_contents(const std::string& filename, std::string_view data,
                       const std::string& mode = "wb");

}  // namespace sd
