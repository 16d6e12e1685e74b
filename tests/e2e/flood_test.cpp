// A server that floods the client: chat lines far faster than anyone can hear them, and sounds
// that do not exist by the hundred thousand. The client keeps its bounds and answers its keys.
#include "e2e_fixture.h"
#include "support/speech_daemon.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace e2e {
namespace {

class Flood : public EndToEnd {
protected:
    // Sends packets of `per_packet` commands each, made by command(i), from a thread of its own.
    std::thread flood(int total, int per_packet, std::function<std::string(int)> command) {
        return std::thread([this, total, per_packet, command] {
            try {
                for (int i = 0; i < total;) {
                    std::string text;
                    for (int k = 0; k < per_packet && i < total; ++k, ++i) text += command(i) + "|n|";
                    server->send_raw_now(test_support::wire_packet(text, folder.packet_key));
                }
            } catch (const std::exception& e) {
                flood_failure = e.what();
            }
        });
    }
    std::string flood_failure;
};

std::string flood_line(int i) { return "[lobby] bot: flood line " + std::to_string(i); }

// 30,000 chat lines in packets of a hundred: the keys answer while they come, the buffers keep
// the newest 10,000, and the exported log holds every line once, in order.
TEST_F(Flood, AChatFloodKeepsTheNewestLinesAndTheLogKeepsThemAll) {
    STEP(log_in_to_the_lobby());
    const int total = 30000;
    std::thread sender = flood(total, 100, [](int i) { return "add_buffer_item chats " + flood_line(i); });
    // A key pressed in the middle of the flood is answered: the ping reaches the server.
    STEP(expect_said(flood_line(2000), 60s));
    STEP(press("F1"));
    const auto pressed = std::chrono::steady_clock::now();
    STEP(wait_sent("ping"));
    const auto answered = std::chrono::duration<double>(std::chrono::steady_clock::now() - pressed).count();
    RecordProperty("ping_during_flood_s", std::to_string(answered));
    sender.join();
    ASSERT_EQ(flood_failure, "");
    STEP(expect_said(flood_line(total - 1), 60s));

    STEP(press("bracketright"));
    STEP(expect_said("chats: 10000 items"));
    STEP(press("bracketleft"));
    STEP(expect_said("all: 10000 items"));
    STEP(press("shift+period"));
    STEP(expect_said(flood_line(total - 1)));
    STEP(press("shift+comma"));
    STEP(expect_said(flood_line(total - 10000)));

    // Leaving from the main menu exports the buffers.
    STEP(leave_the_lobby());
    STEP(press("Escape"));
    ASSERT_EQ(game->wait_exit(60s), 0);
    for (const char* name : {"chats.log", "all.log"}) {
        SCOPED_TRACE(name);
        std::ifstream log(logs_folder() / name);
        std::vector<std::string> lines;
        for (std::string line; std::getline(log, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.rfind("exported on ", 0) != 0) lines.push_back(line);
        }
        ASSERT_EQ(lines.size(), size_t(total));
        for (int i = 0; i < total; ++i) ASSERT_EQ(lines[size_t(i)], flood_line(i));
    }
}

// Chat lines of 256 KiB, 50 MiB of them: the buffers keep only their newest few MiB, and each
// buffer's log stops at its bound for the run, its last line counting what was left out.
TEST_F(Flood, LongLinesKeepTheBuffersAndTheLogsWithinTheirBounds) {
    STEP(log_in_to_the_lobby());
    const int total = 200;
    auto long_line = [](int i) {
        std::string line = "[lobby] bot: long line " + std::to_string(i) + " ";
        line.resize(line.size() + 256 * 1024, 'x');
        return line;
    };
    std::thread sender = flood(total, 4, [&](int i) { return "add_buffer_item chats " + long_line(i); });
    sender.join();
    ASSERT_EQ(flood_failure, "");
    server->send_now("speak every long line was sent");
    STEP(expect_said("every long line was sent", 600s));
    // A buffer keeps 4 MiB: sixteen lines of a little over 256 KiB do not fit, fifteen do.
    STEP(press("bracketright"));
    STEP(expect_said("chats: 15 items"));
    STEP(press("shift+comma"));
    STEP(expect_said(long_line(total - 15)));

    STEP(leave_the_lobby());
    STEP(press("Escape"));
    ASSERT_EQ(game->wait_exit(60s), 0);
    constexpr uintmax_t bound = 32u << 20;
    for (const char* name : {"chats.log", "all.log"}) {
        SCOPED_TRACE(name);
        const auto file = logs_folder() / name;
        ASSERT_TRUE(std::filesystem::exists(file));
        EXPECT_LE(std::filesystem::file_size(file), bound);
        EXPECT_GT(std::filesystem::file_size(file), bound - 2 * (256u << 10));
        std::ifstream log(file, std::ios::binary);
        std::vector<std::string> lines;
        for (std::string line; std::getline(log, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.rfind("exported on ", 0) != 0) lines.push_back(line);
        }
        ASSERT_GE(lines.size(), 2u);
        const size_t kept = lines.size() - 1;
        for (size_t i = 0; i < kept; ++i) ASSERT_EQ(lines[i], long_line(int(i)));
        EXPECT_EQ(lines.back(), std::to_string(total - int(kept)) +
                                    " messages were left out of this log: it reached its size limit for this session");
    }
}

// The same kind of flood heard through speech-dispatcher (a daemon of the test's own, whose voice
// takes 50 ms a text): the program says what comes while a text is being said only when it is
// among the newest hundred, so the voice keeps up with the flood instead of falling behind it,
// and a key pressed afterwards is heard at once.
TEST_F(Flood, ThroughSpeechDispatcherOnlyTheNewestLinesAreSaid) {
    if (!test_support::speech_daemon_available()) GTEST_SKIP() << "speech-dispatcher is not installed";
    test_support::SpeechDaemon voice(dir / "speechd", 0.05);
    ASSERT_EQ(voice.failure(), "");
    save_account("amy", "s3cret");
    serve_a_login();
    start({{"HARROWMERE_SPEECH_LOG", ""}, {"SPEECHD_ADDRESS", voice.address()}});
    auto heard = [&](const std::string& text, bool partial = false) {
        ASSERT_TRUE(voice.wait_said(text, 60s, partial)) << "never heard " << text << "\n"
                                                          << testing::PrintToString(voice.said());
    };
    STEP(heard("main menu."));
    STEP(press("Down"));
    STEP(heard("log in"));
    STEP(press("Return"));
    STEP(heard("welcome amy to the lobby."));
    STEP(heard(" Press enter to open the lobby menu."));
    ASSERT_TRUE(server->finish()) << server->failure();

    const size_t before = voice.said().size();
    const int total = 20000;
    std::thread sender = flood(total, 100, [](int i) { return "add_buffer_item chats " + flood_line(i); });
    sender.join();
    ASSERT_EQ(flood_failure, "");
    STEP(heard(flood_line(total - 1)));
    const auto said = voice.said();
    std::vector<int> numbers;
    for (size_t i = before; i < said.size(); ++i) {
        ASSERT_EQ(said[i].rfind("[lobby] bot: flood line ", 0), 0u) << said[i];
        numbers.push_back(std::stoi(said[i].substr(24)));
    }
    // Said one after another, the lines would keep the voice busy for a quarter of an hour.
    EXPECT_LT(numbers.size(), size_t(total / 10));
    EXPECT_TRUE(std::is_sorted(numbers.begin(), numbers.end()));
    STEP(press("bracketright"));
    STEP(heard("chats: 10000 items"));
}

// A hundred thousand sounds that the package does not hold, played near the player in a match:
// the program writes a few lines about them, then how many it left out. (bench/flood_bench plays
// a million to the release build.)
TEST_F(Flood, AHundredThousandUnknownSoundsWriteAFewLines) {
    STEP(log_in_to_the_lobby());
    STEP(begin_a_match(kFlatMap));
    const int total = 100'000;
    std::thread sender =
        flood(total, 1000, [](int i) { return "play_sound nosuch" + std::to_string(i) + ".ogg 1 1 0 0"; });
    sender.join();
    ASSERT_EQ(flood_failure, "");
    server->send_now("speak every sound was sent");
    STEP(expect_said("every sound was sent", 600s));
    // The count of what was left out follows once its second is over.
    const std::regex count("harrowmere: [0-9]+ more lines like these were left out");
    std::string out;  // standard output and error
    for (const auto end = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < end;) {
        out = game->errors();
        if (std::regex_search(out, count)) break;
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(std::regex_search(out, count)) << out.substr(0, 4000);
    EXPECT_LT(std::count(out.begin(), out.end(), '\n'), 100) << out.substr(0, 4000);
    EXPECT_NE(out.find(R"(harrowmere: file not found: sounds\\nosuch0.ogg)"), std::string::npos)
        << out.substr(0, 4000);
}

}  // namespace
}  // namespace e2e
