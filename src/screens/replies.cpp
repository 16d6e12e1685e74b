/*
 * Works out whom to answer by cutting a name out of a buffered message's text, then sends the
 * typed answer under the command for that buffer. find_reply_target only parses and decides;
 * reply_to_focused_buffer_message picks the message, prompts and sends. Turn feedback sits beside
 * it: a sound sent through the server connection, limited by turn_soundtimer, and a spoken
 * direction for this player.
 */
#include "screens/replies.h"

#include <algorithm>
#include <cmath>

#include "platform/platform.h"
#include "screens/services.h"
#include "state/rotation.h"
#include "state/text.h"
#include "state/v.h"
#include "widgets/ui.h"

namespace screens {

namespace {

constexpr const char* cant_reply = "can't reply to this message";
constexpr const char* cant_find_pm_sender = "can't determine who sent this private message";
constexpr size_t max_quoted_chars = 10000;

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

reply_target refused(const char* why) { return {"", "", why}; }

// The last word of `before`, split at single blanks.
std::string last_word(const std::string& before) {
    auto words = text::split_blanks(before);
    return words.empty() ? "" : words.back();
}

}  // namespace

reply_target find_reply_target(const std::string& buffer_name, const std::string& message) {
    // The quoted message travels inside the reply: it must not end or split the packet.
    if (!widgets::safe_to_send(message) || text::length(message) > max_quoted_chars)
        return refused(cant_reply);

    reply_target r;
    if (buffer_name == "chats") {
        auto words = text::split_blanks(message);
        // The second word is taken as the author, so one word alone is refused. So is a line
        // holding " answered to ", the phrase a reply itself is built with, which keeps quotes
        // from nesting.
        if (words.size() < 2 || contains(message, " answered to ")) return refused(cant_reply);
        r = {"chat_reply", words[1], ""};
    } else if (buffer_name == "team_chats" || buffer_name == "staff_chats") {
        const bool team = buffer_name == "team_chats";
        const std::string marker = team ? " says in the team chat:" : " says in the staff chat:";
        const std::string refused_text = team ? " answered to " : " replies to ";
        // The first marker counts, so the same phrase later in the text cannot move the name. The
        // word just before it is the target.
        const size_t at = message.find(marker);
        if (at == std::string::npos || contains(message, refused_text)) return refused(cant_reply);
        r = {team ? "team_chat_reply" : "staff_chat_reply", last_word(message.substr(0, at)), ""};
    } else if (buffer_name == "pm") {
        bool found = false;
        for (const char* prefix : {"private message from ", "private message to ", "reply from ", "reply to "}) {
            const std::string p = prefix;
            // Matches only at the very start. "private message to Ann: hi" gives Ann, so answering
            // one's own sent message writes to the same person again; a missing colon leaves found
            // false.
            if (message.rfind(p, 0) != 0) continue;
            const std::string rest = message.substr(p.size());
            const size_t colon = rest.find(':');
            if (colon == std::string::npos) continue;
            r = {"pm_quote_reply", std::string(text::strip(rest.substr(0, colon))), ""};
            found = true;
            break;
        }
        if (!found || !safe_word(r.target)) return refused(cant_find_pm_sender);
        return r;
    } else {
        return refused(cant_reply);
    }
    if (!safe_word(r.target)) return refused(cant_reply);
    return r;
}

void reply_to_focused_buffer_message() {
    if (v::bufferpos < 0 || v::bufferpos >= static_cast<int>(v::buffers.size())) return;
    const buffer::buffer& b = v::buffers[static_cast<size_t>(v::bufferpos)];
    if (b.name != "chats" && b.name != "team_chats" && b.name != "staff_chats" && b.name != "pm") {
        speak("navigate to a chat, team chat, staff chat or private message buffer to use this function");
        return;
    }
    if (b.items.empty()) {
        speak("there are no messages in this buffer");
        return;
    }
    const int last = static_cast<int>(b.items.size()) - 1;
    // The cursor is clamped to the stored messages: with three items, 7 reads the last and -1 the
    // first.
    const std::string quoted = b.items[static_cast<size_t>(std::max(0, std::min(b.pos, last)))];
    const reply_target r = find_reply_target(b.name, quoted);
    if (!r.refusal.empty()) {
        speak(r.refusal);
        return;
    }
    // The message and its author were taken before the field opens: what arrives while the
    // player types does not change them.
    const std::string answer = ask_text("type your response to " + r.target);
    if (answer.empty()) return;
    const std::string reply = v::name + " answered to " + r.target + ": " + answer + ". Quoted message: " + quoted;
    // Only the private reply names its target as a separate word; the others carry it just inside
    // the reply text.
    if (r.command == "pm_quote_reply")
        widgets::send("pm_quote_reply " + r.target + " " + reply);
    else
        widgets::send(r.command + " " + reply);
}

void notify_direction(double facing) {
    for (const auto& d : rotation::directions) {
        // Exact comparison: a facing between two table entries says and plays nothing.
        if (facing == static_cast<double>(d.facing)) {
            speak(d.word);
            play("sounds\\\\turn_indicator.ogg");
            return;
        }
    }
}

void play_turn_sound() {
    // A turn within 320 ms of the last restart is dropped, not queued.
    if (turn_soundtimer.elapsed() <= 320) return;
    turn_soundtimer.restart();
    const int64_t n = platform::random().uniform_int(1, 5);
    widgets::send("player_sound " + v::name + " sounds\\turn" + std::to_string(n) + ".ogg 0");
}

void update_turn(double facing) {
    // A sound dropped here does not hold back the spoken direction.
    play_turn_sound();
    notify_direction(facing);
}

}  // namespace screens
