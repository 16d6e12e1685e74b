#include "sound_pool/sound_cache.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <unordered_map>

#include "audio/cipher.h"
#include "audio/files.h"
#include "platform/platform.h"
#include "sound_pool/file_look.h"
#include "sound_pool/resolver.h"

namespace fs = std::filesystem;

namespace sound_pool {

std::string sound_key() {
    if (key) return *key;
    auto k = platform::install_settings::get("sound_key");
    if (!k || k->empty())
        throw std::runtime_error("the installation setting sound_key is missing (harrowmere.conf)");
    if (k->size() != 16) throw std::runtime_error("the installation setting sound_key must be 16 characters long");
    return *k;
}

namespace {

// An environment variable as last seen, compared without copying it.
struct seen_env {
    explicit seen_env(const char* n) : name(n) {}
    const char* name;
    bool set = false;
    std::string value;
    // True when the variable changed since the last call (and remembers it).
    bool changed() {
        const char* now = std::getenv(name);
        if (set == (now != nullptr) && (!now || value == now)) return false;
        set = now != nullptr;
        value = now ? now : "";
        return true;
    }
};

// The folder, built again only when a variable it comes from has changed: it is asked on every
// play. Within a batch of plays (a packet) the variables are read once, as the files are.
const std::string& cache_dir_now() {
    thread_local seen_env xdg{"XDG_CACHE_HOME"}, home{"HOME"};
    thread_local std::string joined;
    thread_local uint64_t read_in = 0;
    const uint64_t batch = open_batch();
    if (batch != 0 && batch == read_in && !joined.empty()) return joined;
    read_in = batch;
    // Both are asked, so each remembers the value it saw this time.
    const bool xdg_moved = xdg.changed();
    const bool home_moved = home.changed();
    const bool moved = xdg_moved || home_moved;
    if (moved || joined.empty()) joined = (fs::path(platform::folders::cache()) / "harrowmere" / "audio_cache").string();
    return joined;
}

}  // namespace

std::string audio_cache_dir() { return cache_dir_now(); }

void decrypt_audio(const std::string& input_file, const std::string& output_file, const std::string& k) {
    audio::cipher::decrypt_file(input_file, output_file, k);
}

std::string normalise_separators(const std::string& name) {
    std::string out;
    out.reserve(name.size());
    for (char c : name) {
        const bool sep = c == '\\' || c == '/';
        if (sep && !out.empty() && out.back() == '/') continue;
        out += sep ? '/' : c;
    }
    return out;
}

namespace {

// Modification time in nanoseconds since the epoch.
long long mtime_ns(const fs::path& p) {
    const auto t = fs::last_write_time(p);
    const auto sys = std::chrono::file_clock::to_sys(t);
    return std::chrono::duration_cast<std::chrono::nanoseconds>(sys.time_since_epoch()).count();
}

// What a source file looked like when its entry was found. While the stored file, the key and
// the cache folder all stay the same, the entry is the same, so a repeated play costs two stat
// calls instead of path work and two digests. Any change of the file (another inode, size,
// modification or change time) sends the lookup back the full way.
struct memo_entry {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    timespec mtime{}, ctime{};
    std::string key, dir, entry;
    // The entry decoded by an earlier play (none until then): later plays start from it without
    // opening the entry again.
    audio::decoded_file decoded;
    uint64_t used = 0;
};

bool same_time(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

bool same_file(const memo_entry& m, const struct stat& st) {
    return m.dev == st.st_dev && m.ino == st.st_ino && m.size == st.st_size && same_time(m.mtime, st.st_mtim) &&
           same_time(m.ctime, st.st_ctim);
}

std::mutex memo_lock;
std::unordered_map<std::string, memo_entry> memo;
// A game names a bounded set of sounds; this only stops an unbounded growth.
constexpr size_t memo_limit = 8192;
// The decoded sounds the memo keeps, in bytes, at most; the least recently played go first.
constexpr size_t decoded_limit = size_t(96) << 20;
size_t decoded_bytes = 0;
uint64_t use_tick = 0;

void drop_decoded(memo_entry& m) {
    decoded_bytes -= m.decoded.bytes();
    m.decoded = audio::decoded_file{};
}

void clear_memo() {
    memo.clear();
    decoded_bytes = 0;
}

// The lookup behind both entry points; need_file: the caller opens the entry, so it must be
// there (a decoded copy alone does not do).
cached_sound lookup(const resolver::sound_name& name, bool need_file);

std::string fill_entry(const resolver::sound_name& name, std::string& k);

}  // namespace

std::string get_cached_decrypted_audio(const std::string& filename) {
    const auto name = resolver::sound_name::check(filename);
    if (!name) throw file_not_found(filename);
    return get_cached_decrypted_audio(*name);
}

std::string get_cached_decrypted_audio(const resolver::sound_name& name) { return lookup(name, true).path; }

cached_sound get_cached_sound(const resolver::sound_name& name) { return lookup(name, false); }

void keep_decoded(const resolver::sound_name& name, const std::string& path, const audio::decoded_file& decoded) {
    if (!decoded || decoded.bytes() > decoded_limit / 8) return;
    std::lock_guard<std::mutex> lock(memo_lock);
    auto it = memo.find(name.stored_path());
    if (it == memo.end() || it->second.entry != path || it->second.decoded) return;
    while (decoded_bytes + decoded.bytes() > decoded_limit) {
        memo_entry* oldest = nullptr;
        for (auto& [stored, m] : memo)
            if (m.decoded && (!oldest || m.used < oldest->used)) oldest = &m;
        if (!oldest) break;
        drop_decoded(*oldest);
    }
    it->second.decoded = decoded;
    it->second.used = ++use_tick;
    decoded_bytes += decoded.bytes();
}

namespace {

cached_sound lookup(const resolver::sound_name& name, bool need_file) {
    const file_look look = look_at(name.stored_path());
    const bool seen = look.exists;
    const struct stat& st = look.st;
    const std::string& dir = cache_dir_now();
    if (seen) {
        // The key as set, not copied: this runs on every play.
        const std::string k_read = key ? std::string() : sound_key();
        const std::string& k = key ? *key : k_read;
        std::lock_guard<std::mutex> lock(memo_lock);
        auto it = memo.find(name.stored_path());
        if (it != memo.end() && same_file(it->second, st) && it->second.key == k && it->second.dir == dir) {
            memo_entry& m = it->second;
            if (m.decoded && !need_file) {
                m.used = ++use_tick;
                return {std::string(), m.decoded};
            }
            struct stat est {};
            if (::stat(m.entry.c_str(), &est) == 0 && S_ISREG(est.st_mode)) return {m.entry, m.decoded};
            drop_decoded(m);
        }
    }
    std::string k;
    std::string entry = fill_entry(name, k);
    // The stat taken before the full lookup: should the file change in between, the next
    // lookup sees a difference and goes the full way again.
    if (seen && fs::path(entry).parent_path() == fs::path(dir)) {
        std::lock_guard<std::mutex> lock(memo_lock);
        if (memo.size() >= memo_limit) clear_memo();
        memo_entry& m = memo[name.stored_path()];
        if (m.decoded) drop_decoded(m);
        m = memo_entry{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim, k, dir, entry, {}, ++use_tick};
    }
    return {entry, {}};
}

// The full lookup; k receives the key it used.
std::string fill_entry(const resolver::sound_name& name, std::string& k) {
    const std::string& filename = name.text();
    const fs::path source = fs::absolute(name.stored_path()).lexically_normal();
    std::error_code ec;
    if (!fs::is_regular_file(source, ec)) throw file_not_found(filename);
    const auto size = fs::file_size(source, ec);
    if (ec) throw file_not_found(filename);
    const long long mtime = mtime_ns(source);
    k = sound_key();
    // The key's fingerprint: a corrected key never finds the entries that a wrong one filled.
    const std::string key_print = audio::cipher::sha256_hex("harrowmere sound key|" + k).substr(0, 16);
    const std::string identity =
        source.string() + "|" + std::to_string(mtime) + "|" + std::to_string(size) + "|" + key_print;
    const fs::path dir = audio_cache_dir();
    const fs::path entry = dir / (audio::cipher::sha256_hex(identity) + ".ogg");
    if (fs::exists(entry, ec)) return entry.string();

    std::lock_guard<std::recursive_mutex> lock(audio_cache_lock);
    if (fs::exists(entry, ec)) return entry.string();
    audio::files::make_private_dir(dir.string());
    const std::string tmp = audio::files::create_unique(entry.string() + ".", ".tmp");
    try {
        decrypt_audio(source.string(), tmp, k);
        fs::rename(tmp, entry);
    } catch (...) {
        fs::remove(tmp, ec);
        throw;
    }
    return entry.string();
}

}  // namespace

}  // namespace sound_pool
