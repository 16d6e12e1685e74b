// What the game costs while the player does nothing: the real program under a virtual display
// (Xvfb) with a test sound package and the scripted server, its processor time read from the
// kernel over 20 s each in the main menu, the lobby and a match, and its processor time from the
// start to the main menu's first spoken text. Prints `name: value unit` lines.
//
//   idle_bench [--program FOLDER] [--seconds N] [--starts N]
//
// FOLDER holds the `harrowmere` and `make_sound_package` to measure (default: this build's), so
// that two builds can be measured side by side in the same minutes.
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/desktop.h"
#include "support/game_server.h"
#include "support/saved_account.h"
#include "support/temp_dir.h"

namespace {

namespace ts = test_support;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

const std::string kMainMenu =
    "main menu. Select an option with the arrow keys and press enter to select. You could also press escape to "
    "exit the game.";
const std::string kLobby = "welcome amy to the lobby. Press enter to open the lobby menu.";
const std::string kUpdateError = "Error checking for updates: ";
// A small map: grass with a dirt sub-tile, a wall, a location.
const std::string kMap =
    "platform -10 10 -10 10 0 0 grass\n"
    "sub_tile -10 10 -10 10 0 0 dirt\n"
    "wall -10 10 3 3 0 5 brick\n"
    "location 0 2 0 the well\n";

[[noreturn]] void fail(const std::string& why) {
    std::fprintf(stderr, "idle_bench: %s\n", why.c_str());
    std::exit(1);
}

// Processor time of the whole process (every thread, ended ones included), in seconds.
double cpu_seconds(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos) fail("cannot read the program's processor time");
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    // After the name: state is field 3, utime 14 and stime 15.
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

// Voluntary context switches of the live threads: how often the program went to sleep.
long long sleeps(pid_t pid) {
    long long total = 0;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream f(task.path() / "status");
        std::string line;
        while (std::getline(f, line))
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) total += std::stoll(line.substr(24));
    }
    return total;
}

struct idle_figure {
    double percent = 0;
    double wakeups_per_second = 0;
};

idle_figure measure_idle(ts::GameProcess& game, int seconds) {
    // Whatever a screen does as it opens (its music starting, its first sounds) settles first.
    std::this_thread::sleep_for(2s);
    const pid_t pid = game.pid();
    const auto t0 = clock_type::now();
    const double c0 = cpu_seconds(pid);
    const long long s0 = sleeps(pid);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double c1 = cpu_seconds(pid);
    const long long s1 = sleeps(pid);
    const double wall = std::chrono::duration<double>(clock_type::now() - t0).count();
    if (!game.running()) fail("the program ended while it was measured:\n" + game.report());
    return {100.0 * (c1 - c0) / wall, double(s1 - s0) / wall};
}

void expect_said(ts::GameProcess& game, const std::string& text, bool partial = false) {
    if (!game.wait_spoken(text, 60s, partial)) fail("the program never said \"" + text + "\":\n" + game.report());
}

void press(ts::GameProcess& game, const std::string& keys) {
    if (!game.key(keys)) fail("xdotool could not press " + keys);
}

// Waits (looking every millisecond) for the main menu's first text, closing the update check's
// error dialog on the way when there is one.
void reach_main_menu(ts::GameProcess& game) {
    bool closed_dialog = false;
    const auto end = clock_type::now() + 60s;
    while (clock_type::now() < end) {
        for (const auto& line : game.spoken()) {
            if (line == kMainMenu) return;
            if (!closed_dialog && line.rfind(kUpdateError, 0) == 0) {
                press(game, "Return");
                closed_dialog = true;
            }
        }
        std::this_thread::sleep_for(1ms);
    }
    fail("the program never reached the main menu:\n" + game.report());
}

// The processor time a start used up to the main menu's first text, in milliseconds: the
// program ends the moment the menu speaks.
double startup_cpu_ms(ts::GameProcess& game) {
    reach_main_menu(game);
    return double(game.kill_and_cpu_us()) / 1000.0;
}

// The end-to-end sounds, with music as long as real music (long enough to be streamed from
// its file while it plays, as a real track is).
std::vector<std::string> bench_sounds() {
    std::vector<std::string> sounds;
    for (const std::string& name : ts::default_sounds()) {
        if (name == "sounds/menumusic.ogg" || name == "sounds/lobbymusic.ogg") sounds.push_back(name + "=tone:40:220");
        else sounds.push_back(name);
    }
    for (const char* s : {"sounds/grassstep1.ogg", "sounds/brick.ogg", "sounds/matchsearch.ogg"}) sounds.push_back(s);
    return sounds;
}

}  // namespace

int main(int argc, char** argv) {
    std::string program = HARROWMERE_BINARY_DIR;
    int seconds = 20, starts = 5;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--program" && i + 1 < argc) program = argv[++i];
        else if (a == "--seconds" && i + 1 < argc) seconds = std::max(1, std::atoi(argv[++i]));
        else if (a == "--starts" && i + 1 < argc) starts = std::max(1, std::atoi(argv[++i]));
        else fail("usage: idle_bench [--program FOLDER] [--seconds N] [--starts N]");
    }
    if (!ts::desktop_tools_available()) fail("Xvfb and xdotool are needed");
    program = fs::absolute(program).string();
    if (!fs::exists(fs::path(program) / "harrowmere")) fail("no harrowmere in " + program);
    setenv("HARROWMERE_BINARY_DIR", program.c_str(), 1);

    ts::TempDir dir;
    ts::VirtualDisplay display;
    if (display.name().empty()) fail("no virtual display: " + display.failure());
    ts::ProgramFolder folder;
    folder.root = dir / "game";
    ts::GameServer server(folder.packet_key);
    folder.make(server.port(), bench_sounds());
    const fs::path home = dir / "home";
    ts::save_account(folder, home, "amy", "s3cret");

    // Start-up: one run fills the sound cache as a first start would; the median of the next.
    {
        ts::GameProcess warm(display, folder, home);
        startup_cpu_ms(warm);
    }
    std::vector<double> startup;
    for (int i = 0; i < starts; ++i) {
        ts::GameProcess game(display, folder, home);
        startup.push_back(startup_cpu_ms(game));
    }
    std::sort(startup.begin(), startup.end());

    ts::GameProcess game(display, folder, home);
    reach_main_menu(game);
    game.skip_spoken();
    const idle_figure main_menu = measure_idle(game, seconds);

    server.accept().expect_word("connect").send("loggedin");
    server.start();
    press(game, "Down");
    expect_said(game, "log in");
    press(game, "Return");
    expect_said(game, kLobby);
    if (!server.finish(60000)) fail("the server's script failed: " + server.failure());
    const idle_figure lobby = measure_idle(game, seconds);

    server.send_now("start_match");
    expect_said(game, "finding a match. Press enter to cancel");
    server.send_now("mapdata " + kMap + "|n|start_game");
    for (auto until = clock_type::now() + 60s;;) {
        const auto got = server.received();
        if (std::find(got.begin(), got.end(), "object_mapdata") != got.end()) break;
        if (clock_type::now() > until) fail("the match never started:\n" + game.report());
        std::this_thread::sleep_for(10ms);
    }
    const idle_figure match = measure_idle(game, seconds);
    game.kill();

    std::printf("idle_cpu_percent_main_menu: %.2f %%\n", main_menu.percent);
    std::printf("idle_cpu_percent_lobby: %.2f %%\n", lobby.percent);
    std::printf("idle_cpu_percent_match: %.2f %%\n", match.percent);
    std::printf("startup_cpu_ms: %.1f ms\n", startup[startup.size() / 2]);
    std::printf("idle_sleeps_per_second_main_menu: %.0f 1/s\n", main_menu.wakeups_per_second);
    std::printf("idle_sleeps_per_second_lobby: %.0f 1/s\n", lobby.wakeups_per_second);
    std::printf("idle_sleeps_per_second_match: %.0f 1/s\n", match.wakeups_per_second);
    return 0;
}
