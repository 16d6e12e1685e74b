/*
 * Turns named waves into encrypted files under a root folder and gathers their base names into an
 * encrypted list. Files and list share one key. The list is a dictionary whose single entry,
 * "sound_list", is the one sound_pool::get_sound_list looks up.
 */
#include "sound_pool/package_writer.h"

#include <filesystem>

#include "state/sd.h"
#include "state/value.h"

namespace sound_pool::package_writer {

void write_sound_list(const std::string& path, const std::vector<std::string>& names, const std::string& key) {
    value::List list;
    for (const auto& n : names) list.items.emplace_back(n);
    value::Dict d;
    d.set(value::Value("sound_list"), value::Value(std::move(list)));
    const std::string plain = sd::dumps(value::Value(std::move(d)));
    audio::writer::write_encrypted(path, std::vector<uint8_t>(plain.begin(), plain.end()), key);
}

namespace {
std::string base_name(const std::string& name) {
    const auto cut = name.find_last_of("\\/");
    return cut == std::string::npos ? name : name.substr(cut + 1);
}
// "sounds\\steps\\a.ogg" becomes "sounds/steps/a.bin": a run of separators shrinks to one slash,
// and ".ogg" is replaced only at the very end.
std::string file_path(const std::string& name) {
    std::string out;
    for (char c : name) {
        const bool sep = c == '\\' || c == '/';
        if (sep && !out.empty() && out.back() == '/') continue;
        out += sep ? '/' : c;
    }
    const auto dot = out.rfind(".ogg");
    if (dot != std::string::npos && dot + 4 == out.size()) out.replace(dot, 4, ".bin");
    return out;
}
}  // namespace

void write_package(const std::string& root, const std::vector<package_entry>& entries, const std::string& key,
                   bool list) {
    namespace fs = std::filesystem;
    std::vector<std::string> names;
    for (const auto& e : entries) {
        const fs::path p = fs::path(root) / file_path(e.name);
        fs::create_directories(p.parent_path());
        audio::writer::write_encrypted(p.string(), audio::writer::encode(e.sound), key);
        // The listed name keeps ".ogg" and loses its folders, so equal file names in two folders
        // are listed twice.
        names.push_back(base_name(e.name));
    }
    if (list) {
        // Needed when no entry has made this folder, as with an empty entries.
        fs::create_directories(fs::path(root) / "sounds");
        write_sound_list((fs::path(root) / "sounds" / "sound_list.dat").string(), names, key);
    }
}

}  // namespace sound_pool::package_writer
