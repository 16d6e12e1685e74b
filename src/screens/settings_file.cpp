#include "screens/settings_file.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>

#include "net/net.h"
#include "platform/crypto.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "state/sd.h"
#include "state/v.h"
#include "widgets/dlg.h"

namespace screens {

namespace fs = std::filesystem;

namespace {

constexpr size_t kBlock = 16;
// A settings record is a few hundred bytes; anything far larger is not one.
constexpr size_t kMaxFileBytes = size_t(1) << 20;

// Whether the player has heard that a settings file that stays in place could not be read:
// that is said once a run, not at every read.
bool told_unreadable = false;

// ---- Values as the record holds them ----
// A value of another kind than the setting's reads as the setting's default.

std::optional<int> whole(const value::Value* v) {
    if (!v) return std::nullopt;
    if (const auto* i = v->get_if<int64_t>()) {
        if (*i < INT32_MIN || *i > INT32_MAX) return std::nullopt;
        return static_cast<int>(*i);
    }
    if (const auto* b = v->get_if<bool>()) return *b ? 1 : 0;
    return std::nullopt;
}

std::optional<bool> flag(const value::Value* v) {
    if (!v) return std::nullopt;
    if (const auto* b = v->get_if<bool>()) return *b;
    if (const auto* i = v->get_if<int64_t>()) return *i != 0;
    return std::nullopt;
}

std::optional<double> real(const value::Value* v) {
    if (!v) return std::nullopt;
    if (const auto* d = v->get_if<double>()) return std::isfinite(*d) ? std::optional<double>(*d) : std::nullopt;
    if (const auto* i = v->get_if<int64_t>()) return static_cast<double>(*i);
    if (const auto* b = v->get_if<bool>()) return *b ? 1.0 : 0.0;
    return std::nullopt;
}

std::optional<std::string> text(const value::Value* v) {
    if (!v) return std::nullopt;
    if (const auto* s = v->get_if<std::string>()) return *s;
    return std::nullopt;
}

const value::Value* find(const value::Dict& record, const std::string& key) {
    const value::Value* v = record.find(value::Value(key));
    return v && !v->is_none() ? v : nullptr;
}

// Moves a settings file that cannot be read aside, under a name no earlier copy has; the name
// it now has in the settings folder, or none when it could not be moved.
std::optional<std::string> keep_aside(const std::string& path) {
    constexpr int most_copies = 1000;
    for (int n = 1; n <= most_copies; ++n) {
        const std::string name = unreadable_settings_file_name(n);
        try {
            if (platform::files::rename_no_replace(path, settings_folder() + "/" + name)) return name;
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// Keeps a file that exists but cannot be read, so the next save does not destroy what may
// still be the player's account, and tells the player once.
void keep_unreadable(const std::string& path, const std::string& why) {
    const std::optional<std::string> kept = keep_aside(path);
    std::fprintf(stderr, "harrowmere: the settings file %s cannot be read (%s)%s\n", path.c_str(), why.c_str(),
                 kept ? ("; it is kept as " + *kept).c_str() : "; it could not be kept aside");
    // A file kept aside is told of once, since the next read finds none.
    if (!kept && told_unreadable) return;
    if (!kept) told_unreadable = true;
    dlg::dlg(!kept ? "error: your settings could not be read, so the default settings are used."
                   : "error: your settings could not be read, so the default settings are used. The old settings "
                     "file is kept as " + *kept + ".");
}

}  // namespace

// The record a settings file holds; none (with the reason) when it cannot be read.
std::optional<value::Dict> read_record_file(const std::string& path, const std::string& key, std::string* why) {
    try {
        if (auto r = sd::read_record(decrypt_file(path, key))) return r;
        if (why) *why = "it holds no settings record; it may have been written with another key";
    } catch (const std::exception& e) {
        if (why) *why = e.what();
    }
    return std::nullopt;
}

std::string settings_folder() { return platform::folders::config() + "/quenbrook/harrowmere"; }
std::string settings_file() { return settings_folder() + "/settings.dat"; }
std::string unreadable_settings_file_name(int n) {
    return n <= 1 ? "settings.dat.unreadable" : "settings.dat.unreadable." + std::to_string(n);
}
std::string unreadable_settings_file() { return settings_folder() + "/" + unreadable_settings_file_name(1); }

void make_settings_folder() {
    const fs::path folder = settings_folder();
    // Each missing folder is made private as it is made; folders that were there stay as they
    // are, except the settings folder itself, which holds only this program's files.
    fs::path partial;
    for (const auto& part : folder) {
        partial /= part;
        if (partial.empty() || fs::exists(partial)) continue;
        fs::create_directory(partial);
        fs::permissions(partial, fs::perms::owner_all, fs::perm_options::replace);
    }
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
}

std::string settings_key() {
    const auto key = platform::install_settings::get("settings_key");
    if (!key)
        throw settings_error("the installation setting settings_key is missing (harrowmere.conf), so the settings "
                             "cannot be kept");
    if (key->size() != kBlock)
        throw settings_error("the installation setting settings_key must be 16 characters long");
    return *key;
}

void encrypt_file(std::string_view plaintext, const std::string& output_file, const std::string& key,
                  size_t chunk_size) {
    if (chunk_size == 0 || chunk_size % kBlock != 0)
        throw std::invalid_argument("the chunk size must be a positive multiple of 16");
    std::string out;
    out.reserve(plaintext.size() + kBlock);
    for (size_t at = 0; at < plaintext.size(); at += chunk_size) {
        std::string chunk(plaintext.substr(at, chunk_size));
        if (chunk.size() % kBlock != 0) chunk.append(kBlock - chunk.size() % kBlock, ' ');
        out += platform::crypto::aes128_ecb_encrypt(chunk, key, false);
    }
    platform::files::atomic_write(output_file, out, 0600);
}

std::string decrypt_file(const std::string& input_file, const std::string& key, size_t chunk_size) {
    if (chunk_size == 0 || chunk_size % kBlock != 0)
        throw std::invalid_argument("the chunk size must be a positive multiple of 16");
    const auto data = platform::files::read_all(input_file, kMaxFileBytes);
    if (!data) throw platform::files::io_error("cannot read " + input_file + ": larger than a settings file");
    if (data->size() % kBlock != 0)
        throw platform::crypto::CryptoError("the settings file is not whole 16-byte blocks");
    std::string plain;
    plain.reserve(data->size());
    for (size_t at = 0; at < data->size(); at += chunk_size)
        plain += platform::crypto::aes128_ecb_decrypt(std::string_view(*data).substr(at, chunk_size), key, false);
    return plain;
}

value::Dict settings_record() {
    value::Dict d;
    d.set("name", v::name);
    d.set("pass", v::password);
    d.set("language", v::language);
    d.set("musicvolume", v::musicvolume);
    d.set("speak_cap", v::speak_cap);
    d.set("typing_sounds", v::typing_sounds);
    d.set("speak_chars", v::speak_chars);
    d.set("right_ctrl", v::right_ctrl);
    d.set("allow_wait", v::allow_wait);
    d.set("allow_log_buffers", v::allow_log_buffers);
    d.set("precize_turning", v::precize_turning);
    d.set("askexit", v::askexit);
    d.set("rules", v::rules);
    d.set("shiftexit", v::shiftexit);
    d.set("radartime", v::radartime);
    d.set("volume", v::get_master_volume());
    for (const auto& b : v::buffers) d.set(b.name + "muted", b.muted);
    return d;
}

void apply_settings_record(const value::Dict& r) {
    v::name = text(find(r, "name")).value_or("");
    v::password = text(find(r, "pass")).value_or("");
    // Read back as it was stored ("" when there is none), as nothing in the game reads it.
    const value::Value* wait = find(r, "allow_wait");
    v::allow_wait = wait ? *wait : value::Value("");
    v::language = text(find(r, "language")).value_or("");
    v::t = translator::translator(v::language, v::language_file(v::language));
    v::musicvolume = whole(find(r, "musicvolume")).value_or(-15);
    v::speak_cap = whole(find(r, "speak_cap")).value_or(1);
    v::speak_chars = whole(find(r, "speak_chars")).value_or(1);
    v::right_ctrl = whole(find(r, "right_ctrl")).value_or(1);
    v::typing_sounds = whole(find(r, "typing_sounds")).value_or(1);
    v::askexit = whole(find(r, "askexit")).value_or(1);
    v::rules = whole(find(r, "rules")).value_or(0);
    v::precize_turning = flag(find(r, "precize_turning")).value_or(true);
    v::allow_log_buffers = whole(find(r, "allow_log_buffers")).value_or(1);
    v::shiftexit = whole(find(r, "shiftexit")).value_or(0);
    v::radartime = whole(find(r, "radartime")).value_or(190);
    v::set_master_volume(std::clamp(real(find(r, "volume")).value_or(1.0), 0.0, 1.0));
    for (auto& b : v::buffers) b.muted = flag(find(r, b.name + "muted")).value_or(false);
}

bool save_data() {
    const std::string key = settings_key();
    const std::string bytes = sd::dumps(value::Value(settings_record()));
    try {
        make_settings_folder();
        const std::string path = settings_file();
        // A file that could not be read is still kept aside before it is written over.
        if (platform::files::exists(path) && !read_record_file(path, key)) keep_aside(path);
        encrypt_file(bytes, path, key);
        return true;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "harrowmere: the settings could not be saved: %s\n", e.what());
        dlg::dlg("error: your settings could not be saved. " + net::error_report(e));
        return false;
    }
}

void read_data() {
    const std::string key = settings_key();
    const std::string path = settings_file();
    value::Dict record;
    if (platform::files::exists(path)) {
        std::string why;
        if (auto r = read_record_file(path, key, &why)) record = std::move(*r);
        else keep_unreadable(path, why);
    }
    apply_settings_record(record);
}

}  // namespace screens
