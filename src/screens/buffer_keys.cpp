/*
 * Steps through the message buffers in the shared state and turns screen keys into speech or
 * server commands. Stepping changes only the shared position; the summary, muting and the sender
 * lookup then find the buffer through one bounds-checked helper, so a position outside the list
 * gives null instead of a bad index. Prompted text is sent only when it is not empty, and the
 * sender's name goes into a command only after safe_word accepts it.
 */
#include "screens/buffer_keys.h"

#include <algorithm>

#include "screens/replies.h"
#include "screens/services.h"
#include "state/text.h"
#include "state/v.h"
#include "widgets/ui.h"

namespace screens {

namespace {

buffer::buffer* current_buffer() {
    if (v::bufferpos < 0 || v::bufferpos >= static_cast<int>(v::buffers.size())) return nullptr;
    return &v::buffers[static_cast<size_t>(v::bufferpos)];
}

}  // namespace

std::string buffer_summary() {
    const buffer::buffer* b = current_buffer();
    if (!b) return "";
    return b->name + (b->muted ? ": muted. " : ": ") + std::to_string(b->items.size()) + " items";
}

void step_buffer(bool forward, bool to_edge, const voice& say) {
    // An empty list gives last = -1 and nothing is spoken. With three buffers last is 2, so a
    // forward step from 2 reaches the silent return.
    const int last = static_cast<int>(v::buffers.size()) - 1;
    if (last < 0) return;
    if (to_edge) {
        v::bufferpos = forward ? last : 0;
    } else if (forward && v::bufferpos < last) {
        v::bufferpos += 1;
    } else if (!forward && v::bufferpos > 0) {
        v::bufferpos -= 1;
    } else {
        return;
    }
    say(buffer_summary());
}

void toggle_mute(const voice& say) {
    buffer::buffer* b = current_buffer();
    if (!b) return;
    if (b->name == "all" || b->name == "important") {
        say("this buffer can't be muted");
    } else if (!b->muted) {
        b->muted = true;
        say(b->name + " muted");
    } else {
        b->muted = false;
        say(b->name + " unmuted");
    }
}

void chat() {
    const std::string message = ask_text("type your message here. Press enter when you're done.");
    if (message.empty()) return;
    if (v::messages > 0) {
        // The token is spent only once there is text to send, so an empty prompt costs nothing.
        v::messages -= 1;
        widgets::send("chat " + message);
    } else {
        speak("you can't send a chat at the moment. Please wait a bit.");
    }
}

void reply_to_last_private_message() {
    const std::string message = ask_text("type your reply to your last private message");
    if (!message.empty()) widgets::send("reply " + message);
}

void sender_information() {
    const buffer::buffer* b = current_buffer();
    if (!b || b->name != "chats") {
        speak("navigate to the chats buffer to use this function");
        return;
    }
    if (b->items.empty()) {
        speak("there are no chats in this buffer");
        return;
    }
    // A cursor outside the items (left at -1 by a jump to the end of an empty buffer) takes the
    // newest message.
    const int count = static_cast<int>(b->items.size());
    const int at = b->pos >= 0 && b->pos < count ? b->pos : count - 1;
    const auto words = text::split_blanks(b->items[static_cast<size_t>(at)]);
    // A reply begins with its author's name and " answered to ".
    std::string sender;
    // In "ann answered to bob" the second word is "answered", so the first, "ann", is the author;
    // in other messages the second word is taken.
    if (words.size() >= 2) sender = words[1] == "answered" ? words[0] : words[1];
    if (!safe_word(sender)) {
        speak("can't find out who sent this message");
        return;
    }
    v::new_sm = 1;
    v::first_sm.clear();
    widgets::send("player_info " + sender);
}

}  // namespace screens
