// Message buffers: named lists of the messages that the server sends for the player to hear,
// with a focus the player steps over and a mute flag.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace buffer {

class buffer {
public:
    // The most messages a buffer keeps, and the most bytes of text. A server may send faster
    // (or longer) than anyone reads: past either bound the oldest messages give way, and go to
    // the buffer's log first when logging is on. A message longer than max_message_bytes is
    // kept cut to that length (it was spoken whole), so that the newest message of every buffer
    // fits within the bound of all buffers together.
    static constexpr size_t max_items = 10000;
    static constexpr size_t max_bytes = size_t(4) << 20;
    static constexpr size_t max_message_bytes = size_t(512) << 10;
    // Messages that gave way are written to the log in batches of this many, or of this many
    // bytes, whichever comes first.
    static constexpr size_t log_batch = 1000;
    static constexpr size_t log_batch_bytes = size_t(1) << 20;
    // The most one buffer's log grows in one run of the program. Past it the messages are left
    // out, and the first export that finds the log full ends it with one line that says how
    // many; the log then stays as it is until the next run.
    static constexpr uint64_t max_log_bytes = uint64_t(32) << 20;

    std::string name;
    bool muted = false;
    std::deque<std::string> items;  // oldest first
    int pos = 0;                    // focused item; 0 while empty

    explicit buffer(std::string name_) : name(std::move(name_)) {}

    // dir 0: focus the previous message, 1: the next one, and speak it. At either end, on an
    // empty buffer or for any other dir, nothing changes and nothing is spoken.
    void move(int dir = 1);
    // dir 0: focus the first message, anything else: the last one, and speak it.
    void edge(int dir = 0);
    // Appends a message (the focus stays on its message) and speaks it unless muted or this is
    // "all". Past max_items or max_bytes the oldest messages give way.
    void add(const std::string& what);
    // The oldest message gives way (to the log when logging is on); false when there is none.
    bool give_way_oldest();
    // Bytes of text the messages hold. Counted again when items was changed from outside.
    size_t bytes();
    // Counts the messages again after items was replaced, and lets the oldest give way past the
    // bounds.
    void recount();

    // Messages that gave way and wait for the log (fewer than a batch between batches).
    const std::vector<std::string>& given_way() const { return given_way_; }
    // Takes the messages that gave way, for an export that writes them before the others.
    std::vector<std::string> take_given_way();

    // Appends one export to the log: a header, then earlier and later (when given) while they
    // fit within the log's bound for this run; session_room bytes are left for all the logs
    // together. Ends with the line that counts what was left out, when something was. False
    // when the log could not be written.
    bool write_log(const std::vector<std::string>& earlier, const std::deque<std::string>* later,
                   uint64_t session_room);
    // Bytes written to this buffer's log in this run, and messages left out of it.
    uint64_t log_written() const { return log_written_; }
    uint64_t log_left_out() const { return log_left_out_; }

private:
    void give_way(size_t count);
    void flush_given_way();

    size_t bytes_ = 0;
    size_t counted_items_ = 0;  // items.size() when bytes_ was last right
    std::vector<std::string> given_way_;
    size_t given_way_bytes_ = 0;
    uint64_t log_written_ = 0;
    uint64_t log_left_out_ = 0;
    uint64_t left_out_unsaid_ = 0;  // left out before the line that counts them
    bool log_closed_ = false;       // the count was written: nothing more this run
};

// All buffers together keep at most this many bytes of text (the largest gives way first; with
// at most 64 buffers, the newest message of each always fits), and all their logs together grow
// at most this much in one run.
inline constexpr size_t max_bytes_all = size_t(32) << 20;
inline constexpr uint64_t max_log_bytes_all = uint64_t(128) << 20;

// The module's speech: translated, not interrupting.
void speak(const std::string& text);

}  // namespace buffer
