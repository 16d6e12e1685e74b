// The program itself (this build's release `harrowmere`) under a virtual display, logged in to
// the scripted server, which floods it:
//   chat_flood_*      chat lines in packets of a hundred, sent for 60 s as fast as the program
//                     takes them (FLOOD_SECONDS changes the time): the lines it took, its peak
//                     memory (VmHWM) and its memory at the end, and how long a key pressed during
//                     the flood took to be answered (from xdotool's press to the spoken buffer
//                     summary in the speech log; median and slowest of one press every 2 s);
//                     After the flood the program is ended as a signal ends it (the buffers are
//                     exported): the size of each buffer's log, and its bound;
//   long_lines_*      1,000 chat lines of 256 KiB: the program's peak memory, and the size of
//                     each buffer's log after the export, with the line that counts what was left
//                     out;
//   unknown_sounds_*  1,000,000 "play_sound" of names the sound package lacks, near the player in
//                     a match: the lines the program wrote on stdout and stderr about them, and
//                     how long it took to play them.
// FLOOD_SKIP_SOUNDS=1 leaves out the unknown sounds. Needs Xvfb and xdotool. Prints `name: value
// unit` lines.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <regex>
#include <stdexcept>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/desktop.h"
#include "support/game_server.h"
#include "support/saved_account.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
namespace ts = test_support;
using clock_type = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// Reads the lines a growing file gains, from where the last call stopped.
class tail {
public:
    explicit tail(fs::path path) : path_(std::move(path)) {}
    std::vector<std::string> new_lines() {
        std::ifstream in(path_, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(offset_));
        std::string chunk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<std::string> out;
        size_t start = 0;
        for (size_t nl; (nl = chunk.find('\n', start)) != std::string::npos; start = nl + 1)
            out.push_back(partial_ + chunk.substr(start, nl - start)), partial_.clear();
        partial_ += chunk.substr(start);
        offset_ += chunk.size();
        return out;
    }

private:
    fs::path path_;
    size_t offset_ = 0;
    std::string partial_;
};

// VmHWM or VmRSS of a process, in MB.
double status_mb(pid_t pid, const char* field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(field, 0) == 0) return std::stod(line.substr(std::strlen(field) + 1)) / 1024.0;
    }
    return -1;
}

double ms_between(clock_type::time_point a, clock_type::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// Ends the bench; the display, the server and the program are stopped on the way out.
[[noreturn]] void fail(const std::string& why) { throw std::runtime_error(why); }

// Ends a sending thread however the step ends: the program goes first, so a send waiting on it
// fails at once.
struct sender_guard {
    std::thread& thread;
    std::function<void()> stop;
    ~sender_guard() {
        if (!thread.joinable()) return;
        stop();
        thread.join();
    }
};

struct run {
    ts::TempDir dir;
    ts::ProgramFolder folder;
    std::unique_ptr<ts::VirtualDisplay> display;
    std::unique_ptr<ts::GameServer> server;
    std::unique_ptr<ts::GameProcess> game;
    std::unique_ptr<tail> speech;

    // Waits for a spoken line (the whole line, or a part of it).
    void expect_said(const std::string& text, bool partial = false, std::chrono::seconds timeout = 60s) {
        const auto end = clock_type::now() + timeout;
        while (clock_type::now() < end) {
            for (const auto& line : speech->new_lines())
                if (partial ? line.find(text) != std::string::npos : line == text) return;
            std::this_thread::sleep_for(2ms);
        }
        fail("never said: " + text);
    }
    void press(const std::string& key) {
        if (!game->key(key)) fail("xdotool could not press " + key);
    }
    bool sent(const std::string& text) {
        const auto r = server->received();
        return std::find(r.begin(), r.end(), text) != r.end();
    }

    void log_in() {
        display = std::make_unique<ts::VirtualDisplay>();
        if (display->name().empty()) fail(display->failure());
        folder.root = dir / "game";
        server = std::make_unique<ts::GameServer>(folder.packet_key);
        folder.make(server->port(), ts::default_sounds());
        ts::save_account(folder, dir / "home", "amy", "s3cret");
        server->accept().expect_word("connect").send("loggedin");
        server->start();
        game = std::make_unique<ts::GameProcess>(*display, folder, dir / "home");
        speech = std::make_unique<tail>(dir / "home" / "speech.log");
        expect_said("main menu. Select an option", true);
        press("Down");
        expect_said("log in");
        press("Return");
        expect_said("welcome amy to the lobby. Press enter to open the lobby menu.");
        if (!server->finish(15000)) fail("the login went wrong: " + server->failure());
    }
};

// Ends the program as a signal does (the buffers are exported first) and prints the size of
// each buffer's log, and whether it ends with the line that counts what was left out.
void export_and_print_logs(run& r, const std::string& prefix) {
    if (!r.game->signal(SIGTERM)) fail("the program ended before its buffers were exported");
    if (r.game->wait_exit(std::chrono::milliseconds(120000)) != 0) fail("the program did not end well at SIGTERM");
    const fs::path logs = r.dir / "home" / "Documents" / "harrowmere logs";
    std::printf("%s_log_bound: %.1f MB\n", prefix.c_str(), double(32 << 20) / 1e6);
    for (const char* name : {"all", "chats"}) {
        const fs::path file = logs / (std::string(name) + ".log");
        const double mb = fs::exists(file) ? double(fs::file_size(file)) / 1e6 : 0;
        std::printf("%s_log_%s: %.1f MB\n", prefix.c_str(), name, mb);
        // The last line, when it counts what was left out.
        std::ifstream in(file, std::ios::binary);
        if (fs::exists(file) && fs::file_size(file) > 200) in.seekg(-200, std::ios::end);
        std::string tail_text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const size_t at = tail_text.rfind(" left out of this log");
        if (at != std::string::npos) {
            const size_t start = tail_text.rfind('\n', at);
            std::printf("%s_log_%s_left_out: %lld messages\n", prefix.c_str(), name,
                        std::atoll(tail_text.c_str() + (start == std::string::npos ? 0 : start + 1)));
        }
    }
    std::fflush(stdout);
}

void long_lines() {
    run r;
    r.log_in();
    std::this_thread::sleep_for(1s);
    const double lobby_rss = status_mb(r.game->pid(), "VmRSS:");
    const int total = 1000, per_packet = 4;
    const auto start = clock_type::now();
    std::atomic<bool> stop{false};
    std::thread sender([&] {
        try {
            for (int i = 0; i < total && !stop;) {
                std::string text;
                for (int k = 0; k < per_packet; ++k, ++i) {
                    std::string line = "add_buffer_item chats [lobby] bot: long line " + std::to_string(i) + " ";
                    line.resize(line.size() + 256 * 1024, 'x');
                    text += line + "|n|";
                }
                r.server->send_raw_now(ts::wire_packet(text, r.folder.packet_key));
            }
            r.server->send_now("speak every long line was sent");
        } catch (const std::exception&) {
            // The program was ended: the step has failed already.
        }
    });
    sender_guard guard{sender, [&] {
                           stop = true;
                           r.game->kill();
                       }};
    r.expect_said("every long line was sent", false, 600s);
    const double took = ms_between(start, clock_type::now()) / 1000;
    sender.join();
    const double peak = status_mb(r.game->pid(), "VmHWM:"), end_rss = status_mb(r.game->pid(), "VmRSS:");
    std::printf("long_lines: %d lines of 256 KiB\n", total);
    std::printf("long_lines_lobby_rss_before: %.1f MB\n", lobby_rss);
    std::printf("long_lines_time: %.1f s\n", took);
    std::printf("long_lines_peak_rss: %.1f MB\n", peak);
    std::printf("long_lines_end_rss: %.1f MB\n", end_rss);
    std::fflush(stdout);
    export_and_print_logs(r, "long_lines");
}

void chat_flood(int seconds) {
    run r;
    r.log_in();
    // Packets of a hundred chat lines, made once and sent round and round.
    std::vector<std::string> packets;
    for (int p = 0; p < 100; ++p) {
        std::string text;
        for (int k = 0; k < 100; ++k)
            text += "add_buffer_item chats [lobby] bot: flood line " + std::to_string(p * 100 + k) + "|n|";
        packets.push_back(ts::wire_packet(text, r.folder.packet_key));
    }
    std::this_thread::sleep_for(1s);
    const double lobby_rss = status_mb(r.game->pid(), "VmRSS:");
    std::atomic<bool> stop{false};
    std::string flood_error;
    std::thread sender([&] {
        try {
            for (size_t i = 0; !stop; ++i) r.server->send_raw_now(packets[i % packets.size()]);
        } catch (const std::exception& e) {
            flood_error = e.what();
        }
    });
    sender_guard guard{sender, [&] {
                           stop = true;
                           r.game->kill();
                       }};

    const std::regex summary("[a-z_]+: (muted\\. )?[0-9]+ items");
    std::vector<double> answers;
    uint64_t lines_taken = 0;
    double rss_max = 0;
    const auto start = clock_type::now();
    bool forward = true;
    while (clock_type::now() - start < std::chrono::seconds(seconds)) {
        // A key every 2 s, alternately to the next and the previous buffer.
        const auto pressed = clock_type::now();
        r.press(forward ? "bracketright" : "bracketleft");
        forward = !forward;
        bool answered = false;
        while (!answered && clock_type::now() - pressed < 30s) {
            for (const auto& line : r.speech->new_lines()) {
                if (line.rfind("[lobby] bot: flood line ", 0) == 0) ++lines_taken;
                else if (!answered && std::regex_match(line, summary)) {
                    answers.push_back(ms_between(pressed, clock_type::now()));
                    answered = true;
                }
            }
            if (!answered) std::this_thread::sleep_for(1ms);
        }
        if (!answered) answers.push_back(30000);
        while (clock_type::now() - pressed < 2s) {
            for (const auto& line : r.speech->new_lines())
                if (line.rfind("[lobby] bot: flood line ", 0) == 0) ++lines_taken;
            rss_max = std::max(rss_max, status_mb(r.game->pid(), "VmRSS:"));
            std::this_thread::sleep_for(20ms);
        }
    }
    const double peak = status_mb(r.game->pid(), "VmHWM:"), end_rss = status_mb(r.game->pid(), "VmRSS:");
    stop = true;
    sender.join();
    std::sort(answers.begin(), answers.end());
    std::printf("chat_flood_seconds: %d s\n", seconds);
    std::printf("lobby_rss_before_flood: %.1f MB\n", lobby_rss);
    std::printf("chat_flood_lines: %llu lines\n", static_cast<unsigned long long>(lines_taken));
    std::printf("chat_flood_peak_rss: %.1f MB\n", peak);
    std::printf("chat_flood_end_rss: %.1f MB\n", end_rss);
    std::printf("chat_flood_key_answer_median: %.1f ms\n", answers[answers.size() / 2]);
    std::printf("chat_flood_key_answer_max: %.1f ms\n", answers.back());
    std::fflush(stdout);
    export_and_print_logs(r, "chat_flood");
}

void unknown_sounds() {
    run r;
    r.log_in();
    r.server->send_now("mapdata platform -10 10 -10 10 0 0 grass\n|n|start_game");
    for (const auto end = clock_type::now() + 60s; !r.sent("set_name amy");) {
        if (clock_type::now() > end) fail("the match did not start");
        std::this_thread::sleep_for(10ms);
    }
    const fs::path out_log = r.dir / "home" / "stderr.log";  // standard output and error
    tail out(out_log);
    out.new_lines();
    const int total = 1'000'000;
    const auto start = clock_type::now();
    std::atomic<bool> stop{false};
    std::thread sender([&] {
        try {
            for (int i = 0; i < total && !stop;) {
                std::string text;
                for (int k = 0; k < 1000; ++k, ++i)
                    text += "play_sound nosuch" + std::to_string(i) + ".ogg 1 1 0 0|n|";
                r.server->send_raw_now(ts::wire_packet(text, r.folder.packet_key));
            }
            r.server->send_now("speak every sound was sent");
        } catch (const std::exception&) {
            // The program was ended: the step has failed already.
        }
    });
    sender_guard guard{sender, [&] {
                           stop = true;
                           r.game->kill();
                       }};
    r.expect_said("every sound was sent", false, 600s);
    const double took = ms_between(start, clock_type::now()) / 1000;
    sender.join();
    // The count of what was left out follows once its stretch of time is over.
    // (A program that writes every line has written them all by now: nothing more comes.)
    std::vector<std::string> lines;
    bool counted = false;
    auto last_new = clock_type::now();
    for (const auto end = clock_type::now() + 90s; !counted && clock_type::now() < end;) {
        auto got = out.new_lines();
        if (!got.empty()) last_new = clock_type::now();
        for (auto& l : got) {
            if (l.find("more lines like these were left out") != std::string::npos) counted = true;
            lines.push_back(std::move(l));
        }
        if (lines.size() > 1000 && clock_type::now() - last_new > 5s) break;
        std::this_thread::sleep_for(50ms);
    }
    std::printf("unknown_sounds: %d sounds\n", total);
    std::printf("unknown_sounds_lines: %zu lines\n", lines.size());
    std::printf("unknown_sounds_time: %.1f s\n", took);
    std::fflush(stdout);
}

}  // namespace

int main() {
    // The program and the sound package tool of this build.
    setenv("HARROWMERE_BINARY_DIR", HARROWMERE_BINARY_DIR, 0);
    if (!ts::desktop_tools_available()) {
        std::printf("flood_bench: skipped: Xvfb and xdotool are not installed\n");
        return 0;
    }
    const char* s = std::getenv("FLOOD_SECONDS");
    try {
        chat_flood(s ? std::max(4, std::atoi(s)) : 60);
        long_lines();
        if (!std::getenv("FLOOD_SKIP_SOUNDS")) unknown_sounds();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "flood_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
