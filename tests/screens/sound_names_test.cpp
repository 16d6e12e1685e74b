#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "screens/sound_names.h"

namespace {

namespace fs = std::filesystem;
namespace names = sound_names;

// A string literal of the source, its escapes read, and where it stands.
struct literal {
    std::string text;
    std::string where;
};

// The string literals of a C++ source text (comments and character literals skipped).
std::vector<literal> literals_of(const std::string& src, const std::string& file) {
    std::vector<literal> out;
    int line = 1;
    for (size_t i = 0; i < src.size(); ++i) {
        const char c = src[i];
        if (c == '\n') ++line;
        if (c == '/' && i + 1 < src.size() && src[i + 1] == '/') {
            while (i < src.size() && src[i] != '\n') ++i;
            ++line;
            continue;
        }
        if (c == '/' && i + 1 < src.size() && src[i + 1] == '*') {
            i += 2;
            while (i + 1 < src.size() && !(src[i] == '*' && src[i + 1] == '/')) line += src[i++] == '\n';
            ++i;
            continue;
        }
        if (c == '\'') {
            // A digit separator (1'000) is no character literal.
            if (i > 0 && std::isxdigit(static_cast<unsigned char>(src[i - 1]))) continue;
            for (++i; i < src.size() && src[i] != '\''; ++i)
                if (src[i] == '\\') ++i;
            continue;
        }
        if (c != '"') continue;
        std::string text;
        for (++i; i < src.size() && src[i] != '"'; ++i) {
            if (src[i] != '\\' || i + 1 >= src.size()) {
                text.push_back(src[i]);
                continue;
            }
            const char e = src[++i];
            text.push_back(e == 'n' ? '\n' : e == 't' ? '\t' : e);
        }
        out.push_back({text, file + ":" + std::to_string(line)});
    }
    return out;
}

bool name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '%' || c == '-'; }

class SoundNames : public ::testing::Test {
protected:
    void SetUp() override {
        for (const auto& e : names::every_sound()) {
            const std::string& n = e.name;
            bare.push_back(n.substr(7, n.size() - 11));  // without "sounds\" and ".ogg"
        }
    }
    bool listed(const std::string& r) const { return std::find(bare.begin(), bare.end(), r) != bare.end(); }
    bool some(const std::function<bool(const std::string&)>& test) const {
        return std::any_of(bare.begin(), bare.end(), test);
    }
    // A name with "%name" in it, filled in by a menu: some listed name must fit it.
    bool template_fits(const std::string& r) const {
        std::string pattern;
        for (size_t i = 0; i < r.size();) {
            if (r.compare(i, 5, "%name") == 0) {
                pattern += "[A-Za-z0-9_-]+";
                i += 5;
            } else {
                if (!std::isalnum(static_cast<unsigned char>(r[i]))) pattern += '\\';
                pattern += r[i++];
            }
        }
        const std::regex re(pattern);
        return some([&](const std::string& n) { return std::regex_match(n, re); });
    }
    // What a fragment of a sound name in the source needs from the list; "" when it has it.
    std::string lacks(const std::string& r, bool prefix, bool complete) const {
        if (r.find("%name") != std::string::npos) return template_fits(r) ? "" : "no listed name fits " + r;
        if (complete) return listed(r) ? "" : "sounds\\" + r + ".ogg is not listed";
        if (prefix)
            return some([&](const std::string& n) { return n.size() > r.size() && n.compare(0, r.size(), r) == 0; })
                       ? ""
                       : "no listed name starts with " + r;
        // A whole name, or the end of names built from a list.
        if (listed(r)) return "";
        return some([&](const std::string& n) {
                   return n.size() > r.size() && n.compare(n.size() - r.size(), r.size(), r) == 0;
               })
                   ? ""
                   : "neither sounds\\" + r + ".ogg nor a name ending in " + r + " is listed";
    }

    std::vector<std::string> bare;
};

// Every sound name that the game's code writes, whole or as the fixed part of a name it builds,
// is one the list has: a sound added to the code without its entry fails here.
TEST_F(SoundNames, TheListHasEverySoundNameTheCodeWrites) {
    const fs::path src = fs::path(HARROWMERE_SOURCE_DIR) / "src";
    ASSERT_TRUE(fs::is_directory(src));
    // Parts of names that only the server chooses: the audio player's spoken descriptions.
    const std::set<std::string> server_named = {"AD_"};
    std::vector<std::string> missing;
    size_t checked = 0;
    for (const auto& entry : fs::recursive_directory_iterator(src)) {
        const auto ext = entry.path().extension();
        if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
        std::ifstream f(entry.path());
        std::stringstream text;
        text << f.rdbuf();
        for (const literal& lit : literals_of(text.str(), fs::relative(entry.path(), src).string())) {
            // Runs of backslashes are one separator.
            std::string l;
            for (char c : lit.text)
                if (!(c == '\\' && !l.empty() && l.back() == '\\')) l.push_back(c);
            std::set<size_t> taken;  // ".ogg" already read as the end of a "sounds\" name
            for (size_t at = l.find("sounds\\"); at != std::string::npos; at = l.find("sounds\\", at + 1)) {
                size_t end = at + 7;
                while (end < l.size() && name_char(l[end])) ++end;
                const std::string r = l.substr(at + 7, end - at - 7);
                const bool complete = l.compare(end, 4, ".ogg") == 0;
                if (complete) taken.insert(end);
                if (r.empty() || server_named.count(r)) continue;
                ++checked;
                if (auto why = lacks(r, !complete, complete); !why.empty()) missing.push_back(lit.where + ": " + why);
            }
            for (size_t at = l.find(".ogg"); at != std::string::npos; at = l.find(".ogg", at + 1)) {
                if (taken.count(at)) continue;
                size_t begin = at;
                while (begin > 0 && name_char(l[begin - 1])) --begin;
                const std::string r = l.substr(begin, at - begin);
                if (r.empty()) continue;
                ++checked;
                if (auto why = lacks(r, false, false); !why.empty()) missing.push_back(lit.where + ": " + why);
            }
            // The music tracks the code starts by name ("menumusic").
            if (std::regex_match(l, std::regex("[a-z]+music")) && !listed(l) ) {
                ++checked;
                missing.push_back(lit.where + ": the track " + l + " is not listed");
            }
        }
    }
    EXPECT_GT(checked, 100u) << "the source was not read";
    EXPECT_TRUE(missing.empty()) << [&] {
        std::string s = "sound names in the code that the list of sounds lacks:\n";
        for (const auto& m : missing) s += "  " + m + "\n";
        return s;
    }();
}

TEST_F(SoundNames, TheListNamesEachSoundOnceFromEveryFamily) {
    const auto& all = names::every_sound();
    std::set<std::string> unique;
    for (const auto& e : all) {
        EXPECT_TRUE(unique.insert(e.name).second) << e.name;
        EXPECT_TRUE(std::regex_match(e.name, std::regex(R"(sounds\\[A-Za-z0-9_-]+\.ogg)"))) << e.name;
    }
    for (const auto& f : names::families()) EXPECT_FALSE(names::expand(f.pattern).empty()) << f.pattern;
    // Lists, ranges and alternatives.
    using V = std::vector<std::string>;
    EXPECT_EQ(names::expand("aim{-2..2}"), (V{"aim-2", "aim-1", "aim0", "aim1", "aim2"}));
    EXPECT_EQ(names::expand("{a|b}x{1..2}"), (V{"ax1", "ax2", "bx1", "bx2"}));
    EXPECT_THROW(names::expand("{nothing}"), std::invalid_argument);
    EXPECT_THROW(names::expand("open{"), std::invalid_argument);
    // A few of each kind that the game plays as it walks, bumps, shoots and dies.
    for (const char* n : {"sounds\\grassstep3.ogg", "sounds\\step1.ogg", "sounds\\blankstep5.ogg",
                          "sounds\\substep8.ogg", "sounds\\subpuddlestep2.ogg", "sounds\\wallbrick.ogg",
                          "sounds\\MP7fire2.ogg", "sounds\\mp5supressedtaildist.ogg", "sounds\\lobbymusicintro.ogg",
                          "sounds\\death.ogg", "sounds\\fountain.ogg", "sounds\\fountaindestroy.ogg"})
        EXPECT_TRUE(names::kind_of(n)) << n;
    EXPECT_EQ(names::kind_of("sounds/wallbrick.ogg"), names::kind::wall);
    EXPECT_EQ(names::kind_of("sounds\\\\toolboxopen.ogg"), names::kind::interface);
    EXPECT_EQ(names::kind_of("sounds\\grassstep6.ogg"), std::nullopt);
}

}  // namespace
