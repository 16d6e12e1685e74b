// What the X server delivered from the keyboard, seen by a client of its own: every key press and
// release of every keyboard (XInput2 raw events on the root window, whichever window has the
// focus), in order. A scenario looks here first to know that the keys it sent arrived as it sent
// them, before it judges what the game did with them.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace test_support {

class KeyWitness {
public:
    struct Key {
        int keycode;
        bool down;
        bool operator==(const Key&) const = default;
    };

    explicit KeyWitness(const std::string& display);
    ~KeyWitness();
    KeyWitness(const KeyWitness&) = delete;
    KeyWitness& operator=(const KeyWitness&) = delete;

    // Empty when the witness watches; else why it cannot.
    const std::string& failure() const { return failure_; }
    // The key code of a key name as xdotool takes it ("Right", "Shift_L"); 0 when unknown.
    int keycode(const std::string& name) const;
    // Every key event delivered so far, oldest first.
    const std::vector<Key>& keys();
    // Waits until at least `count` key events have been delivered in all; false at the deadline.
    bool wait_for(size_t count, std::chrono::milliseconds timeout);
    // The events from index `from` on, as text ("Shift_L down, Right down, ...").
    std::string describe(size_t from);

private:
    void take_pending();
    struct Connection;
    Connection* x_ = nullptr;
    std::vector<Key> keys_;
    std::string failure_;
};

// Whether the events hold `key` pressed and released exactly once, only while one of `modifiers`
// was held: a chord as xdotool sends it ("shift+Right"), nothing pressed on its own.
bool delivered_as_chord(const std::vector<KeyWitness::Key>& events, const std::vector<int>& modifiers, int key);

}  // namespace test_support
