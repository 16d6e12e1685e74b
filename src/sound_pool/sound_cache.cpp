#include "sound_pool/sound_cache.h"

#include <chrono>
#include <filesystem>
#include <vector>

#include "audio/cipher.h"
#include "audio/files.h"
#include "platform/platform.h"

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

std::optional<std::string> resolve_sound_path(const std::string& name) {
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7F) return std::nullopt;
    const std::string n = normalise_separators(name);
    if (n.empty() || n[0] == '/') return std::nullopt;
    if (n.size() >= 2 && n[1] == ':') return std::nullopt;  // drive prefix
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= n.size()) {
        size_t end = n.find('/', start);
        if (end == std::string::npos) end = n.size();
        const std::string part = n.substr(start, end - start);
        if (part == "..") return std::nullopt;
        if (!part.empty() && part != ".") parts.push_back(part);
        start = end + 1;
    }
    if (parts.size() < 2 || parts.front() != "sounds") return std::nullopt;
    std::string out;
    for (const auto& p : parts) out += (out.empty() ? "" : "/") + p;
    return out;
}

namespace {

// Modification time in nanoseconds since the epoch.
long long mtime_ns(const fs::path& p) {
    const auto t = fs::last_write_time(p);
    const auto sys = std::chrono::file_clock::to_sys(t);
    return std::chrono::duration_cast<std::chrono::nanoseconds>(sys.time_since_epoch()).count();
}

std::string replace_all(std::string s, const std::string& from, const std::string& to) {
    size_t pos = 0;
    while ((pos = s.find(from, pos)) != std::string::npos) {
        s.replace(pos, from.size(), to);
        pos += to.size();
    }
    return s;
}

}  // namespace

std::string get_cached_decrypted_audio(const std::string& filename) {
    auto rel = resolve_sound_path(replace_all(filename, ".ogg", ".bin"));
    if (!rel) throw file_not_found(filename);
    const fs::path source = fs::absolute(*rel).lexically_normal();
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
