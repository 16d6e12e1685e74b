// Writes a small encrypted sound package for development and tests:
//
//   make_sound_package --out DIR (--key-file FILE | --key KEY) [--rate HZ] [--no-list] [--plain]
//                      NAME=KIND:SECONDS[:VALUE]...
//
// Each NAME ("sounds/steps/a.ogg") becomes DIR/<NAME with .bin> holding an Ogg Vorbis file of the
// described sound, encrypted with the 16-character sound key; KIND is tone (VALUE: Hz), noise
// or chirps (VALUE: seed) or silence. DIR/sounds/sound_list.dat lists the base names unless
// --no-list is given. --plain writes unencrypted .ogg files instead (and no list).
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "audio/sound_writer.h"
#include "sound_pool/package_writer.h"

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: make_sound_package --out DIR (--key-file FILE | --key KEY) [--rate HZ] [--no-list] "
                 "[--plain] NAME=KIND:SECONDS[:VALUE]...\n"
                 "  KIND: tone (VALUE Hz, default 440), noise (VALUE seed), chirps (VALUE seed), silence\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    namespace w = audio::writer;
    std::string out, key;
    int rate = 44100;
    bool list = true, plain = false;
    std::vector<sound_pool::package_writer::package_entry> entries;
    try {
        for (int i = 1; i < argc; ++i) {
            const std::string a = argv[i];
            auto next = [&]() -> std::string {
                if (i + 1 >= argc) throw std::invalid_argument(a + " needs a value");
                return argv[++i];
            };
            if (a == "--out") {
                out = next();
            } else if (a == "--key") {
                key = next();
            } else if (a == "--key-file") {
                std::ifstream f(next());
                if (!f) throw std::invalid_argument("cannot read the key file");
                std::getline(f, key);
            } else if (a == "--rate") {
                rate = std::stoi(next());
            } else if (a == "--no-list") {
                list = false;
            } else if (a == "--plain") {
                plain = true;
            } else if (a == "--help" || a == "-h") {
                return usage();
            } else {
                const auto eq = a.find('=');
                if (eq == std::string::npos || eq == 0) throw std::invalid_argument("not NAME=KIND:SECONDS: " + a);
                entries.push_back({a.substr(0, eq), w::parse_wave(a.substr(eq + 1), rate)});
            }
        }
        if (out.empty() || entries.empty()) return usage();
        if (plain) {
            for (const auto& e : entries) {
                std::string name = e.name;
                for (char& c : name)
                    if (c == '\\') c = '/';
                const auto p = std::filesystem::path(out) / name;
                std::filesystem::create_directories(p.parent_path());
                w::write_file(p.string(), w::encode(e.sound));
            }
        } else {
            if (key.size() != 16) throw std::invalid_argument("the sound key must be 16 characters long");
            sound_pool::package_writer::write_package(out, entries, key, list);
        }
        std::printf("wrote %zu sound%s to %s\n", entries.size(), entries.size() == 1 ? "" : "s", out.c_str());
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make_sound_package: %s\n", e.what());
        return 1;
    }
}
