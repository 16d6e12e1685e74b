// The settings form: the account, seven on/off settings, the radar interval and the language.
// It changes the global state only; its callers decide when the settings file is written.
#include <string>
#include <variant>

#include "menus/internal.h"
#include "menus/menus.h"
#include "state/translator.h"
#include "state/v.h"
#include "widgets/mega_menu.h"
#include "widgets/ui.h"
#include "widgets/virtual_input.h"

namespace menus {

namespace {

// Builds a form from the global settings, runs it and acts on the button text it returns, pass
// after pass, until ok, a cancel or a lost connection ends it. The account, radar and language
// buttons change the global state at once, while the check boxes are written back only on ok.
// Since each pass fills the boxes from the stored values again, ticks not yet confirmed are
// dropped when another button is used.
const char* const intro =
    "this is the settings menu. Press tab and shift tab to navigate through the options. Press enter on the ok "
    "button when you're done";
const char* const account_button = "set up account";
const char* const language_button = "set language";
const char* const reload_button = "reload current language. Useful when you are creating one";

// The text is also the key by which a box is set and read, so no two entries may share one.
struct box {
    const char* text;
    int* value;
};

// The check boxes in form order.
const box boxes[] = {
    {"enable ask to exit", &v::askexit},
    {"enable shift escape to exit", &v::shiftexit},
    {"enable right control to shoot", &v::right_ctrl},
    {"enable speaking characters in input boxes", &v::speak_chars},
    {"enable speaking capital letters in input boxes", &v::speak_cap},
    {"enable typing sounds in input boxes", &v::typing_sounds},
    {"enable logging of buffers", &v::allow_log_buffers},
};

// The label holds the current value and is built again to recognise the answer, so the two match
// only while the radar time stays unchanged in the open form.
std::string radar_button() {
    return "set radar scanning time. currently it is " + std::to_string(v::radartime) + " miliseconds";
}

std::string text_of(const mega_menu::item& it) {
    return std::visit([](const auto& i) { return i.text; }, it);
}
std::string sort_of(const mega_menu::item& it) {
    return std::visit([](const auto& i) { return i.sort; }, it);
}

// The name is stored before the password is asked for, so an empty password keeps the old one
// beside the new name. Spaces become underscores: "red fox" is stored as "red_fox".
void set_up_account(bool online) {
    const std::string name = virtual_input::input("type your name here. Currently it is " + v::name, online, "");
    if (name.empty()) return;
    v::name = widgets::replace_all(name, " ", "_");
    const std::string password = virtual_input::input("type your password here.", online, "", true);
    if (!password.empty()) v::password = widgets::replace_all(password, " ", "_");
}

void set_radar_time(bool online) {
    const std::string entry = virtual_input::input(
        "Type here your new radar scan time. It must be a figure between 100 and 2000", online, "", false, true);
    int64_t value = 0;
    // Both ends are legal: 100 and 2000 pass, 99 and 2001 do not. The range also makes the cast to
    // int lossless.
    if (!detail::read_whole(entry, value) || value < 100 || value > 2000) {
        speak("this input isn't legal.");
        return;
    }
    v::radartime = static_cast<int>(value);
}

void reload_language() {
    speak(v::language);
    // Only a plain file name of the languages folder is read; anything else loads nothing.
    v::t = translator::translator(v::language,
                                  plain_language_name(v::language) ? v::language_file(v::language) : "");
    speak("done");
}

}  // namespace

bool plain_language_name(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    // Read as signed, the bytes of a UTF-8 letter would be negative, count as below 0x20 and be
    // refused.
    for (const unsigned char c : name)
        if (c < 0x20 || c == 0x7f || c == '/' || c == '\\') return false;
    return true;
}

void settings_menu(bool online, int start_pos) {
    int focus = start_pos;
    for (;;) {
        mega_menu::mega_menu form;
        form.reset();
        form.add_item("dlg", intro);
        if (!online) form.add_item("button", account_button);
        for (const auto& b : boxes) form.add_item("check_box", b.text);
        form.add_item("button", radar_button());
        form.add_item("button", language_button);
        form.add_item("button", reload_button);
        form.add_item("button", "ok");
        for (const auto& b : boxes) form.change_check_box(b.text, *b.value);
        // The rebuilt form opens on the item the player used last.
        const int count = static_cast<int>(form.items.size());
        // Offline the form has 13 items and position 12 is ok; online the account button is
        // missing, so 12 is out of range and the form opens on item 0.
        form.pos = focus >= 0 && focus < count ? focus : 0;
        const auto& focused = form.items[static_cast<size_t>(form.pos)];
        const auto result = form.loop(text_of(focused) + ", " + sort_of(focused), online);
        // A lost connection ends the form; it is not built again while the connection is down.
        if (!result) return;
        focus = form.pos;
        const std::string& chosen = *result;
        if (chosen == account_button) {
            set_up_account(online);
        } else if (chosen == radar_button()) {
            set_radar_time(online);
        } else if (chosen == language_button) {
            language_menu(online);
        } else if (chosen == reload_button) {
            reload_language();
        } else if (chosen == "ok") {
            // These texts must equal those in the boxes table letter for letter, as a text without
            // a match there is passed over silently and its setting is not saved.
            const char* const order[] = {"enable speaking capital letters in input boxes",
                                         "enable typing sounds in input boxes",
                                         "enable speaking characters in input boxes",
                                         "enable ask to exit",
                                         "enable right control to shoot",
                                         "enable shift escape to exit",
                                         "enable logging of buffers"};
            for (const char* text : order)
                for (const auto& b : boxes)
                    if (std::string(b.text) == text) *b.value = form.get_check_box(text);
            speak("settings saved");
            return;
        } else if (chosen.empty()) {
            // An empty answer leaves the boxes unsaved, but an account, radar time or language set
            // earlier in the form stays.
            speak("canceled");
            return;
        }
    }
}

}  // namespace menus
