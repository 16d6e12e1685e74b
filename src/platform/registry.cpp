// The seams in use: each made real on first use, replaceable by tests.
#include "platform/platform.h"

#include <algorithm>
#include <atomic>
#include <mutex>

namespace platform {
namespace {

// One seam: the object in use, and its address for the readers. Seams are read many times a
// frame (every timer reads the clock), so a reader takes the address without the lock; the lock
// is taken only to make the seam on first use or to swap it.
template <class T>
struct seam {
    std::unique_ptr<T> owned;
    std::atomic<T*> in_use{nullptr};
};

struct Registry {
    std::mutex lock;  // guards the seams below while they are made or swapped
    seam<Speech> speech;
    seam<Events> events;
    seam<Clock> clock;
    seam<Random> random;
    seam<Clipboard> clipboard;
    seam<MessageBox> message_box;
    seam<Processes> processes;
    seam<Browser> browser;
    // Held while the clock is read from another thread and while it is swapped.
    std::mutex clock_use;
};

Registry& registry() {
    // Never destroyed: background threads may still read a seam while the process exits.
    static Registry* r = new Registry;
    return *r;
}

template <class T, class Make>
T& get(seam<T>& slot, Make make) {
    if (T* made = slot.in_use.load(std::memory_order_acquire)) return *made;
    Registry& r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    if (!slot.owned) slot.owned = make();
    slot.in_use.store(slot.owned.get(), std::memory_order_release);
    return *slot.owned;
}

template <class T>
std::unique_ptr<T> put(seam<T>& slot, std::unique_ptr<T> next) {
    Registry& r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    std::swap(slot.owned, next);
    slot.in_use.store(slot.owned.get(), std::memory_order_release);
    return next;
}

}  // namespace

Speech& speech() { return get(registry().speech, make_real_speech); }
void cut_speech() {
    if (Speech* s = registry().speech.in_use.load(std::memory_order_acquire)) s->cut();
}
Events& events() { return get(registry().events, make_real_events); }
Clock& clock() { return get(registry().clock, make_real_clock); }
Random& random() { return get(registry().random, make_real_random); }
Clipboard& clipboard() { return get(registry().clipboard, make_real_clipboard); }
MessageBox& message_box() { return get(registry().message_box, make_real_message_box); }
Processes& processes() { return get(registry().processes, make_real_processes); }
Browser& browser() { return get(registry().browser, make_real_browser); }

std::unique_ptr<Speech> set_speech(std::unique_ptr<Speech> s) { return put(registry().speech, std::move(s)); }
std::unique_ptr<Events> set_events(std::unique_ptr<Events> e) { return put(registry().events, std::move(e)); }
std::unique_ptr<Clock> set_clock(std::unique_ptr<Clock> c) {
    std::lock_guard<std::mutex> g(registry().clock_use);
    return put(registry().clock, std::move(c));
}
std::unique_ptr<Random> set_random(std::unique_ptr<Random> r) { return put(registry().random, std::move(r)); }
std::unique_ptr<Clipboard> set_clipboard(std::unique_ptr<Clipboard> c) {
    return put(registry().clipboard, std::move(c));
}
std::unique_ptr<MessageBox> set_message_box(std::unique_ptr<MessageBox> m) {
    return put(registry().message_box, std::move(m));
}
std::unique_ptr<Processes> set_processes(std::unique_ptr<Processes> p) {
    return put(registry().processes, std::move(p));
}
std::unique_ptr<Browser> set_browser(std::unique_ptr<Browser> b) { return put(registry().browser, std::move(b)); }

bool Events::wait(int64_t timeout_ms, int also) {
    (void)also;
    clock().sleep_ms(timeout_ms < 0 ? 1 : std::min<int64_t>(timeout_ms, 1));
    return false;
}

int64_t clock_now_us_locked() {
    std::lock_guard<std::mutex> g(registry().clock_use);
    return clock().now_us();
}

}  // namespace platform
