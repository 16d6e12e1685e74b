#include "sound_pool/sound_cache.h"

#include <chrono>
#include <filesystem>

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

}  // namespace

std::string get_cached_decrypted_audio(const std::string& filename) {
    const auto name = resolver::sound_name::check(filename);
    if (!name) throw file_not_found(filename);
    return get_cached_decrypted_audio(*name);
}

std::string get_cached_decrypted_audio(const resolver::sound_name& name) {
    const std::string& filename = name.text();
    const fs::path source = fs::absolute(name.stored_path()).lexically_normal();
    std::error_code ec;
    if (!fs::is_regular_file(source, ec)) throw file_not_found(filename);
    const auto size = fs::file_size(source, ec);
    if (ec) throw file_not_found(filename);
    const long long mtime = mtime_ns(source);
    const std::string k = sound_key();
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

}  // namespace sound_pool
