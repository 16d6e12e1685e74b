// Message buffers: named lists of the messages that the server sends for the player to hear,
// with a focus the player steps over and a mute flag.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <vector>

namespace buffer {

class buffer {
public:
    // The most messages a buffer keeps. A server may send faster than anyone reads: past this
    // the oldest messages give way, and go to the buffer's log first when logging is on.
    static constexpr size_t max_items = 10000;
    // Messages that gave way are written to the log in batches of this many.
    static constexpr size_t log_batch = 1000;

    std::string name;
    bool muted = false;
    std::deque<std::string> items;  // oldest first
    int pos = 0;                    // focused item; 0 while empty

    explicit buffer(std::string name_) : name(std::move(name_)) {}

    // dir 0: focus the previous message, 1: the next one, and speak it. At either end, on an
    // empty buffer or for any other dir, nothing changes and nothing is spoken.
    void move(int dir = 1);
    // dir 0: focus the first message, anything else: the last one, and speak it.
    void edge(int dir = 0);
    // Appends a message (the focus stays on its message) and speaks it unless muted or this is
    // "all". Past max_items the oldest message gives way.
    void add(const std::string& what);

    // Messages that gave way and wait for the log (at most log_batch - 1 between batches).
    const std::vector<std::string>& given_way() const { return given_way_; }
    // Takes the messages that gave way, for an export that writes them before the others.
    std::vector<std::string> take_given_way();

private:
    void give_way(size_t count);

    std::vector<std::string> given_way_;
};

// The module's speech: translated, not interrupting.
void speak(const std::string& text);

}  // namespace buffer
