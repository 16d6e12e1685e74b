// Cost of translating one spoken text with a full language file: 2,000 lines, 200 of them
// wildcard keys, the texts a mix of exact keys, wildcard matches and untranslated texts.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "state/v.h"

int main() {
    namespace fs = std::filesystem;
    const fs::path file = fs::temp_directory_path() / "harrowmere_translate_bench.txt";
    const char* words[] = {"player", "weapon", "match", "server", "chest", "team", "zone", "map"};
    {
        std::ofstream out(file, std::ios::binary);
        for (int i = 0; i < 1800; ++i)
            out << "the " << words[i % 8] << " message number " << i << "=het " << words[i % 8]
                << " bericht nummer " << i << "\n";
        for (int i = 0; i < 200; ++i) {
            // Wildcard keys start with a letter or a wildcard, as translators write them.
            if (i % 4 == 0)
                out << "%s " << words[i % 8] << " event " << i << " %s=%1 gebeurtenis " << i << " #2\n";
            else
                out << char('a' + i % 26) << "ction " << i << " by %s on %s=actie " << i << " door %1 op %2\n";
        }
    }
    v::language = "Bench";
    v::t = translator::translator("Bench", file.string());

    std::vector<std::string> texts;
    for (int i = 0; i < 60; ++i) {
        texts.push_back("the " + std::string(words[(i * 7) % 8]) + " message number " + std::to_string((i * 7) % 1800));
        texts.push_back(std::string(1, char('a' + (i * 3 + 1) % 26)) + "ction " + std::to_string((i * 3 + 1) % 200) +
                        " by bob on the north tower");
        texts.push_back("bob " + std::string(words[(i * 4) % 8]) + " event " + std::to_string((i * 4) % 200) + " now");
        texts.push_back("a text that no line of the file translates, number " + std::to_string(i));
    }
    volatile size_t sink = 0;
    for (const auto& t : texts) sink = sink + v::vertaal_tekst(t, v::language).size();  // warm the cache

    const int rounds = 50;
    const auto start = std::chrono::steady_clock::now();
    for (int r = 0; r < rounds; ++r)
        for (const auto& t : texts) sink = sink + v::vertaal_tekst(t, v::language).size();
    const auto end = std::chrono::steady_clock::now();
    const double ns = std::chrono::duration<double, std::nano>(end - start).count() / (double(rounds) * texts.size());
    std::printf("translate_ns: %.0f ns\n", ns);
    fs::remove(file);
    return 0;
}
