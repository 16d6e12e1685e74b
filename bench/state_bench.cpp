// Costs of the state layer's rules and saved data. Each entry prints one `name: value unit` line;
// add an entry to `benches` for another measurement.
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "screens/settings_file.h"
#include "state/sd.h"
#include "state/text.h"
#include "state/v.h"

namespace {

struct Bench {
    const char* name;
    const char* unit;  // "ms", "us" or "ns"
    int iterations;
    std::function<void()> run;  // one iteration
};

// A settings record as the settings file holds it: account, flags, volumes, buffer mute keys.
value::Dict settings_record() {
    value::Dict d;
    d.set("name", "player_one");
    d.set("pass", "correct horse battery");
    d.set("language", "Nederlands");
    d.set("musicvolume", -15);
    for (const char* k : {"speak_cap", "typing_sounds", "speak_chars", "right_ctrl"}) d.set(k, 1);
    d.set("allow_wait", "");
    d.set("allow_log_buffers", 1);
    d.set("precize_turning", true);
    d.set("askexit", 1);
    d.set("rules", 1);
    d.set("shiftexit", 0);
    d.set("radartime", 190);
    d.set("volume", 0.7000000000000001);
    for (const char* b : {"all", "chats", "pm", "team_chats", "online_and_offline", "misc", "death_messages",
                          "team", "important"})
        d.set(std::string(b) + "muted", false);
    return d;
}

value::Dict sound_list_record() {
    value::List names;
    for (int i = 0; i < 3000; ++i) names.items.emplace_back("sounds\\weapons\\gun_" + std::to_string(i) + ".ogg");
    value::Dict d;
    d.set("sound_list", names);
    return d;
}

volatile size_t sink = 0;

const char* const bench_words[] = {"player", "weapon", "match", "server", "chest", "team", "zone", "map"};

// A language file of 2,000 lines, 200 of them wildcard keys, made the current language; and the
// texts to translate: a mix of exact keys, wildcard matches and texts that nothing translates.
std::vector<std::string> load_language_file() {
    namespace fs = std::filesystem;
    const fs::path file = fs::temp_directory_path() / "harrowmere_state_bench_language.txt";
    {
        std::ofstream out(file, std::ios::binary);
        for (int i = 0; i < 1800; ++i)
            out << "the " << bench_words[i % 8] << " message number " << i << "=het " << bench_words[i % 8]
                << " bericht nummer " << i << "\n";
        for (int i = 0; i < 200; ++i) {
            if (i % 4 == 0)
                out << "%s " << bench_words[i % 8] << " event " << i << " %s=%1 gebeurtenis " << i << " #2\n";
            else
                out << char('a' + i % 26) << "ction " << i << " by %s on %s=actie " << i << " door %1 op %2\n";
        }
    }
    v::language = "Bench";
    v::t = translator::translator("Bench", file.string());
    fs::remove(file);

    std::vector<std::string> texts;
    for (int i = 0; i < 60; ++i) {
        texts.push_back("the " + std::string(bench_words[(i * 7) % 8]) + " message number " +
                        std::to_string((i * 7) % 1800));
        texts.push_back(std::string(1, char('a' + (i * 3 + 1) % 26)) + "ction " + std::to_string((i * 3 + 1) % 200) +
                        " by bob on the north tower");
        texts.push_back("bob " + std::string(bench_words[(i * 4) % 8]) + " event " + std::to_string((i * 4) % 200) +
                        " now");
        texts.push_back("a text that no line of the file translates, number " + std::to_string(i));
    }
    return texts;
}


// The settings file in a temporary configuration folder, under a key of its own; the master
// volume kept in a variable rather than the audio output.
std::filesystem::path settings_sandbox() {
    namespace fs = std::filesystem;
    const fs::path root = fs::temp_directory_path() / "harrowmere_state_bench_settings";
    fs::remove_all(root);
    fs::create_directories(root / "program");
    std::ofstream(root / "program" / "harrowmere.conf") << "settings_key = 0123456789abcdef\n";
    setenv("HARROWMERE_HOME", (root / "program").c_str(), 1);
    setenv("APPDATA", (root / "roaming").c_str(), 1);
    platform::install_settings::reload();
    static int level = 7000;
    v::master_volume_hook() = {[] { return level; }, [](int l) { level = l; }};
    v::buffers.clear();
    for (const char* n : {"all", "chats", "pm", "team_chats", "online_and_offline", "misc", "death_messages", "team",
                          "important"})
        v::buffers.emplace_back(n);
    v::name = "player_one";
    v::password = "correct horse battery";
    v::language = "English";
    return root;
}

}  // namespace

int main() {
    const std::filesystem::path sandbox = settings_sandbox();
    const value::Value settings(settings_record());
    const std::string sound_list = sd::dumps(value::Value(sound_list_record()));
    const std::vector<std::string> texts = load_language_file();
    size_t next_text = 0;

    std::vector<Bench> benches = {
        // The whole save: the record, its cipher, and the atomic write with its flushes to disk.
        {"settings_save", "ms", 50, [&] { screens::save_data(); }},
        // The whole read: the file, its cipher, the record and the state set from it.
        {"settings_read", "us", 2000, [&] { screens::read_data(); }},
        {"savedata_roundtrip", "us", 20000,
         [&] {
             std::string bytes = sd::dumps(settings);
             auto back = sd::read_record(bytes);
             sink = sink + back->size();
         }},
        {"savedata_sound_list_read", "us", 200,
         [&] {
             auto back = sd::read_record(sound_list);
             sink = sink + back->size();
         }},
        {"number_to_text", "ns", 200000,
         [&] {
             static double d = 0.1;
             d += 1.0000001;
             sink = sink + text::number(d).size();
         }},
        {"split_words", "ns", 200000,
         [&] { sink = sink + text::split("move_player bob 12.5 7.25 0 footstep\xc2\xa0grass").size(); }},
        {"translate", "ns", 20000,
         [&] {
             sink = sink + v::vertaal_tekst(texts[next_text], v::language).size();
             next_text = (next_text + 1) % texts.size();
         }},
    };

    for (const Bench& b : benches) {
        for (int i = 0; i < b.iterations / 10 + 1; ++i) b.run();  // warm up
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < b.iterations; ++i) b.run();
        auto end = std::chrono::steady_clock::now();
        double each_ns = std::chrono::duration<double, std::nano>(end - start).count() / b.iterations;
        const std::string unit = b.unit;
        double shown = unit == "ms" ? each_ns / 1e6 : unit == "us" ? each_ns / 1000.0 : each_ns;
        std::printf("%s_%s: %.2f %s\n", b.name, b.unit, shown, b.unit);
    }
    std::filesystem::remove_all(sandbox);
    return 0;
}
