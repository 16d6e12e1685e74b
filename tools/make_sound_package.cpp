// Writes a small encrypted sound package for development and tests:
//
//   make_sound_package --out DIR (--key-file FILE | --key KEY) [--rate HZ] [--no-list] [--plain]
//                      [--game-sounds] NAME[=KIND:SECONDS[:VALUE]]...
//
// Each NAME ("sounds/steps/a.ogg") becomes DIR/<NAME with .bin> holding an Ogg Vorbis file of the
// described sound, encrypted with the 16-character sound key; KIND is tone (VALUE: Hz), noise
// or chirps (VALUE: seed), burst (VALUE: brightness in Hz), sweep (SECONDS:FROM:TO in Hz) or
// silence. A NAME without a description gets a generated sound of its kind (below).
// --game-sounds adds every sound the game names by itself (screens/sound_names.h), each a
// short generated sound that tells its kind apart: tones for menus, noise bursts for steps and
// landings, low tones for walls, falling sweeps for shots, rising and falling sweeps for what
// starts and ends, chirps for music and looping sounds; the pitch varies from name to name.
// DIR/sounds/sound_list.dat lists the base names unless --no-list is given. --plain writes
// unencrypted .ogg files instead (and no list).
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "audio/sound_writer.h"
#include "sound_pool/package_writer.h"
#include "screens/sound_names.h"

namespace {

// A number from 0 to 1 that stays the same for a name: neighbours in a family sound different.
double spread(const std::string& name) {
    uint32_t h = 2166136261u;  // FNV-1a
    for (unsigned char c : name) h = (h ^ c) * 16777619u;
    return double(h % 1000) / 999.0;
}

// The description of a generated stand-in for a sound of the given kind.
std::string stand_in(const std::string& name, sound_names::kind what) {
    using k = sound_names::kind;
    const double r = spread(name);
    auto hz = [&](double low, double high) { return std::to_string(int(low + r * (high - low))); };
    const std::string seed = std::to_string(int(r * 999) + 1);
    switch (what) {
        case k::interface: return "tone:0.08:" + hz(400, 1600);
        case k::ping: return "tone:0.15:" + hz(1400, 2600);
        case k::rise: return "sweep:0.5:" + hz(250, 400) + ":" + hz(1000, 1600);
        case k::drop: return "sweep:0.6:" + hz(900, 1300) + ":" + hz(120, 200);
        case k::music_intro: return "chirps:2:" + seed;
        case k::music_loop: return "chirps:6:" + seed;
        case k::loop: return "chirps:3:" + seed;
        case k::step: return "burst:0.07:" + hz(400, 5000);
        case k::landing: return "burst:0.25:" + hz(150, 1200);
        case k::jump: return "sweep:0.12:" + hz(200, 300) + ":" + hz(500, 800);
        case k::wall: return "tone:0.12:" + hz(110, 330);
        case k::shot: return "sweep:0.12:" + hz(2500, 4000) + ":" + hz(300, 500);
        case k::distant_shot: return "sweep:0.3:" + hz(600, 900) + ":" + hz(100, 160);
        case k::tail: return "burst:0.4:" + hz(500, 1500);
    }
    return "tone:0.1:440";
}

// The package name of a sound: "sounds/x.ogg" (the game's backslashes as slashes).
std::string package_name(std::string name) {
    for (char& c : name)
        if (c == '\\') c = '/';
    return name;
}

int usage() {
    std::fprintf(stderr,
                 "usage: make_sound_package --out DIR (--key-file FILE | --key KEY) [--rate HZ] [--no-list] "
                 "[--plain] [--game-sounds] NAME[=KIND:SECONDS[:VALUE]]...\n"
                 "  KIND: tone (VALUE Hz, default 440), noise (VALUE seed), chirps (VALUE seed), burst (VALUE Hz),\n"
                 "        sweep (SECONDS:FROM:TO Hz), silence; a NAME alone gets a sound of its kind\n"
                 "  --game-sounds: every sound the game names by itself\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    namespace w = audio::writer;
    std::string out, key;
    int rate = 44100;
    bool list = true, plain = false, game_sounds = false;
    std::vector<sound_pool::package_writer::package_entry> entries;
    std::vector<std::string> bare;  // names without a description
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
            } else if (a == "--game-sounds") {
                game_sounds = true;
            } else if (a == "--help" || a == "-h") {
                return usage();
            } else {
                const auto eq = a.find('=');
                if (eq == 0 || a.rfind("--", 0) == 0) throw std::invalid_argument("not NAME[=KIND:SECONDS]: " + a);
                if (eq == std::string::npos) bare.push_back(a);
                else entries.push_back({a.substr(0, eq), w::parse_wave(a.substr(eq + 1), rate)});
            }
        }
        // A name given twice is made once: the first description wins.
        std::set<std::string> made;
        for (const auto& e : entries) made.insert(package_name(e.name));
        auto add_stand_in = [&](const std::string& name, sound_names::kind what) {
            if (!made.insert(package_name(name)).second) return;
            entries.push_back({package_name(name), w::parse_wave(stand_in(package_name(name), what), rate)});
        };
        for (const auto& name : bare) {
            if (name.size() < 5 || name.compare(name.size() - 4, 4, ".ogg") != 0)
                throw std::invalid_argument("a sound's name ends in .ogg: " + name);
            add_stand_in(name, sound_names::kind_of(name).value_or(sound_names::kind::interface));
        }
        if (game_sounds)
            for (const auto& e : sound_names::every_sound()) add_stand_in(e.name, e.what);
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
