#include "state/fault_log.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "net/net.h"
#include "platform/platform.h"

namespace fault_log {

namespace {

// A stretch of time that takes a few lines. While a flood goes on, each stretch is twice as long
// as the one before (up to a minute), so a flood of any length writes a few dozen lines; a
// stretch that left nothing out makes the next one a second again.
struct window {
    bool started = false;
    int64_t start_ms = 0;
    int64_t length_ms = 1000;
    int lines = 0;
    uint64_t left_out = 0;
};
constexpr int64_t longest_window_ms = 60000;

std::mutex lock;
window windows[2];

std::FILE* file_of(stream where) { return where == stream::out ? stdout : stderr; }

void write_line(stream where, const std::string& text) {
    std::FILE* f = file_of(where);
    std::fprintf(f, "harrowmere: %s\n", text.c_str());
    std::fflush(f);
    net::write_client_trace(text);
}

// Starts a new stretch when the last one is over, first writing what it left out.
void roll(window& w, stream where, int64_t now) {
    if (w.started && now - w.start_ms < w.length_ms) return;
    const uint64_t count = w.left_out;
    const int64_t length = count > 0 && w.started ? std::min(2 * w.length_ms, longest_window_ms) : 1000;
    w = window{true, now, length, 0, 0};
    if (count > 0) {
        write_line(where, std::to_string(count) + " more lines like these were left out");
        w.lines = 1;
    }
}

}  // namespace

void report(const std::string& text, stream where) {
    std::lock_guard g(lock);
    window& w = windows[where == stream::out ? 0 : 1];
    roll(w, where, platform::clock().now_ms());
    if (w.lines >= lines_per_second) {
        ++w.left_out;
        return;
    }
    ++w.lines;
    write_line(where, text);
}

void flush() {
    std::lock_guard g(lock);
    if (windows[0].left_out == 0 && windows[1].left_out == 0) return;
    const int64_t now = platform::clock().now_ms();
    roll(windows[0], stream::out, now);
    roll(windows[1], stream::err, now);
}

uint64_t left_out(stream where) {
    std::lock_guard g(lock);
    return windows[where == stream::out ? 0 : 1].left_out;
}

void reset() {
    std::lock_guard g(lock);
    windows[0] = window{};
    windows[1] = window{};
}

}  // namespace fault_log
