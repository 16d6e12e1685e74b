// Message buffers: named lists of the messages that the server sends for the player to hear,
// with a focus the player steps over and a mute flag.
#pragma once

#include <string>
#include <vector>

namespace buffer {

class buffer {
public:
    std::string name;
    bool muted = false;
    std::vector<std::string> items;  // oldest first
    int pos = 0;                     // focused item; 0 while empty

    explicit buffer(std::string name_) : name(std::move(name_)) {}

    // dir 0: focus the previous message, 1: the next one, and speak it. At either end, on an
    // empty buffer or for any other dir, nothing changes and nothing is spoken.
    void move(int dir = 1);
    // dir 0: focus the first message, anything else: the last one, and speak it.
    void edge(int dir = 0);
    // Appends a message (the focus stays) and speaks it unless muted or this is "all".
    void add(const std::string& what);
};

// The module's speech: translated, not interrupting.
void speak(const std::string& text);

}  // namespace buffer
