// The list menu: a spoken vertical list that the player walks with the arrow keys, Home and
// End, type-ahead and Ctrl+F search, previews with Space, chooses with Return and leaves with
// Escape. Each step is confirmed by an interface sound that the caller chooses.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "state/timer.h"
#include "widgets/ui.h"

namespace menu {

// Translates text into the player's language and speaks it.
void speak(const std::string& text);

class Menu {
public:
    Menu();
    virtual ~Menu() = default;

    // Sound file in the folder sounds in which every "%name" stands for the focused item's
    // shown text; played by Space. Empty: no preview.
    std::string preview;
    // The next typed character starts a fresh type-ahead search.
    bool frash = true;
    // The last text searched for with Ctrl+F.
    std::string searched;
    // The type-ahead prefix typed so far.
    std::string search;
    timer::timer cleansearchtimer;
    timer::timer musictimer;
    std::string close_sound;
    std::string edge_sound;
    // Shown texts (already translated) and the values returned for them, index for index.
    std::vector<std::string> items;
    std::vector<std::string> subitems;
    // The focused item; -1 while the menu has not been opened since it was made or reset.
    int pos = -1;
    // Name of the menu's music track; empty for none.
    std::string music;
    std::string click_sound;
    std::string open_sound;
    std::string enter_sound;
    // The track that loop started when it last opened the menu; the caller stops it.
    std::shared_ptr<widgets::MusicTrack> mus;

    // Appends the translated `what`; its value is `sub`, or `what` untranslated when sub is empty.
    virtual void add_item(const std::string& what, const std::string& sub = "");
    // As add_item, but takes the texts over instead of copying them (long lists are built faster).
    void take_item(std::string&& what, std::string&& sub);
    // As take_item for `count` items made in list order: make(index, what, sub) fills the two
    // empty texts of each (long lists are built faster: each text is made in its place once).
    template <class Make>
    void take_items(size_t count, Make&& make) {
        make_room(count);
        if (shown_as_given()) {
            for (size_t i = 0; i < count; ++i) {
                std::string& what = items.emplace_back();
                std::string& sub = subitems.emplace_back();
                make(i, what, sub);
                if (sub.empty()) sub = what;
            }
            return;
        }
        for (size_t i = 0; i < count; ++i) {
            std::string what, sub;
            make(i, what, sub);
            take_item(std::move(what), std::move(sub));
        }
    }
    // The focused item's value; empty while nothing is focused.
    virtual std::string get_item();
    // Every field back to its default but mus.
    virtual void reset();
    virtual void play_sound(const std::string& name);
    // The chosen item's value on Return, "" on Escape, none when running online and the
    // per-frame tick says to close.
    virtual std::optional<std::string> loop(const std::string& message = "", bool online = false);

protected:
    void set_defaults();
    // Room for `count` more items at once, still growing by doubling when called often.
    void make_room(size_t count);
    // Whether texts are shown as they stand: English needs no translation.
    static bool shown_as_given();

private:
    // Handles one key-down event; true when the rest of the batch is to be dropped.
    // typed: the text the key produced under the player's keyboard layout (from text input);
    // empty for a key that produced none.
    bool key_down(const platform::Event& ev, const std::string& typed, bool online,
                  std::optional<std::string>& result);
    void type_ahead(const std::string& ch);
    void run_search(bool online);
};

// Sends its interface sounds to the game server as sounds of the own player.
class online_menu : public Menu {
public:
    void play_sound(const std::string& name) override;
};

// The character a key press types, from its key code: empty for keys that type none.
std::string key_character(const platform::Event& ev);
// Lower-cases the letters of text (Latin, Greek and Cyrillic), for comparisons that ignore case.
std::string lower(const std::string& text);

}  // namespace menu
