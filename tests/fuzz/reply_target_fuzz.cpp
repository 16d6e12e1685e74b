// Chat and private messages come from other players: whatever a message holds, a reply either
// is refused with a reason or names one plain word as its addressee, and the quoted message can
// never split or end the packet.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "screens/replies.h"
#include "state/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    static const char* const buffers[] = {"chats", "team_chats", "staff_chats", "pm", "misc"};
    const std::string buffer = buffers[data[0] % 5];
    const std::string message(reinterpret_cast<const char*>(data) + 1, size - 1);
    const auto r = screens::find_reply_target(buffer, message);
    if (!r.refusal.empty()) {
        if (!r.command.empty() || !r.target.empty()) std::abort();
        return 0;
    }
    if (r.command.empty() || !screens::safe_word(r.target)) std::abort();
    if (message.find("|n|") != std::string::npos || message.find("|end|") != std::string::npos) std::abort();
    if (text::length(message) > 10000) std::abort();
    if (buffer == "misc") std::abort();
    for (size_t i = 0; i < r.target.size();) {
        const char32_t cp = text::next_code_point(r.target, i);
        if (text::is_space(cp) || cp < 0x20 || cp == 0x7f) std::abort();
    }
    return 0;
}
