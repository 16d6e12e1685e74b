/*
 * Records raw key presses and releases from an X display over a connection of its own, and judges
 * whether a recorded run forms a chord. The constructor either subscribes to the events or leaves
 * a reason in failure_. After that, keys(), wait_for() and describe() first drain the connection
 * through take_pending(), which appends to keys_ and never removes, so an index into the list
 * stays valid for later calls.
 */
#include "support/key_witness.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <poll.h>

#include <algorithm>
#include <set>
#include <string>

namespace test_support {

struct KeyWitness::Connection {
    Display* display = nullptr;
    int xi_opcode = 0;
};

KeyWitness::KeyWitness(const std::string& display) : x_(new Connection) {
    x_->display = XOpenDisplay(display.c_str());
    if (!x_->display) {
        failure_ = "cannot open the display " + display;
        return;
    }
    int event = 0, error = 0, major = 2, minor = 2;  // 2.2: raw events whatever grabs are held
    if (!XQueryExtension(x_->display, "XInputExtension", &x_->xi_opcode, &event, &error) ||
        XIQueryVersion(x_->display, &major, &minor) != Success) {
        failure_ = "the display has no XInput 2";
        return;
    }
    // XInput takes a bit mask with one bit per event type, sized here to hold the highest one.
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawKeyPress);
    XISetMask(bits, XI_RawKeyRelease);
    XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
    XISelectEvents(x_->display, DefaultRootWindow(x_->display), &mask, 1);
    // The round trip makes sure the server has handled the selection before the constructor
    // returns, so keys sent afterwards are recorded.
    XSync(x_->display, False);
}

KeyWitness::~KeyWitness() {
    if (x_->display) XCloseDisplay(x_->display);
    delete x_;
}

int KeyWitness::keycode(const std::string& name) const {
    if (!x_->display) return 0;
    const KeySym sym = XStringToKeysym(name.c_str());
    return sym == NoSymbol ? 0 : XKeysymToKeycode(x_->display, sym);
}

void KeyWitness::take_pending() {
    if (!x_->display || !failure_.empty()) return;
    // Flushes and waits for the server, so events it sent before its reply are in the local queue;
    // False keeps them there.
    XSync(x_->display, False);
    while (XPending(x_->display) > 0) {
        XEvent e;
        XNextEvent(x_->display, &e);
        XGenericEventCookie* cookie = &e.xcookie;
        if (cookie->type != GenericEvent || cookie->extension != x_->xi_opcode) continue;
        // The payload of a generic event is fetched separately, and each successful fetch must be
        // paired with XFreeEventData.
        if (!XGetEventData(x_->display, cookie)) continue;
        if (cookie->evtype == XI_RawKeyPress || cookie->evtype == XI_RawKeyRelease) {
            const auto* raw = static_cast<const XIRawEvent*>(cookie->data);
            keys_.push_back(Key{raw->detail, cookie->evtype == XI_RawKeyPress});
        }
        XFreeEventData(x_->display, cookie);
    }
}

const std::vector<KeyWitness::Key>& KeyWitness::keys() {
    take_pending();
    return keys_;
}

// The count is tested before the failure and the deadline, so events that are already there win
// even with a zero timeout. The failure test also keeps a null display from reaching
// ConnectionNumber.
bool KeyWitness::wait_for(size_t count, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (true) {
        take_pending();
        if (keys_.size() >= count) return true;
        if (!failure_.empty() || std::chrono::steady_clock::now() >= end) return false;
        pollfd p{ConnectionNumber(x_->display), POLLIN, 0};
        ::poll(&p, 1, 10);
    }
}

std::string KeyWitness::describe(size_t from) {
    take_pending();
    std::string out;
    for (size_t i = from; i < keys_.size(); ++i) {
        if (!out.empty()) out += ", ";
        // Group 0, level 0 gives the unshifted name, whatever modifiers were held; a code without
        // a name is printed as its number.
        const KeySym sym = x_->display ? XkbKeycodeToKeysym(x_->display, keys_[i].keycode, 0, 0) : NoSymbol;
        const char* name = sym == NoSymbol ? nullptr : XKeysymToString(sym);
        out += (name ? std::string(name) : std::to_string(keys_[i].keycode)) + (keys_[i].down ? " down" : " up");
    }
    return out.empty() ? "nothing" : out;
}

// Replays the events while tracking which keys are down. With modifier 50 and key 114, "50 down,
// 114 down, 114 up, 50 up" passes; if 50 goes up before 114, the result is false at that event.
bool delivered_as_chord(const std::vector<KeyWitness::Key>& events, const std::vector<int>& modifiers, int key) {
    std::set<int> held;
    int presses = 0, releases = 0;
    auto modifier_held = [&] {
        return std::any_of(modifiers.begin(), modifiers.end(), [&](int m) { return held.count(m) > 0; });
    };
    for (const auto& e : events) {
        if (e.keycode == key) {
            if (!modifier_held()) return false;  // the key went down or up on its own
            (e.down ? presses : releases) += 1;
        }
        if (e.down) held.insert(e.keycode);
        else held.erase(e.keycode);
        // A modifier let go while the key is still down leaves the key down on its own.
        if (!e.down && held.count(key) && !modifier_held()) return false;
    }
    // A repeated press counts twice and fails, as does any key still down at the end.
    return presses == 1 && releases == 1 && held.empty();
}

}  // namespace test_support
