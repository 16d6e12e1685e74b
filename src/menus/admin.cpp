// The admin menu: staff warn, move, silence, kick or ban a player the server named.
#include <string>

#include "menus/internal.h"
#include "menus/menus.h"
#include "state/v.h"
#include "widgets/virtual_input.h"

namespace menus {

namespace {

// One run of the shared list menu with the standard sounds; "" for Escape or a lost connection.
std::string choose(const std::string& title, const std::vector<std::pair<std::string, std::string>>& options) {
    // The action list and the duration list of one visit run on the same menu, so it is reset
    // before this list's sounds and items go in.
    m.reset();
    detail::standard_sounds(m);
    for (const auto& [shown, value] : options) m.add_item(shown, value);
    // A missing result and an empty one both become "", which gives callers one test for "nothing
    // chosen".
    return m.loop(title, true).value_or("");
}

}  // namespace

void admin_menu(const std::string& name) {
    // Lives until the function returns, so it spans the first list, the duration list and the
    // prompts, whichever branch leaves early.
    detail::shared_menu_use use(m);
    const std::string warning = "send " + name + " a warning";
    // The items carry no value of their own, and the branches below compare the result with the
    // shown text. A changed label therefore needs the same change in its comparison.
    const std::string action = choose("select an option", {{warning, ""},
                                                           {"move this player", ""},
                                                           {"disable this players chat", ""},
                                                           {"kick this player", ""},
                                                           {"ban this player", ""}});
    if (action.empty()) return;
    if (action == "disable this players chat") {
        const std::string duration = choose("how long should the chat been disabled for this player?",
                                            {{"5 minutes", "300000"},
                                             {"15 minutes", "900000"},
                                             {"1 hour", "3600000"},
                                             {"3 hours", "10800000"}});
        int64_t ms = 0;
        // The values are milliseconds as text: 5 minutes is 5 * 60 * 1000 = 300000. A result that
        // does not read as a whole number, such as the "" of a closed list, sends nothing.
        if (!detail::read_whole(duration, ms)) return;
        detail::send_checked("mute_chat " + name + " " + std::to_string(ms));
    } else if (action == warning) {
        // Tested before the prompt, so nobody types a warning that would then be refused.
        if (name == v::name) {
            speak("error: can't send a warning to your self.");
            return;
        }
        const std::string text = virtual_input::input("type your warning to " + name + " here.", true);
        if (!text.empty()) detail::send_checked("warning " + name + " " + text);
    } else if (action == "move this player") {
        int64_t point[3];
        const char* const prompts[3] = {"Enter the x. Press enter when you're done.",
                                        "Enter the y. Press enter when you're done.",
                                        "Enter the z. Press enter when you're done."};
        for (int i = 0; i < 3; ++i) {
            // The first coordinate that is not a whole number abandons the move, so the command is
            // sent only with all three filled in.
            if (!detail::read_whole(virtual_input::input(prompts[i], true), point[i])) {
                speak("this input isn't legal.");
                return;
            }
        }
        // The coordinates come first and the name last, unlike the other commands here, which put
        // the name directly after the command word.
        detail::send_checked("go_player " + std::to_string(point[0]) + " " + std::to_string(point[1]) + " " +
                             std::to_string(point[2]) + " " + name);
    } else if (action == "kick this player") {
        // Only the answer 1 sends the command; every other result leaves the player alone.
        if (yesno("are you sure you want to kick " + name + "?") == 1) detail::send_checked("kick " + name);
    } else if (action == "ban this player") {
        if (yesno("are you sure you want to ban " + name + "?") == 1) detail::send_checked("ban " + name);
    }
}

}  // namespace menus
