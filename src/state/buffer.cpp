#include "state/buffer.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "platform/platform.h"
#include "state/fault_log.h"
#include "state/utils.h"
#include "state/v.h"

namespace buffer {

namespace {

// A message cut to at most n bytes, at the start of a character.
std::string cut(const std::string& what, size_t n) {
    if (what.size() <= n) return what;
    while (n > 0 && (static_cast<unsigned char>(what[n]) & 0xC0) == 0x80) --n;
    return what.substr(0, n);
}

// The line that ends an export when messages were left out of the log.
std::string left_out_line(uint64_t count) {
    return std::to_string(count) + (count == 1 ? " message was" : " messages were") +
           " left out of this log: it reached its size limit for this session";
}

}  // namespace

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

size_t buffer::bytes() {
    if (counted_items_ != items.size()) {
        bytes_ = 0;
        for (const auto& item : items) bytes_ += item.size();
        counted_items_ = items.size();
    }
    return bytes_;
}

void buffer::recount() {
    counted_items_ = items.size() + 1;  // never equal: counts again
    size_t over = 0;
    if (items.size() > max_items) over = items.size() - max_items;
    if (over) give_way(over);
    while (bytes() > max_bytes && items.size() > 1) give_way(1);
    for (auto& item : items) {
        if (item.size() <= max_message_bytes) continue;
        bytes_ -= item.size();
        item = cut(item, max_message_bytes);
        bytes_ += item.size();
    }
}

void buffer::add(const std::string& what) {
    bytes();  // counted again first when items was changed from outside
    items.push_back(cut(what, max_message_bytes));
    bytes_ += items.back().size();
    counted_items_ = items.size();
    if (items.size() > max_items) give_way(items.size() - max_items);
    while (bytes_ > max_bytes && items.size() > 1) give_way(1);
    if (!muted && name != "all") speak(what);
}

bool buffer::give_way_oldest() {
    if (items.empty()) return false;
    bytes();
    give_way(1);
    return true;
}

void buffer::give_way(size_t count) {
    const bool logged = v::allow_log_buffers != 0;
    count = std::min(count, items.size());
    for (size_t i = 0; i < count; ++i) {
        const size_t size = items.front().size();
        bytes_ -= std::min(bytes_, size);
        if (logged) {
            given_way_bytes_ += size;
            given_way_.push_back(std::move(items.front()));
        }
        items.pop_front();
    }
    counted_items_ = items.size();
    // The focus stays on its message, or on the oldest one kept when its own gave way.
    pos = std::max(0, pos - static_cast<int>(count));
    if (given_way_.size() >= log_batch || given_way_bytes_ >= log_batch_bytes) flush_given_way();
}

void buffer::flush_given_way() {
    // Written or not, the batch goes: memory stays flat even when the log cannot be written.
    write_log(given_way_, nullptr, v::buffer_logs_room());
    given_way_.clear();
    given_way_.shrink_to_fit();
    given_way_bytes_ = 0;
}

bool buffer::write_log(const std::vector<std::string>& earlier, const std::deque<std::string>* later,
                       uint64_t session_room) {
    namespace fs = std::filesystem;
    const uint64_t room = std::min(max_log_bytes - std::min(max_log_bytes, log_written_), session_room);
    // What fits, with room kept for the line that counts what was left out: the log never
    // passes its bound, that line included.
    constexpr uint64_t kept_for_count = 128;
    const auto [date, time] = v::get_time();
    const std::string header = "exported on " + date + "  " + time + "\r\n";
    uint64_t budget = room > kept_for_count ? room - kept_for_count : 0;
    size_t fit_earlier = 0, fit_later = 0;
    const size_t count_later = later ? later->size() : 0;
    uint64_t used = 0;
    if (budget >= header.size() && earlier.size() + count_later > 0) {
        used = header.size();
        while (fit_earlier < earlier.size() && used + earlier[fit_earlier].size() + 2 <= budget)
            used += earlier[fit_earlier++].size() + 2;
        if (fit_earlier == earlier.size())
            while (fit_later < count_later && used + (*later)[fit_later].size() + 2 <= budget)
                used += (*later)[fit_later++].size() + 2;
    }
    const bool messages = fit_earlier + fit_later > 0;
    if (!messages) used = 0;
    const uint64_t left_out = (earlier.size() - fit_earlier) + (count_later - fit_later);
    left_out_unsaid_ += left_out;
    log_left_out_ += left_out;
    // The count is said once, at the end of the export that takes what is kept; batches that
    // gave way earlier leave it to that export.
    std::string count_line;
    if (later && left_out_unsaid_ > 0 && !log_closed_) count_line = left_out_line(left_out_unsaid_) + "\r\n";
    if (count_line.size() > room - used) count_line.clear();
    if (!messages && count_line.empty()) return true;

    const fs::path folder = fs::path(platform::folders::documents()) / "harrowmere logs";
    std::error_code ec;
    fs::create_directories(folder, ec);
    const fs::path file = folder / v::log_file_name(name);
    std::ofstream out(file, std::ios::binary | std::ios::app);
    uint64_t written = 0;
    if (out) {
        if (messages) {
            out << header;
            written += header.size();
            for (size_t i = 0; i < fit_earlier; ++i) out << earlier[i] << "\r\n", written += earlier[i].size() + 2;
            for (size_t i = 0; i < fit_later; ++i) out << (*later)[i] << "\r\n", written += (*later)[i].size() + 2;
        }
        out << count_line;
        written += count_line.size();
        out.flush();
    }
    // What was tried counts even when a write failed part way: the bound holds whatever the
    // disk did.
    log_written_ += written;
    if (out) {
        if (!count_line.empty()) log_closed_ = true;
        return true;
    }
    fault_log::report("could not write the message log " + file.string());
    return false;
}

std::vector<std::string> buffer::take_given_way() {
    std::vector<std::string> out;
    out.swap(given_way_);
    given_way_bytes_ = 0;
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
    keep_within_all_bytes();
}

void keep_within_all_bytes() {
    // The largest buffer gives way first, so a flood into one buffer never empties the others.
    for (;;) {
        size_t total = 0;
        buffer::buffer* largest = nullptr;
        for (auto& b : buffers) {
            total += b.bytes();
            if (b.items.size() > 1 && (!largest || b.bytes() > largest->bytes())) largest = &b;
        }
        if (total <= buffer::max_bytes_all || !largest) return;
        largest->give_way_oldest();
    }
}

uint64_t buffer_logs_room() {
    uint64_t written = 0;
    for (const auto& b : buffers) written += b.log_written();
    return buffer::max_log_bytes_all - std::min(buffer::max_log_bytes_all, written);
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
        b.recount();
        b.pos = clamp_index(whole_or(entry.find("pos"), 0), b.items.size());
    }
    keep_within_all_bytes();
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
    // Names that the file system reads specially, or that hide the file, get an underscore first.
    const bool special = safe.empty() || safe.find_first_not_of('.') == std::string::npos ||
                         safe.front() == '.' || safe.front() == ' ' || safe.front() == '-';
    std::string file;
    file.reserve(safe.size() + 5);
    if (special) file.push_back('_');
    file.append(safe).append(".log");
    return file;
}

bool log_buffers() {
    if (allow_log_buffers == 0) return true;
    bool all_written = true;
    for (auto& b : buffers) {
        if (b.items.empty() && b.given_way().empty()) continue;
        // Messages that gave way since the last batch come first, in the order they arrived.
        // One buffer that cannot be written must not lose the others.
        if (!b.write_log(b.take_given_way(), &b.items, buffer_logs_room())) all_written = false;
    }
    return all_written;
}

}  // namespace v
