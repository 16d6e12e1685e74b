/*
 * These tests drive the message buffers through the shared state in v: adding, browsing, muting,
 * the snapshot held over a reconnection, and the export to log files. A message is filed in its
 * own buffer, copied to "all" and spoken. When a bound on count or bytes is passed, the oldest
 * messages give way, wait in a batch for the log and are written out, and an export then adds the
 * ones still kept. Since that state belongs to the process, the fixture starts it afresh for each
 * test and points the home folder at a temporary one.
 */
#include "state/buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "net/net.h"
#include "state/fault_log.h"
#include "state/utils.h"
#include "state/v.h"
#include "state/value.h"
#include "support/fakes.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using test_support::FakePlatform;
using test_support::ScopedEnv;
using test_support::TempDir;
using Items = std::deque<std::string>;

class Buffers : public ::testing::Test {
protected:
    // The members are built in this order: the home folder must exist before the two variables can
    // name it. They are set before SetUp runs, so the state made there already sees the temporary
    // home.
    FakePlatform fake;
    TempDir home;
    ScopedEnv home_env{"HOME", home.str()};
    ScopedEnv config_env{"XDG_CONFIG_HOME", (home / ".config").string()};

    void SetUp() override {
        // Makes the state new, with its nine starting buffers. Speech is cleared after it, so that
        // a test counts its own messages alone.
        v::get();
        fake.speech->clear();
        net::trace_path = (home / "trace.log").string();
        fault_log::reset();
    }
    // Looks for the exact name and throws when there is none, so a misspelt name fails the test
    // instead of making a buffer.
    buffer::buffer& named(const std::string& name) {
        for (auto& b : v::buffers)
            if (b.name == name) return b;
        throw std::runtime_error("no buffer " + name);
    }
    std::vector<std::string> spoken() { return fake.speech->texts(); }
    fs::path log_folder() { return home / "Documents" / "harrowmere logs"; }
    // Binary mode keeps the CR of each line end. A file that does not exist reads as an empty
    // string, which the export cases with no room rely on.
    static std::string read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

TEST_F(Buffers, MessageIsFiledInItsBufferAndAllAndSpokenOnce) {
    v::add_buffer_item("chats", "bob: hi");
    EXPECT_EQ(named("chats").items, Items{"bob: hi"});
    EXPECT_EQ(named("all").items, Items{"bob: hi"});
    EXPECT_EQ(spoken(), std::vector<std::string>{"bob: hi"});
    // Adding never moves the focus.
    EXPECT_EQ(named("chats").pos, 0);
}

TEST_F(Buffers, MutedBufferKeepsItsMessageOnlyAndSilently) {
    // Muting cuts off both the copy to "all" and the speech, but the message is still filed in its
    // own buffer. It acts when a message comes, so "one" does not appear in "all" after unmuting.
    named("chats").muted = true;
    v::add_buffer_item("chats", "one");
    EXPECT_EQ(named("chats").items, Items{"one"});
    EXPECT_TRUE(named("all").items.empty());
    EXPECT_TRUE(spoken().empty());
    named("chats").muted = false;
    v::add_buffer_item("chats", "two");
    EXPECT_EQ(named("all").items, Items{"two"});
    EXPECT_EQ(spoken(), std::vector<std::string>{"two"});
}

TEST_F(Buffers, MessageForAllStandsOnceAndIsNotSpoken) {
    // Here the target is "all" itself, so the copying step must not file the message a second
    // time.
    v::add_buffer_item("all", "notice");
    EXPECT_EQ(named("all").items, Items{"notice"});
    EXPECT_TRUE(spoken().empty());
    named("all").add("direct");
    EXPECT_TRUE(spoken().empty());
}

TEST_F(Buffers, UnknownBufferIsMadeAtTheEnd) {
    v::add_buffer_item("staff_chats", "admin: hello");
    // Nine buffers exist at the start and the unknown name makes the tenth. The second message
    // finds it by name and adds no other.
    ASSERT_EQ(v::buffers.size(), 10u);
    EXPECT_EQ(v::buffers.back().name, "staff_chats");
    EXPECT_EQ(v::buffers.back().items, Items{"admin: hello"});
    EXPECT_EQ(named("all").items, Items{"admin: hello"});
    EXPECT_EQ(spoken(), std::vector<std::string>{"admin: hello"});
    v::add_buffer_item("staff_chats", "again");
    EXPECT_EQ(v::buffers.size(), 10u);
}

TEST_F(Buffers, SpeechIsTranslated) {
    TempDir langs;
    // Each line maps a source text to its translation. "%s joined" matches "bob joined", and %1
    // puts the matched "bob" into the result. The temporary stream closes at the end of the
    // statement, before the translator reads the file.
    std::ofstream(langs / "Dutch.txt") << "%s joined=%1 kwam binnen\nThere are no items in this buffer=Leeg\n";
    v::language = "Dutch";
    v::t = translator::translator("Dutch", (langs / "Dutch.txt").string());
    v::add_buffer_item("online_and_offline", "bob joined");
    named("pm").edge(0);
    EXPECT_EQ(spoken(), (std::vector<std::string>{"bob kwam binnen", "Leeg"}));
    // Messages are kept as they came, untranslated.
    EXPECT_EQ(named("online_and_offline").items[0], "bob joined");
}

TEST_F(Buffers, BrowsingStopsAtTheEnds) {
    buffer::buffer& b = named("misc");
    b.items = {"one", "two", "three"};
    struct Step {
        const char* what;
        int dir;
        int pos_after;
        const char* spoken;  // empty: nothing spoken
    };
    // The steps run in order on one buffer, each from the position the last one left. Move takes 0
    // for back and 1 for forward and ignores other numbers. Edge takes 0 for the first item, and
    // the 5 shows that another number means the last.
    const Step steps[] = {
        {"move", 0, 0, ""},      // already on the first
        {"move", 1, 1, "two"},
        {"move", 1, 2, "three"},  // second-last to last
        {"move", 1, 2, ""},       // already on the last
        {"move", 7, 2, ""},       // no such direction
        {"edge", 0, 0, "one"},
        {"edge", 5, 2, "three"},
        {"move", 0, 1, "two"},
    };
    for (const auto& s : steps) {
        // Cleared before each step, so an empty last text means that this step said nothing.
        fake.speech->clear();
        if (std::string(s.what) == "move") b.move(s.dir);
        else b.edge(s.dir);
        EXPECT_EQ(b.pos, s.pos_after) << s.what << " " << s.dir;
        EXPECT_EQ(fake.speech->last_text(), s.spoken) << s.what << " " << s.dir;
        EXPECT_LE(fake.speech->count(), 1u);
    }
}

TEST_F(Buffers, EmptyBufferBrowsing) {
    buffer::buffer& b = named("pm");
    // Moving in an empty buffer is silent; going to an edge says that it is empty. Both leave the
    // position at 0.
    b.move(1);
    b.move(0);
    EXPECT_TRUE(spoken().empty());
    b.edge(1);
    EXPECT_EQ(b.pos, 0);
    EXPECT_EQ(spoken(), std::vector<std::string>{"There are no items in this buffer"});
}

TEST_F(Buffers, SnapshotSurvivesAReconnection) {
    v::add_buffer_item("chats", "before");
    named("chats").muted = true;
    v::bufferpos = 1;
    v::preserve_buffers_for_reconnect();
    // Comes after the snapshot was taken, so the restore drops it. If the second preserve replaced
    // the first snapshot, this message would survive.
    v::add_buffer_item("chats", "between");
    v::preserve_buffers_for_reconnect();  // the first snapshot stays
    named("chats").muted = false;
    v::bufferpos = 4;
    v::restore_buffers_after_reconnect();
    EXPECT_EQ(named("chats").items, Items{"before"});
    EXPECT_TRUE(named("chats").muted);
    EXPECT_EQ(v::bufferpos, 1);
    // Restoring uses the snapshot up.
    EXPECT_FALSE(v::reconnect_buffer_snapshot.has_value());
    // Nothing held: a second restore does nothing.
    v::add_buffer_item("all", "after");
    v::restore_buffers_after_reconnect();
    EXPECT_EQ(named("all").items.back(), "after");
}

TEST_F(Buffers, SnapshotCopiesTheItems) {
    v::add_buffer_item("pm", "one");
    v::preserve_buffers_for_reconnect();
    // Changes the live buffer behind the snapshot, which must still hold one item: it has copies,
    // not references.
    named("pm").items.push_back("two");
    const value::Dict& snap = *v::reconnect_buffer_snapshot;
    const auto& entries = snap.find("buffers")->as<value::List>().items;
    ASSERT_EQ(entries.size(), 9u);
    const value::Dict& pm = entries[2].as<value::Dict>();
    EXPECT_EQ(*pm.find("name"), value::Value("pm"));
    EXPECT_EQ(pm.find("items")->as<value::List>().items.size(), 1u);
    EXPECT_EQ(*pm.find("pos"), value::Value(0));
    EXPECT_EQ(*pm.find("muted"), value::Value(false));
    EXPECT_EQ(*snap.find("bufferpos"), value::Value(0));
}

TEST_F(Buffers, RestoreClampsAndTakesDefaults) {
    for (int i = 0; i < 4; ++i) named("misc").items.push_back("m" + std::to_string(i));
    value::List entries;
    auto entry = [](const char* name, value::List items, value::Value pos) {
        value::Dict d;
        d.set("name", name);
        d.set("items", std::move(items));
        if (!pos.is_none()) d.set("pos", std::move(pos));
        return value::Value(std::move(d));
    };
    // Four items and position 9: the position is brought down to the last index, 3. The next
    // entry's -3 is brought up to 0, and its unknown name makes a new buffer.
    entries.items.push_back(entry("misc", value::List{{"a", "b", "c", "d"}}, 9));
    entries.items.push_back(entry("gone", value::List{{"x", "y"}}, -3));
    value::Dict only_name;
    // An entry with a name alone still replaces its buffer: "pm" loses its item and its muting, as
    // missing fields take their defaults.
    only_name.set("name", "pm");
    entries.items.push_back(only_name);
    // A later entry of the same name takes the earlier one's place.
    entries.items.push_back(entry("team", value::List{{"old"}}, 0));
    entries.items.push_back(entry("team", value::List{{"new1", "new2"}}, 1));
    named("pm").items = {"lost"};
    named("pm").muted = true;
    // No entry names this buffer, so the restore leaves it alone.
    named("chats").items = {"kept"};
    value::Dict snap;
    // The made buffer brings the count to ten, so 12 is brought down to 9.
    snap.set("bufferpos", 12);
    snap.set("buffers", std::move(entries));
    v::reconnect_buffer_snapshot = std::move(snap);

    v::restore_buffers_after_reconnect();
    EXPECT_EQ(named("misc").pos, 3);
    ASSERT_EQ(v::buffers.size(), 10u);
    EXPECT_EQ(v::buffers.back().name, "gone");
    EXPECT_EQ(v::buffers.back().items, (Items{"x", "y"}));
    EXPECT_EQ(v::buffers.back().pos, 0);
    EXPECT_TRUE(named("pm").items.empty());
    EXPECT_FALSE(named("pm").muted);
    EXPECT_EQ(named("team").items, (Items{"new1", "new2"}));
    EXPECT_EQ(named("team").pos, 1);
    EXPECT_EQ(named("chats").items, Items{"kept"});
    EXPECT_EQ(v::bufferpos, 9);

    // A snapshot without fields is accepted: there are no buffers to restore, and the buffer
    // position takes its default, 0.
    value::Dict bare;
    v::reconnect_buffer_snapshot = bare;
    v::bufferpos = 5;
    v::restore_buffers_after_reconnect();
    EXPECT_EQ(v::bufferpos, 0);
}

TEST_F(Buffers, FailedReconnectionDropsTheSnapshot) {
    v::add_buffer_item("chats", "old");
    v::preserve_buffers_for_reconnect();
    // Dropping the snapshot leaves the buffers as they are, so "old" is still there when the next
    // snapshot is taken.
    v::discard_buffers_snapshot();
    v::add_buffer_item("chats", "new");
    v::preserve_buffers_for_reconnect();  // a fresh snapshot, not the older one
    v::restore_buffers_after_reconnect();
    EXPECT_EQ(named("chats").items, (Items{"old", "new"}));
}

TEST_F(Buffers, ExportWritesHeaderAndMessagesWithCrLf) {
    v::add_buffer_item("chats", "hi");
    v::add_buffer_item("chats", "héllo");
    EXPECT_TRUE(v::log_buffers());
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(log_folder())) files.push_back(e.path().filename().string());
    std::sort(files.begin(), files.end());
    // Of the nine buffers, the two that hold messages get a file; empty ones make none.
    EXPECT_EQ(files, (std::vector<std::string>{"all.log", "chats.log"}));

    const std::string text = read(log_folder() / "chats.log");
    const auto [date, time] = v::get_time();
    // One header line, then the messages, each ended by CR LF. The accented letter goes out as the
    // bytes it came in.
    EXPECT_EQ(text, "exported on " + date + "  " + time + "\r\nhi\r\nhéllo\r\n");

    // A second export appends another header and every message again.
    v::log_buffers();
    const std::string twice = read(log_folder() / "chats.log");
    EXPECT_EQ(twice.substr(text.size()).substr(0, 12), "exported on ");
    // Three lines from each of the two exports.
    EXPECT_EQ(std::count(twice.begin(), twice.end(), '\n'), 6);
}

TEST_F(Buffers, ExportOffMakesNothing) {
    v::add_buffer_item("chats", "hi");
    v::allow_log_buffers = 0;
    // Having logging off is not a failure: the call returns true and does not even make the
    // folder.
    EXPECT_TRUE(v::log_buffers());
    EXPECT_FALSE(fs::exists(home / "Documents"));
}

TEST_F(Buffers, HostileBufferNamesStayInTheLogFolder) {
    const std::string long_name(5000, 'x');
    // Covers paths that climb or start at the root, separators, the two dot names, bytes that are
    // not valid text, and a name longer than file systems usually take.
    for (const std::string& name :
         {std::string("../../escape"), std::string("/etc/passwd"), std::string("a:b\\c|d"),
          std::string(".."), std::string("."), std::string("bad\x01\xFFname"), long_name})
        v::add_buffer_item(name, "m");
    v::add_buffer_item("chats", "kept");
    EXPECT_TRUE(v::log_buffers());
    // Walks the whole home folder, not just the log folder, so a file that landed elsewhere below
    // it would be found.
    for (const auto& e : fs::recursive_directory_iterator(home.path())) {
        if (!e.is_regular_file()) continue;
        EXPECT_EQ(e.path().parent_path(), log_folder()) << e.path();
        EXPECT_LE(e.path().filename().string().size(), 130u);
    }
    EXPECT_EQ(read(log_folder() / "chats.log").substr(read(log_folder() / "chats.log").size() - 6), "kept\r\n");
    // Separators turn into "_", and a name that begins with a dot gets a "_" in front:
    // "../../escape" becomes ".._.._escape", then "_.._.._escape", then takes ".log". In the same
    // way ".." becomes "_.." and then "_...log".
    EXPECT_EQ(v::log_file_name("../../escape"), "_.._.._escape.log");
    EXPECT_EQ(v::log_file_name("a:b\\c|d"), "a_b_c_d.log");
    EXPECT_EQ(v::log_file_name(".."), "_...log");
}

TEST_F(Buffers, OneUnwritableLogDoesNotLoseTheOthers) {
    v::add_buffer_item("chats", "one");
    v::add_buffer_item("pm", "two");
    // A folder where the log file of "chats" should be: that one log cannot be written.
    fs::create_directories(log_folder() / "chats.log");
    // The result is false because one log failed, yet the remaining buffers were still written.
    EXPECT_FALSE(v::log_buffers());
    EXPECT_EQ(read(log_folder() / "pm.log").substr(read(log_folder() / "pm.log").size() - 5), "two\r\n");
    EXPECT_TRUE(fs::exists(log_folder() / "all.log"));
}

// ---- floods ----

// The message lines of a log (its header lines left out).
std::vector<std::string> message_lines(const std::string& log) {
    std::vector<std::string> out;
    std::stringstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        // Lines are split at LF, so the CR is still at the end. Headers are known by their opening
        // words, so test messages must not begin with them.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("exported on ", 0) != 0) out.push_back(line);
    }
    return out;
}

// The range is half open: numbered(0, 3) gives m0, m1 and m2.
std::vector<std::string> numbered(int from, int to) {
    std::vector<std::string> out;
    for (int i = from; i < to; ++i) out.push_back("m" + std::to_string(i));
    return out;
}

TEST_F(Buffers, AFloodKeepsTheNewestMessagesAndTheLogKeepsEveryOne) {
    const int total = 25000;
    for (int i = 0; i < total; ++i) v::add_buffer_item("chats", "m" + std::to_string(i));
    for (const char* name : {"chats", "all"}) {
        SCOPED_TRACE(name);
        const auto& items = named(name).items;
        ASSERT_EQ(items.size(), buffer::buffer::max_items);
        // Of 25,000 messages the newest 10,000 stay, m15000 to m24999. The 15,000 before them gave
        // way in whole batches, which is why nothing is left waiting.
        EXPECT_EQ(items.front(), "m15000");
        EXPECT_EQ(items.back(), "m24999");
        // The messages that gave way went to the log in whole batches as they went.
        EXPECT_EQ(message_lines(read(log_folder() / (std::string(name) + ".log"))), numbered(0, 15000));
        EXPECT_TRUE(named(name).given_way().empty());
    }
    // Every message was still spoken as it came.
    EXPECT_EQ(fake.speech->count(), size_t(total));

    // The export adds what is kept: the log holds every message once, in order.
    v::add_buffer_item("chats", "m25000");  // gives way to a batch of one, written by the export
    EXPECT_EQ(named("chats").given_way().size(), 1u);
    EXPECT_TRUE(v::log_buffers());
    // m15000, which waited alone, is written ahead of the kept messages. That order makes the log
    // run from m0 to m25000 without a gap or a repeat.
    EXPECT_EQ(message_lines(read(log_folder() / "chats.log")), numbered(0, total + 1));
    EXPECT_TRUE(named("chats").given_way().empty());
}

TEST_F(Buffers, TheFocusStaysOnItsMessageWhileOlderOnesGiveWay) {
    buffer::buffer& b = named("misc");
    // Fills the buffer exactly to its limit, so the next message is the first to push one out.
    for (int i = 0; i < 10000; ++i) b.add("m" + std::to_string(i));
    b.pos = 5;
    b.add("new");
    // m0 gave way and the indexes moved down by one, so the position follows from 5 to 4 and stays
    // on m5.
    EXPECT_EQ(b.pos, 4);
    EXPECT_EQ(b.items[size_t(b.pos)], "m5");
    // These push out m1 to m10, and m5 with them. The position stops at 0 and does not go
    // negative.
    for (int i = 0; i < 10; ++i) b.add("more");
    EXPECT_EQ(b.pos, 0) << "its own message gave way: the focus is on the oldest kept";
    EXPECT_EQ(b.items.size(), buffer::buffer::max_items);
}

TEST_F(Buffers, WithoutLoggingTheMessagesThatGiveWayAreGone) {
    v::allow_log_buffers = 0;
    for (int i = 0; i < 12000; ++i) v::add_buffer_item("pm", "m" + std::to_string(i));
    EXPECT_EQ(named("pm").items.size(), buffer::buffer::max_items);
    // 12,000 messages less the 10,000 kept: the first 2,000 are gone, and none of them is held
    // back for a log that will not be written.
    EXPECT_EQ(named("pm").items.front(), "m2000");
    EXPECT_TRUE(named("pm").given_way().empty());
    EXPECT_FALSE(fs::exists(home / "Documents"));
}

TEST_F(Buffers, ALogThatCannotBeWrittenStillLetsTheMessagesGo) {
    fs::create_directories(log_folder() / "team.log");  // a folder where the log should be
    // Output to stderr is held from here until GetCapturedStderr, which must follow before another
    // capture can start.
    testing::internal::CaptureStderr();
    for (int i = 0; i < 30000; ++i) v::add_buffer_item("team", "m" + std::to_string(i));
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(named("team").items.size(), buffer::buffer::max_items);
    // 20,000 messages gave way without being written. Batches that fail are let go, otherwise they
    // would pile up here and the bound on memory would not hold.
    EXPECT_LT(named("team").given_way().size(), buffer::buffer::log_batch);
    EXPECT_NE(errors.find("could not write the message log"), std::string::npos) << errors;
    // The fault is reported a few times at most, not once for each failed batch.
    EXPECT_LE(std::count(errors.begin(), errors.end(), '\n'), 6) << errors;
}

// ---- bounds by size ----

// Long lines are spoken untranslated: their translation is the translator's own cost, and
// slow under the sanitizers.
void english() { v::language = "English"; }

// A line of n bytes that says which it is at its start.
std::string long_line(int i, size_t n) {
    std::string line = "line " + std::to_string(i) + " ";
    line.resize(n, 'x');
    return line;
}

// The number at the start of a long line.
int number_of(const std::string& line) { return std::stoi(line.substr(5)); }

uint64_t size_of(const fs::path& p) { return fs::exists(p) ? fs::file_size(p) : 0; }

TEST_F(Buffers, LongLinesKeepTheNewestWithinTheBytesBoundAndTheLogStopsAtItsOwn) {
    english();
    const size_t line_bytes = 256 * 1024;
    // 200 lines of 256 KiB are far below the limit on count, so here the bytes alone make messages
    // give way.
    const int total = 200;  // 50 MiB: past the bound of the buffer and that of its log
    for (int i = 0; i < total; ++i) v::add_buffer_item("chats", long_line(i, line_bytes));
    // The two more bytes are the CR LF that ends each line in the log.
    const uint64_t log_line = line_bytes + 2;
    for (const char* name : {"chats", "all"}) {
        SCOPED_TRACE(name);
        buffer::buffer& b = named(name);
        EXPECT_LE(b.bytes(), buffer::buffer::max_bytes);
        // The buffer is filled as far as whole lines go: one more would pass the bound.
        ASSERT_EQ(b.items.size(), buffer::buffer::max_bytes / line_bytes);
        EXPECT_EQ(number_of(b.items.back()), total - 1);
        EXPECT_EQ(number_of(b.items.front()), total - int(b.items.size()));
        // Batches go by bytes as well as by count: what waits for the log stays small.
        EXPECT_LT(b.given_way().size() * line_bytes, buffer::buffer::log_batch_bytes);
    }
    EXPECT_EQ(fake.speech->count(), size_t(total));

    EXPECT_TRUE(v::log_buffers());
    for (const char* name : {"chats", "all"}) {
        SCOPED_TRACE(name);
        const fs::path file = log_folder() / (std::string(name) + ".log");
        EXPECT_LE(size_of(file), buffer::buffer::max_log_bytes);
        // The log is close to its limit as well as under it: less than two lines of room are left,
        // part of it for the line that counts the rest.
        EXPECT_GT(size_of(file), buffer::buffer::max_log_bytes - 2 * log_line);
        const auto lines = message_lines(read(file));
        ASSERT_GE(lines.size(), 2u);
        // The oldest lines, in order, and one line that counts the rest.
        const size_t kept = lines.size() - 1;
        // The log keeps the oldest lines and drops the later ones, the opposite of the buffer,
        // which keeps the newest.
        for (size_t i = 0; i < kept; ++i) ASSERT_EQ(number_of(lines[i]), int(i));
        EXPECT_EQ(lines.back(), std::to_string(total - int(kept)) +
                                    " messages were left out of this log: it reached its size limit for this session");
        EXPECT_EQ(named(name).log_left_out(), uint64_t(total) - kept);
    }
    // A second export in the same run leaves the full log as it is: one count, at its end.
    const uint64_t before = size_of(log_folder() / "chats.log");
    // The log is already full and has its closing count, so neither this message nor a second
    // count may be added.
    v::add_buffer_item("chats", "short");
    EXPECT_TRUE(v::log_buffers());
    EXPECT_EQ(size_of(log_folder() / "chats.log"), before);
}

TEST_F(Buffers, ALineLongerThanTheBoundIsKeptCutAtACharacterAndSpokenWhole) {
    english();
    const size_t bound = buffer::buffer::max_message_bytes;
    // With one byte in front, each two-byte letter starts at an odd offset. With a bound of 8,
    // bytes 7 and 8 would be one letter, so the cut falls before it and 7 bytes stay: the bound
    // less 1.
    std::string huge = "a";  // the bound falls inside a character
    while (huge.size() < 2 * bound) huge += "é";  // 2 bytes each
    v::add_buffer_item("pm", "before");
    v::add_buffer_item("pm", huge);
    const auto& items = named("pm").items;
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[1].size(), bound - 1);
    EXPECT_EQ(items[1], huge.substr(0, bound - 1));
    ASSERT_EQ(spoken().size(), 2u);
    // The cut applies to what is kept; the speech gets the whole line.
    EXPECT_EQ(spoken()[1].size(), huge.size());
}

TEST_F(Buffers, AllBuffersTogetherStayWithinTheirBoundAndEachKeepsItsNewest) {
    english();
    // Fifty buffers of a server's naming, each flooded to its own bound.
    const size_t line_bytes = buffer::buffer::max_message_bytes;
    for (int round = 0; round < 2; ++round)
        for (int k = 0; k < 50; ++k) v::add_buffer_item("flood" + std::to_string(k), long_line(round, line_bytes));
    v::add_buffer_item("pm", "a short one");
    size_t total = 0;
    for (auto& b : v::buffers) total += b.bytes();
    EXPECT_LE(total, buffer::max_bytes_all);
    for (int k = 0; k < 50; ++k) {
        SCOPED_TRACE(k);
        const auto& items = named("flood" + std::to_string(k)).items;
        ASSERT_FALSE(items.empty());
        EXPECT_EQ(number_of(items.back()), 1);
    }
    // A small buffer does not pay for the large ones: its single message stays.
    EXPECT_EQ(named("pm").items, Items{"a short one"});
    EXPECT_EQ(named("all").items.back(), "a short one");
}

TEST_F(Buffers, ARestoredSnapshotIsBoundedLikeTheMessagesThatCame) {
    english();
    value::List items;
    // 20,000 items are twice the limit on count. The last ten are 400 KiB each, about 4 MB
    // together, so the bound on bytes is tried by the same restore.
    for (int i = 0; i < 20000; ++i) items.items.emplace_back(long_line(i, i < 19990 ? 10 : 400 << 10));
    value::Dict entry;
    entry.set("name", "misc");
    entry.set("items", std::move(items));
    // The focus is on the last item. As older ones are dropped its index must go down with them,
    // which the check on pos below shows.
    entry.set("pos", 19999);
    value::List entries;
    entries.items.emplace_back(std::move(entry));
    value::Dict snap;
    snap.set("buffers", std::move(entries));
    v::reconnect_buffer_snapshot = std::move(snap);
    v::restore_buffers_after_reconnect();
    buffer::buffer& b = named("misc");
    EXPECT_LE(b.bytes(), buffer::buffer::max_bytes);
    ASSERT_FALSE(b.items.empty());
    EXPECT_EQ(number_of(b.items.back()), 19999);
    EXPECT_EQ(b.pos, int(b.items.size()) - 1);
    // The count that bounds the next messages is right after the restore.
    v::add_buffer_item("misc", "next");
    EXPECT_LE(b.bytes(), buffer::buffer::max_bytes);
    EXPECT_EQ(b.items.back(), "next");
}

// An export writes what fits in the room it is given, and the count of the rest, never more.
TEST_F(Buffers, AnExportWritesWhatFitsAndCountsTheRest) {
    // Taken once, before the cases, so that the expected texts and the room worked out from them
    // agree.
    const auto [date, time] = v::get_time();
    const std::string header = "exported on " + date + "  " + time + "\r\n";
    const std::string count_of_3 = "3 messages were left out of this log: it reached its size limit for this session\r\n";
    // The room counts bytes, line ends included. In the second case "aaaa" takes 6, and the 128
    // more are held for the count line, so "bbbb" may not use them and two messages are counted
    // out. In the third the room is exactly the count line, and even the header is left out. One
    // byte less gives nothing rather than a cut line.
    struct Case {
        uint64_t room;
        std::string expected;
    } cases[] = {
        {1 << 20, header + "aaaa\r\nbbbb\r\ncccc\r\n"},
        // Room for the header, one message and the count kept for the end.
        {header.size() + 6 + 128, header + "aaaa\r\n" + "2 messages were left out of this log: it reached its size limit for this session\r\n"},
        // No room for a message: only the count.
        {count_of_3.size(), count_of_3},
        {count_of_3.size() - 1, ""},
        {0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.room);
        // Starts each case from new buffers; otherwise the bytes written by the case before would
        // still be counted in log_written.
        v::get();
        buffer::buffer& b = named("team");
        b.items = {"bbbb", "cccc"};
        // The messages that gave way go first and the kept ones after them, which is their order
        // of arrival. The call returns true even when nothing fits, since running out of room is
        // not a write error.
        EXPECT_TRUE(b.write_log({"aaaa"}, &b.items, c.room));
        EXPECT_EQ(read(log_folder() / "team.log"), c.expected);
        EXPECT_EQ(b.log_written(), c.expected.size());
        // Logs are appended to, so the file must be gone before the next case compares its whole
        // content.
        fs::remove_all(log_folder());
    }
}

}  // namespace
