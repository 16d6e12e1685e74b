// The menus a player meets first: the rules form, the language menu and the sound-learning
// menu.
#include "menus/start_menus.h"

#include <cstdio>
#include <memory>

#include "menus/menus.h"
#include "net/net.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "sound_pool/sound.h"
#include "state/v.h"
#include "widgets/dlg.h"
#include "widgets/mega_menu.h"
#include "widgets/ui.h"

namespace menus {

namespace {

// Runs the rules form, the language menu and the sound-learning menu, each of which loops or
// returns according to the answer it gets. The rules form comes back until the player agrees, and
// the language menu changes the language name and its translation together. The sound-learning
// menu hands each chosen file to the player function kept here, or, when none is set, to a sound
// that this code owns. Being a local static, the function is built on first use, so it can be set
// before any menu has run.
learn_sound_player& player_hook() {
    static learn_sound_player hook;
    return hook;
}

// The sound that the sound-learning menu plays; replaced by the next one, ended on leaving.
std::unique_ptr<sound_pool::sound> learning_sound;

// A set player function takes over completely, and the owned sound is then left untouched.
// Otherwise a failure to load or play is shown in a dialog and the menu carries on.
void play_learn_sound(const std::string& sound_name) {
    if (player_hook()) {
        player_hook()(sound_name);
        return;
    }
    try {
        auto s = std::make_unique<sound_pool::sound>();
        s->load(sound_name, true);
        s->play();
        // The earlier sound is destroyed only here, once the new one has loaded and started, so a
        // failed load does not cut it off.
        learning_sound = std::move(s);
    } catch (const std::exception& e) {
        dlg::dlg("error: " + net::error_report(e));
    }
}

constexpr const char* kRulesIntro =
    "Before you can continue you have to agree to our rules. Please use tab and shift tab to navigate through "
    "the options.";
// This text is both the label of the check box and the key its state is read by.
constexpr const char* kAgree = "I agree to the rules";

}  // namespace

// Hands back the previous function so that a caller can restore it later; an empty one brings back
// the built-in playing.
learn_sound_player set_learn_sound_player(learn_sound_player player) {
    learn_sound_player old = std::move(player_hook());
    player_hook() = std::move(player);
    return old;
}

// The table is built on the first call and lives until the program ends, so the reference stays
// valid. File names carry no folder; the menu puts "sounds\" in front.
const std::vector<learn_sound>& learn_sounds() {
    static const std::vector<learn_sound> table = {
        {"You start to check with your infrared scanner", "infrared_scannerclick.ogg"},
        {"The infrared scanner didn't found any player", "infrared_scannerfailed.ogg"},
        {"The infrared scanner found a player. This sound will play at the player's position",
         "infrared_scannerfound.ogg"},
        {"The infrared scanner found a player that is a member of your team. This sound will play at the "
         "player's position",
         "infrared_scannerteamfound.ogg"},
        {"you hit a object that is more than 10 meter away from you", "objectping.ogg"},
        {"you hit a player that is more than 10 meter away from you", "playerpingsmall.ogg"},
        {"you hit a player with a headshot", "headshotping.ogg"},
        {"a player joins the map", "mapjoin.ogg"},
        {"a player leaves the map", "mapleave.ogg"},
        {"The simon sound that corresponds with the down arrow key.", "simon1.ogg"},
        {"The simon sound that corresponds with the left arrow key.", "simon2.ogg"},
        {"The simon sound that corresponds with the up arrow key.", "simon3.ogg"},
        {"The simon sound that corresponds with the right arrow key.", "simon4.ogg"},
        {"The radar detects a gap", "radarair.ogg"},
        {"You're tracking a location. This sound plays at the position that you are tracking.", "location.ogg"},
        {"You found the location that you are tracking.", "locationfind.ogg"},
    };
    return table;
}

void rules_menu() {
    widgets::play_ui_sound("sounds\\menuopen.ogg");
    for (;;) {
        // A fresh form each pass: the box is unchecked again after reading the rules or a refusal.
        mega_menu::mega_menu form;
        form.add_item("dlg", kRulesIntro);
        form.add_item("button", "view rules");
        form.add_item("check_box", kAgree);
        form.add_item("button", "continue");
        const auto choice = form.loop(std::string(kRulesIntro) + ", dialog", false);
        // No answer is not taken as consent: the form is built again, as it also is for an answer
        // that matches neither button.
        if (!choice) continue;
        if (*choice == "view rules") {
            m.reset();
            for (const auto& line : v::rules_data) m.add_item(line);
            m.loop("view the rules here", false);
        } else if (*choice == "continue") {
            const int agreed = form.get_check_box(kAgree);
            // Both 0 and -1 count as not agreed; any other state records the agreement and is the
            // one way out of the loop.
            if (agreed != 0 && agreed != -1) {
                v::rules = 1;
                return;
            }
            speak("you haven't agreed to the rules yet.");
        }
    }
}

void language_menu(bool online) {
    m.reset();
    m.edge_sound = "sounds\\menuedge.ogg";
    m.click_sound = "sounds\\menuclick.ogg";
    m.enter_sound = "sounds\\menuenter.ogg";
    m.close_sound = "sounds\\menuclose.ogg";
    m.open_sound = "sounds\\menuopen.ogg";
    // English is added before the folder is read, so there is something to choose even when the
    // listing fails.
    m.add_item("English. Default", "English");
    const std::string folder = platform::folders::program() + "/languages";
    try {
        for (std::string name : platform::files::list_folder(folder)) {
            // Removes each ".txt" wherever it stands, so "german.txt" is shown and returned as
            // "german". The loop variable is a copy, which leaves the listing itself unchanged.
            for (size_t at; (at = name.find(".txt")) != std::string::npos;) name.erase(at, 4);
            m.add_item(name, name);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "harrowmere: %s\n", e.what());
        speak("the languages folder could not be read, so only English can be chosen.");
    }
    const auto choice = m.loop("select a language", online);
    // A lost connection gives no answer: the language in use stays.
    if (!choice) return;
    // The name has to be stored first, because the next line builds the translation from it.
    v::language = *choice;
    v::t = translator::translator(v::language, v::language_file(v::language));
}

void learn_sounds_menu() {
    m.reset();
    m.edge_sound = "sounds\\menuedge.ogg";
    m.click_sound = "sounds\\menuclick.ogg";
    m.close_sound = "sounds\\menuclose.ogg";
    m.open_sound = "sounds\\menuopen.ogg";
    for (const auto& entry : learn_sounds()) m.add_item(entry.description, entry.file);
    // The items are added once, before the loop, and the same menu runs again after each sound
    // until there is no answer or an empty one.
    for (;;) {
        const auto choice = m.loop("press enter on a sound to hear it.", false);
        if (!choice || choice->empty()) break;
        play_learn_sound("sounds\\" + *choice);
    }
    // Without this the last sound would stay owned, and could go on sounding, after the menu is
    // left.
    learning_sound.reset();
}

}  // namespace menus
