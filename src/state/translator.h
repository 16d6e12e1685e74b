// Translation of spoken texts: the table of one language (a language file of "key=translation"
// lines) and the wildcard patterns of its keys.
#pragma once

#include <cstddef>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace translator {

class pattern;

// Key -> translation, iterated in the order of the keys' first lines.
class table {
public:
    using entry = std::pair<std::string, std::string>;
    // What the wildcard search needs to skip a key cheaply.
    struct key_info {
        size_t length = 0;          // code points, wildcards ("%s", "%o") not counted
        char32_t first = 0;         // first code point; 0 for the empty key
        bool wildcard_start = false;  // begins with "%s" or "%o"
        // The key's compiled pattern, taken from the shared cache when the key is first tried.
        mutable std::shared_ptr<const pattern> compiled;
    };

    const std::string* find(const std::string& key) const;
    bool contains(const std::string& key) const { return find(key) != nullptr; }
    // A key that is there already keeps its place and takes the new translation.
    void set(const std::string& key, std::string translation);
    void clear();
    size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    const entry& at(size_t i) const { return entries_[i]; }
    const key_info& info(size_t i) const { return infos_[i]; }
    // Indexes, in table order, of the keys that begin with first, and of those that begin
    // with a wildcard: the only keys the wildcard search can use for a text beginning with first.
    const std::vector<size_t>& keys_beginning_with(char32_t first) const;
    const std::vector<size_t>& wildcard_keys() const { return wildcard_keys_; }
    std::vector<entry>::const_iterator begin() const { return entries_.begin(); }
    std::vector<entry>::const_iterator end() const { return entries_.end(); }

private:
    std::vector<entry> entries_;
    std::vector<key_info> infos_;
    std::unordered_map<std::string, size_t> index_;
    std::unordered_map<char32_t, std::vector<size_t>> by_first_;
    std::vector<size_t> wildcard_keys_;
};

class translator {
public:
    std::string name;      // the language; empty = none
    std::string langfile;  // path of the language file
    table lang_data;

    translator() = default;
    translator(std::string name_, std::string langfile_, bool load_automatically = true);

    // Adds the entries of the language file; false, reading nothing, when the name or the path
    // is empty or the file is missing. A file that is not UTF-8 adds nothing.
    bool load();
    // The exact translation of text, or text itself (no wildcards).
    std::string translate(const std::string& text) const;
    void reload();
};

// A key's compiled pattern. Patterns run on code points, with a bounded amount of work:
// matching never takes more than a fixed number of steps per code point of the text.
class pattern {
public:
    virtual ~pattern() = default;
    // The pieces caught by the pattern's groups, in the order of their opening parentheses,
    // when it matches the whole of text; none when it does not (or the work limit is hit).
    virtual std::optional<std::vector<std::string>> match(const std::string& text) const = 0;
    // Number of capturing groups.
    virtual size_t groups() const = 0;
    // False when the key was not a valid pattern and is matched as plain text (with its
    // wildcards) instead.
    virtual bool valid_regex() const = 0;
};

// Compiles a key: each "%s" becomes a greedy capture of one or more characters, the rest is
// read as a regular expression. Not cached.
std::shared_ptr<const pattern> compile(const std::string& key);

// The cache of compiled patterns (least recently used dropped past its capacity).
class pattern_cache {
public:
    explicit pattern_cache(size_t capacity = 1024) : capacity_(capacity) {}
    std::shared_ptr<const pattern> get(const std::string& key);
    size_t size() const { return map_.size(); }
    bool contains(const std::string& key) const { return map_.count(key) != 0; }
    void clear();

private:
    using item = std::pair<std::string, std::shared_ptr<const pattern>>;
    size_t capacity_;
    std::list<item> items_;  // most recently used first
    std::unordered_map<std::string, std::list<item>::iterator> map_;
};

}  // namespace translator

namespace v {

// The process-wide cache of compiled translation patterns (1024 entries).
translator::pattern_cache& pattern_cache();
std::shared_ptr<const translator::pattern> compile_wildcard_pattern(const std::string& pattern);
// The pieces caught by pattern's wildcards and groups when it matches the whole of string.
std::optional<std::vector<std::string>> match_with_wildcard(const std::string& pattern,
                                                            const std::string& string);
// tekst in the player's language v::language, through v::t. doeltaal is handed on only.
std::string vertaal_tekst(const std::string& tekst, const std::string& doeltaal = "");

}  // namespace v
