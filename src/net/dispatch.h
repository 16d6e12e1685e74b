// The server command dispatch: net::netloop takes at most one packet per call and carries out
// its commands in order, each through the row of the command table that its first word names.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "state/text.h"

namespace net {

// One command of a packet: its text and its words (split at runs of white space). The words
// are kept as places in the text, found only as far as they are asked for (a map text is one
// command of millions of words, of which the dispatch reads the first); a word is copied out
// only when a handler asks for it as a string. A dispatch reuses one command for every command
// of a packet.
class command {
public:
    command() = default;
    explicit command(std::string part) { reset(std::move(part)); }

    // Makes this the command of the given text, keeping the room of the one before.
    void reset(std::string part);
    void reset_copy(std::string_view part);

    std::string text;

    size_t word_count() const;
    // Whether the command has more than n words (found without splitting the rest).
    bool more_words_than(size_t n) const;
    // Word i; raises CommandError when the command is shorter. A view is valid, and a word
    // reference stays the same, until the next reset.
    std::string_view view(size_t i) const;
    const std::string& word(size_t i) const;
    // Every word, copied.
    std::vector<std::string> words() const;
    // Word i as a whole number / as a number; raises CommandError.
    int64_t whole(size_t i) const;
    double number(size_t i) const;
    // The rest of the command after k words: every occurrence of the first k words, each
    // followed by one blank, removed from the text.
    std::string rest(size_t k) const;

private:
    void split();
    // Finds the words up to word k (every word for npos), or as many as there are.
    void split_to(size_t k) const;

    mutable std::vector<text::word_span> spans_;
    mutable bool all_split_ = false;
    mutable size_t split_upto_ = 0;  // the prefix of the text split so far
    // Words copied out on demand (a word is never empty, so an empty one is not made yet): a
    // deque grows at its end without moving what it holds, so a reference handed out stays
    // valid while later words are made.
    mutable std::deque<std::string> made_;
    static constexpr size_t kept_spans = 4096;
};

struct command_row {
    std::string_view name;
    int more_than;             // the command needs more than this many words; -1: no guard
    bool (*condition)();       // a state condition of the dispatch, or nullptr
    void (*handler)(const command&);
    bool ends_packet = false;  // the rest of the packet is dropped after this command
};

// The command table. Names are unique; a command runs when its guard and condition hold,
// and is ignored otherwise.
const std::vector<command_row>& command_table();
// The row of a name, or nullptr.
const command_row* find_command(std::string_view name);

// Carries out the commands of one packet's text in order. A command whose guard or condition
// fails is ignored; a failing command raises, and the rest of the packet is not carried out.
void run_commands(const std::vector<std::string>& parts);
// The same, taking the parts over instead of copying them.
void run_commands(std::vector<std::string>&& parts);

// One call per pass of the per-frame tick: at most one packet from the connection.
void netloop();

// Widgets that server commands open nest: a menu's own tick carries out the next packet, which
// may open another. A server may nest them at most this deep, so it cannot exhaust the stack.
constexpr int max_widget_depth = 32;

// Held by a command handler for as long as the widget it opened runs. A handler whose guard is
// not entered() does nothing (a trace line says so).
class widget_nesting {
public:
    widget_nesting();
    ~widget_nesting();
    widget_nesting(const widget_nesting&) = delete;
    widget_nesting& operator=(const widget_nesting&) = delete;
    bool entered() const { return entered_; }
    // The number of widgets open now.
    static int depth();

private:
    bool entered_;
};

}  // namespace net
