#include "state/buffer.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "platform/platform.h"
#include "state/fault_log.h"
#include "state/v.h"

namespace v {
namespace {

// Appends one export of a buffer to its log: the header, then the messages that gave way
// earlier, then those given. False when the log could not be written.
template <class Later>
bool append_log(const std::string& buffer_name, const std::vector<std::string>& earlier, const Later& later) {
    namespace fs = std::filesystem;
    const fs::path folder = fs::path(platform::folders::documents()) / "harrowmere logs";
    std::error_code ec;
    fs::create_directories(folder, ec);
    const fs::path file = folder / log_file_name(buffer_name);
    std::ofstream out(file, std::ios::binary | std::ios::app);
    if (out) {
        const auto [date, time] = get_time();
        out << "exported on " << date << "  " << time << "\r\n";
        for (const auto& item : earlier) out << item << "\r\n";
        for (const auto& item : later) out << item << "\r\n";
        out.flush();
    }
    if (out) return true;
    fault_log::report("could not write the message log " + file.string());
    return false;
}

}  // namespace
}  // namespace v

namespace buffer {

void speak(const std::string& text) {
    // The buffers hand "dutch" on as the target; translation always goes to v::language.
    platform::speech().speak(v::vertaal_tekst(text, "dutch"), false);
}

void buffer::move(int dir) {
    const int count = static_cast<int>(items.size());
    if (dir == 0) {
        if (pos <= 0 || count == 0) return;
        pos = std::min(pos, count) - 1;
    } else if (dir == 1) {
        if (pos >= count - 1) return;
        pos = std::max(pos, -1) + 1;
    } else {
        return;
    }
    speak(items[static_cast<size_t>(pos)]);
}

void buffer::edge(int dir) {
    if (items.empty()) {
        pos = 0;
        speak("There are no items in this buffer");
        return;
    }
    pos = dir == 0 ? 0 : static_cast<int>(items.size()) - 1;
    speak(items[static_cast<size_t>(pos)]);
}

void buffer::add(const std::string& what) {
    items.push_back(what);
    if (items.size() > max_items) give_way(items.size() - max_items);
    if (!muted && name != "all") speak(what);
}

void buffer::give_way(size_t count) {
    const bool logged = v::allow_log_buffers != 0;
    for (size_t i = 0; i < count && !items.empty(); ++i) {
        if (logged) given_way_.push_back(std::move(items.front()));
        items.pop_front();
    }
    // The focus stays on its message, or on the oldest one kept when its own gave way.
    pos = std::max(0, pos - static_cast<int>(count));
    if (given_way_.size() >= log_batch) {
        // Written or not, the batch goes: memory stays flat even when the log cannot be written.
        v::append_log(name, given_way_, std::deque<std::string>{});
        given_way_.clear();
    }
}

std::vector<std::string> buffer::take_given_way() {
    std::vector<std::string> out;
    out.swap(given_way_);
    return out;
}

}  // namespace buffer

namespace v {

namespace {

buffer::buffer* find_buffer(const std::string& name) {
    for (auto& b : buffers)
        if (b.name == name) return &b;
    return nullptr;
}

buffer::buffer& find_or_add_buffer(const std::string& name) {
    if (buffer::buffer* b = find_buffer(name)) return *b;
    buffers.emplace_back(name);
    return buffers.back();
}

int clamp_index(int64_t value, size_t count) {
    if (count == 0 || value < 0) return 0;
    return static_cast<int>(std::min<int64_t>(value, static_cast<int64_t>(count) - 1));
}

int64_t whole_or(const value::Value* v, int64_t fallback) {
    if (!v) return fallback;
    if (auto i = v->get_if<int64_t>()) return *i;
    if (auto b = v->get_if<bool>()) return *b ? 1 : 0;
    return fallback;
}

}  // namespace

void add_buffer_item(const std::string& name, const std::string& text) {
    // Buffers are only ever appended, so the first one is always "all".
    buffer::buffer& target = find_or_add_buffer(name);
    const bool is_all = &target == &buffers.front();
    if (!target.muted && !is_all) buffers.front().add(text);
    target.add(text);
}

void preserve_buffers_for_reconnect() {
    if (reconnect_buffer_snapshot) return;  // the first snapshot stays until restored
    value::List entries;
    for (const auto& b : buffers) {
        value::List items;
        for (const auto& item : b.items) items.items.emplace_back(item);
        value::Dict entry;
        entry.set("name", b.name);
        entry.set("items", std::move(items));
        entry.set("pos", b.pos);
        entry.set("muted", b.muted);
        entries.items.emplace_back(std::move(entry));
    }
    value::Dict snapshot;
    snapshot.set("bufferpos", bufferpos);
    snapshot.set("buffers", std::move(entries));
    reconnect_buffer_snapshot = std::move(snapshot);
}

void restore_buffers_after_reconnect() {
    if (!reconnect_buffer_snapshot) return;
    value::Dict snapshot = std::move(*reconnect_buffer_snapshot);
    reconnect_buffer_snapshot.reset();

    // Entries by name, in their order; a later entry of the same name replaces the earlier.
    value::Dict by_name;
    if (const value::Value* list = snapshot.find("buffers")) {
        if (auto l = list->get_if<value::List>()) {
            for (const auto& entry : l->items) {
                auto d = entry.get_if<value::Dict>();
                if (!d) continue;
                const value::Value* n = d->find("name");
                if (!n || !n->is<std::string>()) continue;
                by_name.set(*n, *d);
            }
        }
    }
    for (const auto& [key, entry_value] : by_name.items) {
        const value::Dict& entry = entry_value.as<value::Dict>();
        buffer::buffer& b = find_or_add_buffer(key.as<std::string>());
        b.items.clear();
        if (const value::Value* items = entry.find("items")) {
            const std::vector<value::Value>* elements = nullptr;
            if (auto l = items->get_if<value::List>()) elements = &l->items;
            if (auto t = items->get_if<value::Tuple>()) elements = &t->items;
            if (elements)
                for (const auto& item : *elements)
                    if (auto s = item.get_if<std::string>()) b.items.push_back(*s);
        }
        const value::Value* muted = entry.find("muted");
        b.muted = muted && muted->is<bool>() ? muted->as<bool>() : whole_or(muted, 0) != 0;
        b.pos = clamp_index(whole_or(entry.find("pos"), 0), b.items.size());
    }
    bufferpos = clamp_index(whole_or(snapshot.find("bufferpos"), 0), buffers.size());
}

void discard_buffers_snapshot() { reconnect_buffer_snapshot.reset(); }

std::string log_file_name(const std::string& buffer_name) {
    // Buffer names come from the server: keep only what is safe in a file name on every
    // system, and bound the length so the name always fits the file system.
    constexpr size_t max_bytes = 120;
    std::string safe;
    for (size_t i = 0; i < buffer_name.size();) {
        const unsigned char c = static_cast<unsigned char>(buffer_name[i]);
        size_t len = 1;
        if (c >= 0xF0) len = 4;
        else if (c >= 0xE0) len = 3;
        else if (c >= 0xC0) len = 2;
        bool valid = c < 0x80 || (c >= 0xC2 && c <= 0xF4 && i + len <= buffer_name.size());
        for (size_t k = 1; valid && k < len; ++k)
            valid = (static_cast<unsigned char>(buffer_name[i + k]) & 0xC0) == 0x80;
        if (!valid) len = 1;
        std::string piece;
        if (!valid || c < 0x20 || c == 0x7F) piece = "_";
        else if (len == 1 && std::string_view("<>:\"/\\|?*").find(char(c)) != std::string_view::npos)
            piece = "_";
        else piece = buffer_name.substr(i, len);
        if (safe.size() + piece.size() > max_bytes) break;
        safe += piece;
        i += len;
    }
    // Names that the file system reads specially, or that hide the file.
    if (safe.empty() || safe.find_first_not_of('.') == std::string::npos) safe = "_" + safe;
    if (safe.front() == '.' || safe.front() == ' ' || safe.front() == '-') safe.insert(0, "_");
    return safe + ".log";
}

bool log_buffers() {
    if (allow_log_buffers == 0) return true;
    bool all_written = true;
    for (auto& b : buffers) {
        if (b.items.empty() && b.given_way().empty()) continue;
        // Messages that gave way since the last batch come first, in the order they arrived.
        // One buffer that cannot be written must not lose the others.
        if (!append_log(b.name, b.take_given_way(), b.items)) all_written = false;
    }
    return all_written;
}

}  // namespace v
