#include "sound_pool/resolver.h"

#include <functional>
#include <unordered_map>
#include <vector>

namespace sound_pool::resolver {

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

}  // namespace

std::optional<std::string> resolve(std::string_view name) {
    if (name.empty()) return std::nullopt;
    for (char c : name) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f) return std::nullopt;
    }
    if (is_separator(name.front())) return std::nullopt;
    if (name.size() >= 2 && name[1] == ':' &&
        ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')))
        return std::nullopt;

    std::vector<std::string_view> parts;
    size_t i = 0;
    while (i < name.size()) {
        while (i < name.size() && is_separator(name[i])) ++i;
        size_t start = i;
        while (i < name.size() && !is_separator(name[i])) ++i;
        if (i > start) {
            std::string_view part = name.substr(start, i - start);
            if (part == "..") return std::nullopt;
            if (part != ".") parts.push_back(part);
        }
    }
    // The sounds folder and at least one name inside it. Names written on a system that ignores
    // letter case may say "Sounds"; the folder itself is "sounds".
    if (parts.size() < 2 || !equals_ignoring_ascii_case(parts[0], "sounds")) return std::nullopt;

    std::string path = "sounds";
    for (size_t k = 1; k < parts.size(); ++k) {
        path += '/';
        path += parts[k];
    }
    return path;
}

std::string base_name(std::string_view name) {
    const size_t cut = name.find_last_of("\\/");
    if (cut == std::string_view::npos) return std::string(name);
    return std::string(name.substr(cut + 1));
}

namespace {

std::shared_ptr<const sound_name::record> check_now(std::string_view name) {
    auto path = resolve(name);
    if (!path) return nullptr;
    // Every ".ogg" of the name, as the packages name their files; parts keep their places, so
    // the resolved path turns into the same file.
    std::string stored = *path;
    for (size_t at = 0; (at = stored.find(".ogg", at)) != std::string::npos; at += 4) stored.replace(at, 4, ".bin");
    return std::make_shared<const sound_name::record>(sound_name::record{std::string(name), std::move(*path), std::move(stored)});
}

struct text_hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// A game names a few hundred sounds; past this many names the memory starts again.
constexpr size_t checked_limit = 1024;

}  // namespace

std::optional<sound_name> sound_name::check(std::string_view name) {
    // Per thread: no lock on the way of every play. A refused name is remembered as none.
    using map = std::unordered_map<std::string, std::shared_ptr<const record>, text_hash, std::equal_to<>>;
    thread_local map checked;
    // The entry asked for last: names come in runs (a player's steps), and comparing with it
    // costs less than hashing the name again. Entries stay where they are until the clear.
    thread_local const map::value_type* last = nullptr;
    if (!last || std::string_view(last->first) != name) {
        auto it = checked.find(name);
        if (it == checked.end()) {
            if (checked.size() >= checked_limit) {
                last = nullptr;
                checked.clear();
            }
            it = checked.emplace(std::string(name), check_now(name)).first;
        }
        last = &*it;
    }
    if (!last->second) return std::nullopt;
    return sound_name(last->second);
}

}  // namespace sound_pool::resolver
