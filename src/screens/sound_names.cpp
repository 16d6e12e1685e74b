/*
 * Turns a table of name patterns into the full list of sound names and answers which kind a name
 * has. families() holds the patterns, expand() multiplies out the braces of one pattern with
 * values_of() and named_list(), every_sound() gathers the results, and kind_of() looks names up in
 * an index of that list. The list and the index are each built on first use and kept, so the
 * floor, wall, weapon and source lists must be complete before then: later changes to them are not
 * seen.
 */
#include "screens/sound_names.h"

#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

#include "combat/weapons.h"
#include "menus/menus.h"
#include "state/v.h"

namespace sound_names {

namespace {

using k = kind;

// The music tracks the game starts by name (the map's own tracks come with the map).
const std::vector<std::string>& tracks() {
    // Each entry serves two families: "menumusic" is a loop by itself and gives "menumusicintro"
    // as its intro.
    static const std::vector<std::string> names = {"menumusic", "lobbymusic"};
    return names;
}

// Copies the list and adds an empty name at its end, so a pattern also gives its form without a
// tile: "{floor}step{1..5}" yields plain "step1" to "step5" besides those of each tile.
std::vector<std::string> with_none(const std::vector<std::string>& list) {
    std::vector<std::string> out = list;
    out.emplace_back();
    return out;
}

// Maps the word in braces to a list kept elsewhere. An unknown word throws, and so does an empty
// "{}", so a misspelt list name cannot silently give no sounds.
std::vector<std::string> named_list(std::string_view name) {
    if (name == "floor") return with_none(menus::platform_tiles());
    if (name == "sub") return with_none(menus::sub_tiles());
    if (name == "wall") return menus::wall_kinds();
    if (name == "weapon") return weapons::names();
    if (name == "source") return v::default_srclist();
    if (name == "track") return tracks();
    throw std::invalid_argument("unknown list {" + std::string(name) + "}");
}

// Accepts an optional minus sign followed by digits alone; an empty text or a lone "-" is refused.
// out is set only when the result is true.
bool whole(std::string_view s, long& out) {
    if (s.empty()) return false;
    size_t i = s[0] == '-' ? 1 : 0;
    if (i == s.size()) return false;
    for (size_t j = i; j < s.size(); ++j)
        if (s[j] < '0' || s[j] > '9') return false;
    out = std::stol(std::string(s));
    return true;
}

// The values one "{...}" stands for.
std::vector<std::string> values_of(std::string_view inside) {
    const size_t dots = inside.find("..");
    long from = 0, to = 0;
    // Both ends must be whole numbers; otherwise the text is tried as alternatives and then as a
    // list name. For "-2..2" the dots are found at index 2, giving -2 and 2, so "aim{-2..2}" makes
    // five names from "aim-2" to "aim2".
    if (dots != std::string_view::npos && whole(inside.substr(0, dots), from) && whole(inside.substr(dots + 2), to)) {
        // Equal ends give a single value. The limit lets "{0..1000}" through with its 1001 values
        // and stops "{0..1001}".
        if (to < from || to - from > 1000) throw std::invalid_argument("bad range {" + std::string(inside) + "}");
        std::vector<std::string> out;
        for (long n = from; n <= to; ++n) out.push_back(std::to_string(n));
        return out;
    }
    if (inside.find('|') != std::string_view::npos) {
        std::vector<std::string> out;
        size_t start = 0;
        for (;;) {
            const size_t bar = inside.find('|', start);
            // The last alternative runs to the end of the text. Empty alternatives are kept: "a|"
            // would give "a" and an empty value.
            out.emplace_back(inside.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start));
            if (bar == std::string_view::npos) break;
            start = bar + 1;
        }
        return out;
    }
    return named_list(inside);
}

}  // namespace

// Row order matters: when two patterns make the same name, the earlier row decides its kind. The
// patterns are views of string literals, so they stay valid for the whole run.
const std::vector<family>& families() {
    static const std::vector<family> table = {
        // Menus, dialogs and typing.
        {"menu{open|click|edge|enter|close}", k::interface},
        {"confirm", k::interface},
        {"confirm{click|edge|enter|close}", k::interface},
        {"tracking_menu{open|click|edge|enter|close}", k::interface},
        {"popup_{open|close}", k::interface},
        {"checkbox{check|uncheck}", k::interface},
        {"type{char|space|enter|backspace|paste}", k::interface},
        {"countdown", k::interface},
        {"wpnmenu{open|click|info|close}", k::interface},
        {"phonemenuclick", k::interface},
        {"toolbox{open|close}", k::interface},
        {"lockermove{1..3}", k::interface},
        {"weaponpick", k::interface},
        // The code keypad plays its keys' own names.
        {"{0..9}", k::interface},
        {"{readcode|delete}", k::interface},
        {"simon{1..4}", k::interface},
        {"simonfail", k::drop},
        {"c4timer{open|click|enter}", k::interface},
        {"c4remove", k::drop},
        {"ping", k::ping},
        {"pong", k::ping},
        {"mastervolume", k::interface},
        {"turn_indicator", k::interface},
        {"progressbeep", k::ping},
        {"updatefound", k::rise},
        // Match finding and chests.
        {"matchsearch", k::loop},
        {"matchnotfound", k::drop},
        {"chest_layer_{normal|platinum|diamond}", k::rise},
        {"chestopen", k::rise},
        {"chestopenwoosh", k::rise},
        {"{token|skillpoint}get", k::ping},
        {"chestclick", k::interface},
        // Music.
        {"{track}intro", k::music_intro},
        {"{track}", k::music_loop},
        // Walking, climbing, jumping and falling on every floor the builder knows.
        {"{floor}step{1..5}", k::step},
        {"sub{sub}step{1..8}", k::step},
        {"stairmove{1..5}", k::step},
        {"{floor}land", k::landing},
        {"sub{sub}land", k::landing},
        {"{metal|grass|gravel|generic}landbass", k::landing},
        {"{floor}fall", k::landing},
        {"sub{sub}fall", k::landing},
        {"hardfall{1..3}", k::landing},
        {"fall", k::drop},
        {"jump{1..3}", k::jump},
        {"{water|grass|gravel|dirt|generic}jump", k::jump},
        // Turning and aiming.
        {"turn{1..5}", k::interface},
        {"turnhalf{1..3}", k::interface},
        {"aim{-2..2}", k::interface},
        // Walls: bumps and the radar.
        {"wall{wall}", k::wall},
        // Weapons.
        {"{weapon}fire{1..3}", k::shot},
        {"{weapon}supressedfire{1..3}", k::shot},
        {"{weapon}dist", k::distant_shot},
        {"{weapon}supresseddist", k::distant_shot},
        {"{weapon}firetail", k::tail},
        {"{weapon}taildist", k::tail},
        {"{weapon}supressedfiretail", k::tail},
        {"{weapon}supressedtaildist", k::tail},
        {"rapidfirestop", k::drop},
        {"scopezoom{1..3}", k::interface},
        {"{scopelookstop|lookscope|lookenvironment}", k::interface},
        // Scanner, radar, tracking and the sounds the sound-learning menu plays.
        {"infrared_scanner{click|failed|found|teamfound|interferencestop}", k::ping},
        {"radarair", k::ping},
        {"location", k::ping},
        {"locationfind", k::rise},
        {"{objectping|playerpingsmall|headshotping}", k::ping},
        {"mapjoin", k::rise},
        {"mapleave", k::drop},
        // Death.
        {"death", k::drop},
        {"spawning", k::rise},
        // The builder's sound sources, and their sound when an object that holds one goes.
        {"{source}", k::loop},
        {"{source}destroy", k::drop},
    };
    return table;
}

std::vector<std::string> expand(std::string_view pattern) {
    // Starting from one empty name lets the first piece of text attach to something; a pattern
    // without braces then gives exactly itself.
    std::vector<std::string> out = {""};
    size_t at = 0;
    while (at < pattern.size()) {
        const size_t open = pattern.find('{', at);
        const std::string_view plain = pattern.substr(at, open == std::string_view::npos ? std::string_view::npos
                                                                                           : open - at);
        // Only the text before the next opening brace is checked here, so a closing brace that
        // ends a group never counts as stray.
        if (plain.find('}') != std::string_view::npos) throw std::invalid_argument("stray } in " + std::string(pattern));
        for (auto& s : out) s.append(plain);
        if (open == std::string_view::npos) break;
        // The first closing brace ends the group, so groups cannot be nested.
        const size_t close = pattern.find('}', open);
        if (close == std::string_view::npos) throw std::invalid_argument("unclosed { in " + std::string(pattern));
        const auto values = values_of(pattern.substr(open + 1, close - open - 1));
        std::vector<std::string> next;
        next.reserve(out.size() * values.size());
        // Joins every name so far with every value, the leftmost group changing slowest:
        // "{a|b}{1..2}" gives a1, a2, b1, b2. A list without entries leaves no names at all for
        // the pattern.
        for (const auto& s : out)
            for (const auto& value : values) next.push_back(s + value);
        out = std::move(next);
        at = close + 1;
    }
    return out;
}

const std::vector<entry>& every_sound() {
    // If a pattern throws while the list is being built, the static stays uninitialised and the
    // next call tries again.
    static const std::vector<entry> all = [] {
        std::vector<entry> out;
        std::unordered_set<std::string> seen;
        for (const family& f : families()) {
            for (const auto& name : expand(f.pattern)) {
                std::string full = "sounds\\" + name + ".ogg";
                // insert() copies full into the set, so it can be moved into the entry afterwards.
                // A name already seen is skipped and keeps its first kind.
                if (seen.insert(full).second) out.push_back({std::move(full), f.what});
            }
        }
        return out;
    }();
    return all;
}

std::optional<kind> kind_of(const std::string& name) {
    static const std::unordered_map<std::string, kind> index = [] {
        std::unordered_map<std::string, kind> m;
        for (const entry& e : every_sound()) m.emplace(e.name, e.what);
        return m;
    }();
    // One backslash between the parts, as the list writes them.
    std::string key;
    // Slashes become backslashes before runs are collapsed, so "sounds//x.ogg" and "sounds/\x.ogg"
    // both become "sounds\x.ogg". Letter case is left alone and must match the list.
    for (char c : name) {
        if (c == '/') c = '\\';
        if (c == '\\' && !key.empty() && key.back() == '\\') continue;
        key.push_back(c);
    }
    const auto it = index.find(key);
    if (it == index.end()) return std::nullopt;
    return it->second;
}

}  // namespace sound_names
