// The map builder: one spoken menu and a chain of pickers and prompts that collect one change of
// the running map and send it to the server as one command. Also the map text's line editor.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "menus/internal.h"
#include "menus/menus.h"
#include "platform/platform.h"
#include "state/text.h"
#include "state/v.h"
#include "widgets/ui.h"
#include "widgets/virtual_input.h"

namespace menus {

namespace {

using detail::read_whole;

// Built and sorted on the first call and then kept in a function static, so the reference stays
// valid for the rest of the run. The other lists below work the same way.
const std::vector<std::string>& sub_tilelist() {
    static const std::vector<std::string> list = custom_sort({"debris", "glass", "puddle", "wooddebris"});
    return list;
}

// custom_sort compares the numbers by value, so concrete9 comes before concrete10, and a name
// without a number follows its numbered ones: grass1 to grass5, then grass.
const std::vector<std::string>& platformlist() {
    static const std::vector<std::string> list = custom_sort(
        {"beam",      "blank",     "broken_glass", "carpet1",   "carpet2",    "carpet3",    "carpet4",   "carpet5",
         "carpet6",   "carpet7",   "cave",         "cement1",   "cement2",    "cloth",      "concrete1", "concrete2",
         "concrete3", "concrete4", "concrete5",    "concrete6", "concrete7",  "concrete8",  "concrete9", "concrete10",
         "concrete11", "concrete12", "deck",       "dirt1",     "dirt2",      "dirt3",      "fence",     "glass",
         "grass1",    "grass2",    "grass3",       "grass4",    "grass5",     "grass",      "gravel1",   "gravel2",
         "gravel3",   "gravel",    "hardwood1",    "hardwood2", "hardwood3",  "hardwood4",  "hardwood",  "ladder1",
         "ladder2",   "ladder",    "marble1",      "marble2",   "metal1",     "metal2",     "metal3",    "metal4",
         "metal5",    "metal6",    "metal7",       "metal8",    "metal9",     "metal10",    "metal11",   "mud",
         "rocks1",    "rocks2",    "rocks3",       "rocks",     "sand",       "shallow",    "stone",     "swim",
         "tree",      "water1",    "water2",       "water3",    "water",      "wood2",      "wood"});
    return list;
}

// These are bare kinds. The tile name of a wall is "wall" plus the kind, and the prefix is added
// where the list is used, so it must not be written here as well.
const std::vector<std::string>& walllist() {
    static const std::vector<std::string> list = custom_sort(
        {"brick", "brush1", "brush2", "brush", "brushtangle", "building", "car1", "car2", "car", "cloth",
         "desk", "door1", "door", "fence", "furniture", "glass", "grass", "lamppost", "metal1", "metal2",
         "metal3", "metal4", "metal5", "metal", "net", "rail", "rock1", "rock2", "rock3", "rock4",
         "rock5", "rock", "stone2", "stone", "table", "tire", "vehicle", "water_tank", "wood2", "wood"});
    return list;
}

// The copy is taken once, on the first call: v::srclist has to be filled by then, and a later
// change to it does not reach the picker.
const std::vector<std::string>& srclist() {
    static const std::vector<std::string> list = custom_sort(v::srclist);
    return list;
}

}  // namespace

const std::vector<std::string>& platform_tiles() { return platformlist(); }
const std::vector<std::string>& sub_tiles() { return sub_tilelist(); }
const std::vector<std::string>& wall_kinds() { return walllist(); }

namespace {

// A picker on the shared menu: no interface sounds, the given preview pattern; "" for Escape.
std::string pick(const std::string& title, const std::vector<std::string>& entries, const std::string& preview) {
    // The picker overwrites whatever menu m held, without saving it. That works because
    // buildermenu, at the bottom of the chain, holds a shared_menu_use that puts the earlier menu
    // back. A lost connection ends in "" just like Escape, so callers need only one test for
    // giving up.
    m.reset();
    for (const auto& e : entries) m.add_item(e);
    m.preview = preview;
    return m.loop(title, true).value_or("");
}

// Writes out only when the whole answer is a number; an empty answer is refused like any other
// text. The digits are made anew from the value, so " +5 " becomes "5" and no stray space gets
// into the command, whose fields are joined with spaces.
bool ask_number(const std::string& prompt, std::string& out) {
    int64_t n = 0;
    if (!read_whole(virtual_input::input(prompt, true), n)) {
        speak("this input isn't legal.");
        return false;
    }
    out = std::to_string(n);
    return true;
}

// Unlike ask_number this accepts every answer, the empty one included; the check for packet
// separators comes later, in send_checked.
std::string ask_text(const std::string& prompt) { return virtual_input::input(prompt, true); }

std::string prompt_for(const std::string& what) { return "Enter the " + what + ". Press enter when you're done."; }

// The allow_zone item list, "name;chance:name;chance"; "" when nothing was chosen.
std::string item_list() {
    // Asks for item and chance in turn until the item picker is left with Escape, which is the
    // normal end of the list and keeps what was collected.
    std::string list;
    for (;;) {
        const std::string item = pick("select a item", v::itemlist, "");
        if (item.empty()) break;
        int64_t chance = 0;
        // An answer that is no number counts as chance 0 and so falls under the next test: only
        // this item is skipped and the picker opens again.
        if (!read_whole(virtual_input::input("Enter the chanse to find this item. Press enter when you're done.", true),
                        chance))
            chance = 0;
        if (chance <= 0) continue;
        // Each pair ends with a colon, and the last colon is cut after the loop: items a and b
        // with chances 20 and 5 give "a;20:b;5:", then "a;20:b;5".
        list += item + ";" + std::to_string(chance) + ":";
    }
    if (!list.empty()) list.pop_back();
    return list;
}

// Cleans the clipboard text first and tests it afterwards, so the tests for empty, too long and
// unsendable text all see exactly what would go out. Each refusal is spoken and leaves the map as
// it was.
void paste_map_data() {
    if (yesno("do you want to oferwrite the map data?") != 1) return;
    std::string raw = platform::clipboard().get_text();
    std::string text;
    text.reserve(raw.size());
    for (size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        if (c == '\0') continue;
        if (c == '\r') {
            text += '\n';
            // A CR LF pair is one line break; the NUL characters between them are already gone.
            size_t j = i + 1;
            while (j < raw.size() && raw[j] == '\0') ++j;
            // Moving i onto the LF lets the loop's own ++i step past it, so the pair is written
            // once. For "a", CR, NUL, LF, "b" the CR at index 1 writes the break, j stops at 3,
            // and reading goes on with "b" at 4.
            if (j < raw.size() && raw[j] == '\n') i = j;
            continue;
        }
        text += c;
    }
    // Stripping comes before the empty test, so a clipboard of nothing but white space is refused
    // too.
    text = std::string(text::strip(text));
    if (text.empty()) {
        speak("the clipboard does not contain map data.");
        return;
    }
    if (text::length(text) > 1000000) {
        speak("the map data is too large. the maximum size is one million characters.");
        return;
    }
    const std::string command = "new_mapdata " + text;
    // Tested here instead of through send_checked, which only writes a trace: the player has to
    // hear why nothing was sent.
    if (!widgets::safe_to_send(command)) {
        speak("the map data holds a packet separator and can't be sent.");
        return;
    }
    if (widgets::send_reported(command)) speak("the map data was sent to the server.");
}

// The fields of an element after its box; false when the builder ends without sending.
bool fields_of(const std::string& word, std::vector<std::string>& fields) {
    // Each branch puts its answers into fields in the order they take in the command. An escaped
    // picker or a refused number returns false at once, and buildermenu then drops the box already
    // typed as well.
    std::string n1, n2;
    if (word == "platform") {
        const std::string tile = pick("select a platform", platformlist(), "%namestep1.ogg");
        if (tile.empty()) return false;
        fields = {tile};
    } else if (word == "sub_tile") {
        const std::string tile = pick("select a tile", sub_tilelist(), "sub%namestep1.ogg");
        if (tile.empty()) return false;
        fields = {tile};
    } else if (word == "wall") {
        const std::string kind = pick("select a wall", walllist(), "wall%name.ogg");
        if (kind.empty()) return false;
        if (!ask_number("Enter the strength of the wall. The defalt is 5000. Press enter when you're done.", n1))
            return false;
        // The picker shows the bare kind, and the command needs the full tile name: "brick" with
        // strength 5000 gives the fields "wallbrick" and "5000".
        fields = {"wall" + kind, n1};
    } else if (word == "staircase") {
        const std::string tile = pick("select a platform", platformlist(), "%namestep1.ogg");
        if (tile.empty()) return false;
        // Here the prefix is put on before picking, so the preview pattern is "%name.ogg" and the
        // choice goes into the command unchanged.
        std::vector<std::string> walls;
        for (const auto& w : walllist()) walls.push_back("wall" + w);
        const std::string wall = pick("select a wall", walls, "%name.ogg");
        if (wall.empty()) return false;
        if (!ask_number("Enter the direction of the staircase. 1 for south to north, 2 for north to south, 3 for "
                        "east to west and 4 for west to east. Press enter when you're done.",
                        n1))
            return false;
        // The zone text stands last because it may be blank or hold spaces; in front of the other
        // fields it would shift them.
        fields = {tile, wall, n1,
                  ask_text("Enter the zone which belongs to this staircase. Leave blank for empty Press enter when "
                           "you're done.")};
    } else if (word == "zone" || word == "region" || word == "location") {
        fields = {ask_text("type the text of the " + word + " here.")};
    } else if (word == "object") {
        // This sorts the global list itself, by character code and not with custom_sort, so the
        // new order stays for every later reader of v::objlist.
        std::sort(v::objlist.begin(), v::objlist.end());
        const std::string object = pick("select an object", v::objlist, "");
        if (object.empty()) return false;
        if (!ask_number("Enter the direction of the object. 1 for north, 2 for east, 3 for south and 4 for west. "
                        "Press enter when you're done.",
                        n1))
            return false;
        fields = {object, n1};
    } else if (word == "rv") {
        // The || stops at the first refused number, so the reverb time is not asked for after a
        // bad mix.
        if (!ask_number(prompt_for("reverb mix"), n1) || !ask_number(prompt_for("reverb time"), n2)) return false;
        fields = {n1, n2};
    } else if (word == "dz") {
        const std::string name = ask_text(
            "Enter the name of the sound_source which should be effected. Press enter when you're done.");
        if (!ask_number("Enter the volume of the sound_source[how many it should lower it]. Press enter when you're "
                        "done.",
                        n1))
            return false;
        fields = {name, n1};
    } else if (word == "src" || word == "bounded_source" || word == "ambience") {
        const std::string sound = pick("select a sound", srclist(), "%name.ogg");
        if (sound.empty()) return false;
        const char* const what = word == "src" ? "sound source" : word == "ambience" ? "ambience" : "bounded source";
        if (!ask_number(std::string("Enter the volume of the ") + what + ". The defalt is 0. Press enter when you're done.",
                        n1))
            return false;
        // The list holds sound names without their extension, which the command needs: a sound x
        // at volume 0 gives "x.ogg" and "0".
        fields = {sound + ".ogg", n1};
        // Only the bounded source has a third field. It goes last and is sent as typed; the form
        // of the zones is not checked here.
        if (word == "bounded_source")
            fields.push_back(ask_text(
                "type here your bounded_zones for example 0 10 0 10 0 10 use || to split the bounded_zones"));
    } else if (word == "allow_zone") {
        // An empty list means that nothing was picked or no chance was above zero; both count as
        // giving up.
        const std::string list = item_list();
        if (list.empty()) return false;
        fields = {list};
    } else if (word == "respawn_zone") {
        // These six numbers come on top of the six of the element's own box, so a respawn_zone
        // command carries twelve, box first.
        fields.clear();
        for (const char* part : {"minimum x", "maximum x", "minimum y", "maximum y", "minimum z", "maximum z"}) {
            std::string n;
            if (!ask_number(prompt_for(std::string("spawn ") + part), n)) return false;
            fields.push_back(n);
        }
    } else {
        // Reached only by a word without a branch above. A new entry in buildermenu needs its
        // branch here, or choosing it asks for a box and then sends nothing.
        return false;
    }
    return true;
}

}  // namespace

// Entries that need no box are dealt with first and return. All others go through the same steps:
// box or point, then the element's own fields, then one command. Nothing is sent before the last
// answer, so giving up at any step leaves the map unchanged.
void buildermenu() {
    detail::shared_menu_use use(m);
    m.reset();
    detail::standard_sounds(m);
    for (const char* entry : {"platform", "wall", "staircase", "zone", "region", "object", "reverb zone",
                              "demper zone", "sound source", "bounded sound source", "ambience", "location",
                              "url music", "remove url music", "allow_zone", "respawn_zone", "sub_tile", "edit line",
                              "remove line", "past the map data that is on your clib board", "get the map data"})
        m.add_item(entry);
    std::string word = m.loop("builder menu. Please select an option", true).value_or("");
    if (word.empty()) return;
    // Turns spoken entries into the command's words. Entries missing here, such as "platform" or
    // "ambience", already are the word that is sent and that fields_of looks for.
    static const std::pair<const char*, const char*> words[] = {
        {"reverb zone", "rv"}, {"bounded sound source", "bounded_source"}, {"demper zone", "dz"}, {"sound source", "src"}};
    for (const auto& [entry, element] : words)
        if (word == entry) word = element;

    if (word == "remove line" || word == "edit line") {
        lines_menu(v::mapdata, word == "edit line" ? "edit" : "remove");
        return;
    }
    if (word == "past the map data that is on your clib board") {
        paste_map_data();
        return;
    }
    // Only the request goes out; nothing here waits for the text.
    if (word == "get the map data") {
        widgets::send("mapdata");
        return;
    }
    if (word == "url music") {
        const std::string url =
            ask_text("type the url music address. Direct mp3, ogg, or radio stream urls work best.");
        if (!url.empty()) detail::send_checked("build url_music " + url);
        return;
    }
    if (word == "remove url music") {
        if (yesno("do you want to remove the url music from this map?") == 1) widgets::send("build remove_url_music");
        return;
    }

    // A location is a point of three numbers; every other element has a box of six, minimum before
    // maximum on each axis.
    std::vector<std::string> place;
    if (word == "location") {
        for (const char* axis : {"x", "y", "z"}) {
            std::string n;
            if (!ask_number(prompt_for(axis), n)) return;
            place.push_back(n);
        }
    } else {
        for (const char* part : {"minimum x", "maximum x", "minimum y", "maximum y", "minimum z", "maximum z"}) {
            std::string n;
            if (!ask_number(prompt_for(part), n)) return;
            place.push_back(n);
        }
    }
    std::vector<std::string> fields;
    if (!fields_of(word, fields)) return;
    // A wall might read "build wall 0 10 0 0 0 3 wallbrick 5000": the word, the box, then the
    // fields of fields_of.
    std::string command = "build " + word;
    for (const auto& p : place) command += " " + p;
    for (const auto& f : fields) command += " " + f;
    detail::send_checked(command);
}

// The chosen line is known by its text, not its position, since the map may change while the menu
// is open. Any mode other than "edit" removes the line.
void lines_menu(const std::string& data, const std::string& mode) {
    constexpr size_t max_lines = 200000;
    detail::shared_menu_use use(m);
    m.reset();
    detail::standard_sounds(m);
    // data is read in full before the menu starts to wait. The builder passes v::mapdata itself,
    // which may be replaced during the loop, so data should not be used after this point.
    for (const auto& line : detail::split_lines(data, false, max_lines)) m.add_item(line);
    const std::string chosen = m.loop("which line do you want to " + mode, true).value_or("");
    if (chosen.empty()) return;
    std::string replacement;
    if (mode == "edit") {
        replacement = virtual_input::input("edit the line. Press enter when you are done.", true, chosen);
        // An empty answer leaves the line alone; only the remove mode can blank it.
        if (replacement.empty()) return;
    }
    // The change is made on the map text as it is now: a new one may have come meanwhile.
    std::vector<std::string> lines = text::split_on(v::mapdata, "\n");
    // Among lines with the same text the first one is changed.
    const auto it = std::find(lines.begin(), lines.end(), chosen);
    if (it == lines.end()) {
        speak("this line is no longer in the map data.");
        return;
    }
    *it = replacement;
    // Removing leaves an empty line in place of the old one: "a", "b", "c" without "b" becomes
    // "a\n\nc" and is sent as "a||||||c". The menu does not show it, because split_lines drops
    // empty lines there.
    v::mapdata = text::join(lines, "\n");
    detail::send_checked("new_mapdata " + widgets::replace_all(v::mapdata, "\n", "|||"));
}

}  // namespace menus
