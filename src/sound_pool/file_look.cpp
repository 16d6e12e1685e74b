#include "sound_pool/file_look.h"

#include <chrono>
#include <unordered_map>

namespace sound_pool {

namespace {

file_look look_now(const std::string& path) {
    file_look l;
    l.exists = ::stat(path.c_str(), &l.st) == 0 && S_ISREG(l.st.st_mode);
    return l;
}

using steady = std::chrono::steady_clock;

// A batch normally lasts well under a millisecond; one that waits (a packet whose command opened
// a menu) looks at its files again after this long.
constexpr auto max_age = std::chrono::milliseconds(50);

struct seen_look {
    file_look look;
    steady::time_point at;
};

struct batch_state {
    int depth = 0;
    std::unordered_map<std::string, seen_look> seen;
};

thread_local batch_state batch;

// A batch names a bounded set of files; this only stops an unbounded growth.
constexpr size_t seen_limit = 4096;

}  // namespace

file_look look_at(const std::string& path) {
    if (batch.depth == 0) return look_now(path);
    const auto now = steady::now();
    auto it = batch.seen.find(path);
    if (it != batch.seen.end()) {
        if (now - it->second.at <= max_age) return it->second.look;
        it->second = {look_now(path), steady::now()};
        return it->second.look;
    }
    if (batch.seen.size() >= seen_limit) batch.seen.clear();
    return batch.seen.emplace(path, seen_look{look_now(path), steady::now()}).first->second.look;
}

look_batch::look_batch() { ++batch.depth; }

look_batch::~look_batch() {
    if (--batch.depth == 0) batch.seen.clear();
}

}  // namespace sound_pool
