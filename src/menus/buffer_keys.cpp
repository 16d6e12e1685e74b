/*
 * Turns key presses into actions on the message buffers, chat prompts and server menu requests. A
 * screen passes each scancode to handle(), which walks a fixed table and runs the first row whose
 * key, condition and team chat flag fit; the result tells the screen whether the key was used. The
 * actions share the buffer list and the focused position, which current() brings back into range
 * before a buffer is touched. Speech and text prompts go through the voice the caller passes in,
 * and commands go out through widgets::send.
 */
#include "menus/buffer_keys.h"

#include <algorithm>

#include "menus/menus.h"
#include "state/key_constants.h"
#include "state/text.h"
#include "state/v.h"
#include "widgets/ui.h"

namespace buffer_keys {

namespace {

namespace k = key_constants;

// The focused buffer; a position left outside the list is taken as its nearest end.
buffer::buffer* current() {
    // The empty list must be handled first: the upper bound would be -1, and clamp is undefined
    // when it lies below the lower one.
    if (v::buffers.empty()) return nullptr;
    v::bufferpos = std::clamp(v::bufferpos, 0, static_cast<int>(v::buffers.size()) - 1);
    return &v::buffers[static_cast<size_t>(v::bufferpos)];
}

// Gives -1 for an empty list, so the "next buffer" row cannot hold at position 0.
int last_buffer() { return static_cast<int>(v::buffers.size()) - 1; }

// Starts a fresh server-menu history that backs out to `first_sm`, then sends the request.
void request(const char* first_sm, const std::string& command) {
    // The history state is set before sending, so it is already in place when the server's menu
    // arrives.
    v::new_sm = 1;
    v::first_sm = first_sm;
    widgets::send(command);
}

// Takes a member function, so one helper serves both moving and jumping to an edge; dir is 0 for
// comma and 1 for period. Without buffers nothing happens.
void on_buffer(void (buffer::buffer::*step)(int), int dir) {
    if (buffer::buffer* b = current()) (b->*step)(dir);
}

// One row: the key, when it counts, what it does, and whether only screens offering team chat
// have it. Rows are tried in order; the first that holds acts.
struct row {
    int scancode;
    bool (*when)();
    void (*act)(const voice&);
    bool team_chat_only = false;
};

bool always() { return true; }
bool shift() { return v::shift; }
bool no_shift() { return !v::shift; }

// Slash and the brackets have two rows each, split by Shift. The unshifted bracket rows hold only
// while there is a neighbour to step to, so at the end of the list the key is left unhandled.
constexpr row rows[] = {
    {k::K_SLASH, shift, [](const voice&) { request("", "staff_chat"); }},
    {k::K_y, always, [](const voice&) { request("", "team_chat"); }, true},
    {k::K_SLASH, no_shift, chat},
    {k::K_LEFTBRACKET, [] { return !v::shift && v::bufferpos > 0; },
     [](const voice& say) { step_buffer(false, false, say); }},
    {k::K_LEFTBRACKET, shift, [](const voice& say) { step_buffer(false, true, say); }},
    {k::K_RIGHTBRACKET, [] { return !v::shift && v::bufferpos < last_buffer(); },
     [](const voice& say) { step_buffer(true, false, say); }},
    {k::K_RIGHTBRACKET, shift, [](const voice& say) { step_buffer(true, true, say); }},
    {k::K_COMMA, always, [](const voice&) { on_buffer(v::shift ? &buffer::buffer::edge : &buffer::buffer::move, 0); }},
    {k::K_PERIOD, always, [](const voice&) { on_buffer(v::shift ? &buffer::buffer::edge : &buffer::buffer::move, 1); }},
    {k::K_F2, always, [](const voice&) { request("player_menu", "player_menu"); }},
    {k::K_F4, always, [](const voice&) { request("server_menu", "server_menu"); }},
    {k::K_F5, always, toggle_mute},
    {k::K_F3, always, [](const voice&) { menus::settings_menu(true); }},
    {k::K_BACKSLASH, always, reply_to_last_private_message},
};

}  // namespace

bool handle(int scancode, const voice& say, offer offered) {
    for (const row& r : rows) {
        // A row that fails any test is skipped, not final, so a later row for the same key still
        // gets its turn.
        if (r.scancode != scancode || (r.team_chat_only && !offered.team_chat) || !r.when()) continue;
        r.act(say);
        return true;
    }
    return false;
}

std::string buffer_summary() {
    const buffer::buffer* b = current();
    if (!b) return "";
    return b->name + (b->muted ? ": muted. " : ": ") + std::to_string(b->items.size()) + " items";
}

void step_buffer(bool forward, bool to_edge, const voice& say) {
    if (!current()) return;
    const int last = last_buffer();
    // A jump speaks the summary even when the position was already at that edge; a single step
    // with nowhere to go returns silently.
    if (to_edge) {
        v::bufferpos = forward ? last : 0;
    } else if (forward && v::bufferpos < last) {
        v::bufferpos += 1;
    } else if (!forward && v::bufferpos > 0) {
        v::bufferpos -= 1;
    } else {
        return;
    }
    say.speak(buffer_summary());
}

void toggle_mute(const voice& say) {
    buffer::buffer* b = current();
    if (!b) return;
    // These two names are refused before the flag is looked at, so this key never changes their
    // muted state.
    if (b->name == "all" || b->name == "important") {
        say.speak("this buffer can't be muted");
    } else if (!b->muted) {
        b->muted = true;
        say.speak(b->name + " muted");
    } else {
        b->muted = false;
        say.speak(b->name + " unmuted");
    }
}

void chat(const voice& say) {
    const std::string message = say.ask("type your message here. Press enter when you're done.");
    if (message.empty()) return;
    // Each sent message uses up one of v::messages. An empty prompt has already returned, so it
    // costs nothing.
    if (v::messages > 0) {
        v::messages -= 1;
        widgets::send("chat " + message);
    } else {
        say.speak("you can't send a chat at the moment. Please wait a bit.");
    }
}

void reply_to_last_private_message(const voice& say) {
    const std::string message = say.ask("type your reply to your last private message");
    if (!message.empty()) widgets::send("reply " + message);
}

void sender_information(const voice& say) {
    const buffer::buffer* b = current();
    if (!b || b->name != "chats") {
        say.speak("navigate to the chats buffer to use this function");
        return;
    }
    if (b->items.empty()) {
        say.speak("there are no chats in this buffer");
        return;
    }
    // A cursor outside the items (left at -1 by a jump to the end of an empty buffer) takes the
    // newest message.
    const int count = static_cast<int>(b->items.size());
    // With 4 items, a position of 2 is used as it is, while -1 or 4 becomes 3.
    const int at = b->pos >= 0 && b->pos < count ? b->pos : count - 1;
    const auto words = text::split_blanks(b->items[static_cast<size_t>(at)]);
    // A reply begins with its author's name and " answered to ".
    std::string sender;
    // "bob answered to ..." gives the first word, bob; any other message gives its second word.
    if (words.size() >= 2) sender = words[1] == "answered" ? words[0] : words[1];
    // The name is taken from message text and joined into a command, so it must pass as a single
    // safe word first.
    if (!widgets::safe_word(sender)) {
        say.speak("can't find out who sent this message");
        return;
    }
    request("", "player_info " + sender);
}

}  // namespace buffer_keys
