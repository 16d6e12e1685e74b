// How the output is opened for each sound server, and the installation setting that trades a
// key's quick sound for safety from dropouts.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "audio/engine.h"
#include "platform/platform.h"
#include "support/child_processes.h"
#include "support/fakes.h"
#include "support/temp_dir.h"
#include "support/wait.h"

extern char** environ;

namespace {

TEST(DevicePlan, EachSoundServerGetsItsPeriodAndBuffer) {
    struct row {
        const char* driver;
        int latency_ms;
        int period_frames;
        int server_buffer_ms;
    };
    const std::vector<row> rows = {
        // PulseAudio (and PipeWire's PulseAudio service): the server holds the latency, the mixer
        // tops it up in periods of about a quarter of it, never longer than 512 frames.
        {"pulseaudio", 40, 512, 40},
        {"pulseaudio", 20, 256, 20},
        {"pulseaudio", 10, 128, 10},
        {"pulseaudio", 200, 512, 200},
        // ALSA keeps two periods, PipeWire's graph about as much: half the latency a period.
        {"alsa", 40, 1024, 0},
        {"alsa", 100, 2048, 0},
        {"pipewire", 40, 1024, 0},
        {"pipewire", 10, 256, 0},
        // Nobody listens to these.
        {"disk", 40, 512, 0},
        {"dummy", 300, 512, 0},
        // Out of range: brought to 10..500.
        {"pulseaudio", 1, 128, 10},
        {"pulseaudio", 100000, 512, 500},
        {"alsa", 100000, 8192, 0},
    };
    for (const row& r : rows) {
        const audio::device_plan p = audio::plan_device(r.driver, r.latency_ms);
        EXPECT_EQ(p.period_frames, r.period_frames) << r.driver << " " << r.latency_ms;
        EXPECT_EQ(p.server_buffer_ms, r.server_buffer_ms) << r.driver << " " << r.latency_ms;
    }
}

TEST(DevicePlan, TheLatencySettingIsReadCheckedAndBounded) {
    struct row {
        std::vector<std::pair<std::string, std::string>> settings;
        int latency_ms;
    };
    const std::vector<row> rows = {
        {{}, audio::default_latency_ms},
        {{{"audio_latency_ms", "60"}}, 60},
        {{{"audio_latency_ms", "25"}}, 25},
        {{{"audio_latency_ms", "4"}}, 10},
        {{{"audio_latency_ms", "9000"}}, 500},
        {{{"audio_latency_ms", "fast"}}, audio::default_latency_ms},
        {{{"audio_latency_ms", "30ms"}}, audio::default_latency_ms},
        {{{"audio_latency_ms", "99999999999999999999"}}, audio::default_latency_ms},
    };
    for (const row& r : rows) {
        test_support::ScopedInstallSettings install(r.settings);
        EXPECT_EQ(audio::configured_latency_ms(), r.latency_ms)
            << (r.settings.empty() ? std::string("none") : r.settings[0].second);
    }
}

// ---- The environment and the sound server ----

// The process's environment as it stands, entry by entry.
std::vector<std::string> environment_now() {
    std::vector<std::string> v;
    for (char** e = environ; e && *e; ++e) v.emplace_back(*e);
    return v;
}

// What a program the game starts finds in its environment (through the game's own way of
// starting programs), NUL-separated.
std::string environment_of_a_child() {
    const platform::CaptureResult r = platform::processes().capture({"env", "-0"}, {});
    return r.started ? r.out : "(env did not start: " + r.error + ")";
}

// What the game's start and the output's opening left, seen from a process of its own.
struct opening_seen {
    std::string failure;
    std::vector<std::string> before, after;       // the environment in the process
    std::string child_before, child_after;        // ... and in a program started before and after
    bool changed_meanwhile = false;               // a thread watching it saw it change
    double buffer_ms = -1;                        // the server's buffer for the game's stream
};

// The buffer latency PulseAudio reports for the one stream playing into it, in ms; -1 for none.
double server_buffer_ms() {
    const platform::CaptureResult r = platform::processes().capture({"pactl", "list", "sink-inputs"}, {});
    const std::string key = "Buffer Latency: ";
    const size_t at = r.out.find(key);
    if (at == std::string::npos) return -1;
    return std::strtod(r.out.c_str() + at + key.size(), nullptr) / 1000.0;
}

// What differs between two environments, entry by entry ("+NAME=value" came, "-NAME=value"
// went); empty when they are the same.
std::string differences(const std::vector<std::string>& before, const std::vector<std::string>& after) {
    std::string d;
    for (const auto& e : after)
        if (std::find(before.begin(), before.end(), e) == before.end()) d += " +" + e;
    for (const auto& e : before)
        if (std::find(after.begin(), after.end(), e) == after.end()) d += " -" + e;
    if (d.empty() && before != after) d = " (the same entries in another order)";
    return d;
}

// A program's environment as env -0 printed it, entry by entry.
std::vector<std::string> entries(const std::string& nul_separated) {
    std::vector<std::string> v;
    for (size_t at = 0; at < nul_separated.size();) {
        const size_t end = std::min(nul_separated.find('\0', at), nul_separated.size());
        v.push_back(nul_separated.substr(at, end - at));
        at = end + 1;
    }
    return v;
}

// In a process of its own (no other thread runs, as at the game's start), with the player's
// environment pointing at the sound server: prepares the environment as main does, then opens
// the output while a thread watches the environment. Sends what it saw back through fd.
[[noreturn]] void open_as_the_game(int fd, const std::filesystem::path& runtime, const std::optional<std::string>& players) {
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    setenv("PULSE_SERVER", ("unix:" + (runtime / "pulse" / "native").string()).c_str(), 1);
    setenv("SDL_AUDIODRIVER", "pulseaudio", 1);
    unsetenv("HARROWMERE_NO_AUDIO");
    if (players) setenv("PULSE_LATENCY_MSEC", players->c_str(), 1);
    else unsetenv("PULSE_LATENCY_MSEC");
    audio::prepare_environment();
    opening_seen seen;
    seen.before = environment_now();
    seen.child_before = environment_of_a_child();
    std::atomic<bool> watching{true}, changed{false};
    std::thread watcher([&] {
        while (watching.load()) {
            size_t i = 0;
            bool same = true;
            for (char** e = environ; e && *e && same; ++e, ++i) same = i < seen.before.size() && seen.before[i] == *e;
            if (!same || i != seen.before.size()) changed.store(true);
        }
    });
    const bool opened = audio::open_device();
    watching.store(false);
    watcher.join();
    seen.changed_meanwhile = changed.load();
    seen.after = environment_now();
    seen.child_after = environment_of_a_child();
    if (!opened || audio::mode() != audio::output_mode::device) seen.failure = "no output through the sound server";
    // The stream reports no buffer until the server has taken its first periods (a busy machine
    // takes a while), so the wait is for a buffer, not for the stream alone.
    test_support::wait_until([&] { return (seen.buffer_ms = server_buffer_ms()) > 0; });
    audio::close_device();
    std::string out;
    auto put = [&out](const std::string& field) {
        out += std::to_string(field.size()) + ":" + field;
    };
    put(seen.failure);
    put(std::to_string(seen.before.size()));
    for (const auto& e : seen.before) put(e);
    put(std::to_string(seen.after.size()));
    for (const auto& e : seen.after) put(e);
    put(seen.child_before);
    put(seen.child_after);
    put(seen.changed_meanwhile ? "1" : "0");
    put(std::to_string(seen.buffer_ms));
    for (size_t done = 0; done < out.size();) {
        const ssize_t k = ::write(fd, out.data() + done, out.size() - done);
        if (k <= 0) break;
        done += size_t(k);
    }
    ::_exit(0);
}

opening_seen run_as_the_game(const std::filesystem::path& runtime, const std::optional<std::string>& players) {
    opening_seen seen;
    int p[2];
    if (::pipe(p) != 0) {
        seen.failure = "no pipe";
        return seen;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(p[0]);
        open_as_the_game(p[1], runtime, players);
    }
    ::close(p[1]);
    std::string in;
    char buf[4096];
    for (ssize_t k; (k = ::read(p[0], buf, sizeof buf)) > 0;) in.append(buf, size_t(k));
    ::close(p[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    size_t at = 0;
    auto take = [&]() {
        const size_t colon = in.find(':', at);
        if (colon == std::string::npos) return std::string();
        const size_t n = std::stoul(in.substr(at, colon - at));
        std::string field = in.substr(colon + 1, n);
        at = colon + 1 + n;
        return field;
    };
    if (in.empty()) {
        seen.failure = "the process that opened the output ended without a word (status " + std::to_string(status) + ")";
        return seen;
    }
    seen.failure = take();
    for (size_t n = std::stoul(take()); n > 0; --n) seen.before.push_back(take());
    for (size_t n = std::stoul(take()); n > 0; --n) seen.after.push_back(take());
    seen.child_before = take();
    seen.child_after = take();
    seen.changed_meanwhile = take() == "1";
    seen.buffer_ms = std::stod(take());
    return seen;
}

// Opening the output changes nothing in the environment, neither while it opens (other threads
// read it meanwhile) nor after: the process and the programs it starts find the same environment
// before and after. The latency setting still reaches the sound server, which keeps that much
// buffered for the game, unless the player's own PULSE_LATENCY_MSEC says otherwise; the
// programs the game starts inherit the player's own value and never the game's.
TEST(DeviceEnvironment, OpeningTheOutputChangesNoEnvironmentAndTheServerKeepsTheLatency) {
    if (!test_support::on_path("pulseaudio") || !test_support::on_path("pactl")) GTEST_SKIP() << "no PulseAudio here";
    test_support::TempDir runtime;
    const pid_t server = test_support::spawn(
        {"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no", "--log-level=error", "-L",
         "module-native-protocol-unix", "-L", "module-null-sink sink_name=test rate=44100 channels=2"},
        {{"XDG_RUNTIME_DIR", runtime.str()}, {"HOME", runtime.str()}}, runtime / "pulseaudio.out");
    ASSERT_GT(server, 0);
    struct ender {
        pid_t pid;
        ~ender() { test_support::stop_group(pid); }
    } end_server{server};
    ASSERT_TRUE(test_support::wait_until([&] { return std::filesystem::exists(runtime / "pulse" / "native"); }));
    struct row {
        const char* setting;
        std::optional<std::string> players;
        double least_ms, most_ms;  // the server's buffer for the game
    };
    // The server keeps a part of the latency asked for in the stream's buffer, the rest in its
    // sink; without any, SDL's own (one period) is far below these.
    const row rows[] = {
        {"300", std::nullopt, 120, 300},
        {"40", std::nullopt, 15, 40},
        {"300", "120", 50, 120},
    };
    for (const row& r : rows) {
        const std::string what = std::string("setting ") + r.setting + ", player's " + r.players.value_or("none");
        test_support::ScopedInstallSettings install({{"audio_latency_ms", r.setting}});
        const opening_seen seen = run_as_the_game(runtime.path(), r.players);
        ASSERT_EQ(seen.failure, "") << what;
        EXPECT_FALSE(seen.changed_meanwhile) << what;
        EXPECT_EQ(differences(seen.before, seen.after), "") << what;
        const std::vector<std::string> child_before = entries(seen.child_before), child_after = entries(seen.child_after);
        EXPECT_EQ(differences(child_before, child_after), "") << what;
        std::vector<std::string> inherited;
        for (const auto& e : child_after)
            if (e.rfind("PULSE_LATENCY_MSEC=", 0) == 0) inherited.push_back(e);
        EXPECT_EQ(inherited, r.players ? std::vector<std::string>{"PULSE_LATENCY_MSEC=" + *r.players}
                                       : std::vector<std::string>{})
            << what;
        EXPECT_GE(seen.buffer_ms, r.least_ms) << what;
        EXPECT_LE(seen.buffer_ms, r.most_ms) << what;
    }
}

}  // namespace
