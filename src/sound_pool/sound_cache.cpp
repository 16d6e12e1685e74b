#include "sound_pool/sound_cache.h"

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <unordered_map>

#include "audio/cipher.h"
#include "audio/files.h"
#include "platform/platform.h"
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

std::string audio_cache_dir() {
    return (fs::path(platform::folders::cache()) / "harrowmere" / "audio_cache").string();
}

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

std::string fill_entry(const resolver::sound_name& name, std::string& k);

}  // namespace

std::string get_cached_decrypted_audio(const std::string& filename) {
    const auto name = resolver::sound_name::check(filename);
    if (!name) throw file_not_found(filename);
    return get_cached_decrypted_audio(*name);
}

std::string get_cached_decrypted_audio(const resolver::sound_name& name) {
    struct stat st {};
    const bool seen = ::stat(name.stored_path().c_str(), &st) == 0 && S_ISREG(st.st_mode);
    const std::string dir = audio_cache_dir();
    if (seen) {
        const std::string k = sound_key();
        std::lock_guard<std::mutex> lock(memo_lock);
        auto it = memo.find(name.stored_path());
        if (it != memo.end() && same_file(it->second, st) && it->second.key == k && it->second.dir == dir) {
            struct stat est {};
            if (::stat(it->second.entry.c_str(), &est) == 0 && S_ISREG(est.st_mode)) return it->second.entry;
        }
    }
    std::string k;
    std::string entry = fill_entry(name, k);
    // The stat taken before the full lookup: should the file change in between, the next
    // lookup sees a difference and goes the full way again.
    if (seen && fs::path(entry).parent_path() == fs::path(dir)) {
        std::lock_guard<std::mutex> lock(memo_lock);
        if (memo.size() >= memo_limit) memo.clear();
        memo[name.stored_path()] = memo_entry{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim, k, dir, entry};
    }
    return entry;
}

namespace {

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
