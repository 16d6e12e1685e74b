// Helpers shared by the menus module's files.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "widgets/menu.h"

namespace menus::detail {

// What a list menu holds between uses: its entries, focus, sounds, preview and music.
struct menu_state {
    std::string preview, searched, search, music;
    bool frash = true;
    std::string close_sound, edge_sound, click_sound, open_sound, enter_sound;
    std::vector<std::string> items, subitems;
    int pos = -1;
    std::shared_ptr<widgets::MusicTrack> mus;
};
menu_state save(const menu::Menu& w);
void restore(menu::Menu& w, const menu_state& s);

// Held by every use of a shared list menu: a menu opened inside another (through the tick) gives
// the outer one back its own entries and focus when it ends, so each answers with its own options.
class shared_menu_use {
public:
    explicit shared_menu_use(menu::Menu& w) : w_(w), saved_(save(w)) {}
    ~shared_menu_use() { restore(w_, saved_); }
    shared_menu_use(const shared_menu_use&) = delete;
    shared_menu_use& operator=(const shared_menu_use&) = delete;

private:
    menu::Menu& w_;
    menu_state saved_;
};

// The five standard sounds of the module's list menus.
void standard_sounds(menu::Menu& w);

// Sends a command built from outside text only when the text cannot end or split the packet;
// true when it went out (or was handed to the send).
bool send_checked(const std::string& command);

// Lines of text split at "\n"; with keep_empty false empty lines are dropped. At most `limit`
// lines are taken (a server cannot make the client hold more).
std::vector<std::string> split_lines(const std::string& text, bool keep_empty, size_t limit);

// A whole number in decimal with an optional sign, white space around it ignored (the text
// rules' reader); false when the text is anything else (an empty text included) or out of range.
bool read_whole(const std::string& text, int64_t& out);

// A target of a tracking menu: its distance from the player and what the caller finds it by.
struct ranked_target {
    double distance;
    uint64_t payload;
};
// Orders targets nearest first; targets at equal distance keep their order. A distance that is
// no number, or below zero, counts as infinitely far. Many thousands are ordered at once.
void nearest_first(ranked_target* first, ranked_target* last);
inline void nearest_first(std::vector<ranked_target>& targets) {
    nearest_first(targets.data(), targets.data() + targets.size());
}

// Targets split into `count` groups of nearness and one of the far ones, so that many can be
// ordered a group at a time: every target of a group is at least as near as every target of a
// later group, and the distances that are no number, below zero or infinite form the last group.
struct distance_groups {
    // The group of each target.
    std::vector<uint32_t> group;
    // Group g holds start[g + 1] - start[g] targets (count + 2 entries).
    std::vector<size_t> start;
};
distance_groups group_by_distance(const std::vector<double>& distances, size_t count);

}  // namespace menus::detail
