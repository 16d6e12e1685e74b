// The game's sound through a real sound server on a busy desktop: starts PulseAudio in a private
// runtime folder with a null sink and no system configuration, plays a steady tone through the
// engine (on the left) while it records the sink's monitor (parec), presses a key through the
// game's input seam every half second or so (each key starts a click on the right), and measures
// from the recording how much of the time the tone was missing and how long after each key the
// click's first sample reached the sink. Each output plan runs quiet and beside a CPU load of one
// busy process per core: the game's plan (the default latency, or --latency-ms N) and the old
// fixed 512-frame period, in the same run. Each plan runs in a program of its own, started with
// the environment the game's start sets up for that plan.
//
// Running as root, the bench first gives up the right to raise priorities (CAP_SYS_NICE), so that
// the engine's threads run as a desktop user's do when no real-time service grants them more; the
// sound server, started before, keeps its own. The load runs as another program of the desktop
// does, in a session of its own. "Quiet" is whatever else the machine is doing meanwhile.
//
// Times at the sink: the monitor's frames come at the sink's steady rate, so frame n was rendered
// at A + n / 44100; each read of the recording bounds A from above (its last frame had been
// rendered when it was read), and the promptest read around a run gives A for that run. A gap is
// a stretch of at least half a millisecond in which the tone (never still that long) is silent.
//
//   audio_bench [--seconds N] [--latency-ms N]     (AUDIO_BENCH_GAPS=1 lists every gap)
//
// Prints, for the game's plan under load: audio_silent_percent, audio_underruns_per_minute,
// key_to_sound_ms_median; the same with _quiet, _512 and _512_quiet for the others.
#include <SDL.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/engine.h"
#include "audio/sound_writer.h"
#include "platform/platform.h"

extern char** environ;

namespace {

namespace w = audio::writer;
using clock_type = std::chrono::steady_clock;
constexpr int rate = 44100;

double now_s() { return std::chrono::duration<double>(clock_type::now().time_since_epoch()).count(); }

[[noreturn]] void fail(const std::string& why) {
    std::fprintf(stderr, "audio_bench: %s\n", why.c_str());
    std::exit(1);
}

pid_t spawn(const std::vector<std::string>& args, int stdout_fd = -1) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (stdout_fd >= 0) posix_spawn_file_actions_adddup2(&fa, stdout_fd, 1);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) fail("cannot start " + args[0] + ": " + std::strerror(rc));
    return pid;
}

void end_child(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 200; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// Gives up CAP_SYS_NICE (a no-op for a user who never had it).
void drop_priority_right() {
    __user_cap_header_struct head{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (syscall(SYS_capget, &head, data) != 0) return;
    const unsigned bit = 1u << CAP_SYS_NICE;
    data[0].effective &= ~bit;
    data[0].permitted &= ~bit;
    data[0].inheritable &= ~bit;
    if (syscall(SYS_capset, &head, data) != 0) std::fprintf(stderr, "audio_bench: cannot drop CAP_SYS_NICE\n");
}

// The sink's monitor as it is recorded: frames and, for each read, when it came and how many
// frames had come by then.
struct recording {
    std::mutex lock;
    std::vector<float> frames;  // interleaved stereo
    std::vector<std::pair<double, uint64_t>> reads;  // when, and how many frames by then
    pid_t pid = 0;
    int fd = -1;
    std::thread reader;

    void start() {
        int p[2];
        if (pipe(p) != 0) fail("no pipe");
        pid = spawn({"parec", "--device=bench.monitor", "--format=float32le", "--rate=44100", "--channels=2",
                     "--latency-msec=5", "--raw"},
                    p[1]);
        close(p[1]);
        fd = p[0];
        reader = std::thread([this] {
            std::vector<char> buf(1 << 16);
            std::vector<char> carry;
            uint64_t count = 0;
            for (;;) {
                const ssize_t n = read(fd, buf.data(), buf.size());
                if (n <= 0) break;
                const double t = now_s();
                carry.insert(carry.end(), buf.begin(), buf.begin() + n);
                const size_t whole = carry.size() / 8 * 8;
                std::lock_guard<std::mutex> g(lock);
                const size_t old = frames.size();
                frames.resize(old + whole / 4);
                std::memcpy(frames.data() + old, carry.data(), whole);
                carry.erase(carry.begin(), carry.begin() + std::ptrdiff_t(whole));
                count += whole / 8;
                reads.emplace_back(t, count);
            }
        });
    }
    void stop() {
        end_child(pid);
        if (reader.joinable()) reader.join();
        close(fd);
    }
    // The wall time of frame 0 as the reads around [from, to] tell it: the last frame of a read
    // had been rendered by the time it was read, so frame 0 came at the latest at the earliest
    // of those times less the frames before. A read that came late only loosens the bound; the
    // promptest read decides. Worked out around each run, so that frames a busy recorder may have
    // lost before it do not shift it.
    double anchor_for(double from, double to) const {
        double a = 1e300;
        for (const auto& [t, c] : reads)
            if (t >= from && t <= to) a = std::min(a, t - double(c - 1) / rate);
        return a;
    }
};

struct plan_run {
    std::string name;
    audio::device_plan plan;
    bool loaded;
    double from = 0, to = 0;              // wall times of the measured part
    std::vector<double> keys;             // wall times of the key presses
};

struct figures {
    double silent_percent = 0;
    double underruns_per_minute = 0;
    double key_ms_median = 0;
    int keys_heard = 0, keys = 0;
};

// Busy processes, one a core, as one more program of the desktop.
std::vector<pid_t> start_load() {
    std::vector<pid_t> pids;
    const unsigned n = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < n; ++i) {
        const pid_t pid = fork();
        if (pid == 0) {
            // Another program of the desktop: a session (and so a scheduling group) of its own,
            // as a build started in a terminal has.
            setsid();
            volatile uint64_t x = 0;
            for (;;) x = x + 1;
        }
        if (pid > 0) pids.push_back(pid);
    }
    return pids;
}

void stop_load(const std::vector<pid_t>& pids) {
    for (pid_t p : pids) kill(p, SIGKILL);
    for (pid_t p : pids) waitpid(p, nullptr, 0);
}

// Plays the tone and takes keys through the input seam for `seconds`, as the game would.
void run_plan(plan_run& r, double seconds, const audio::decoded_file& tone, const audio::decoded_file& click) {
    std::vector<pid_t> load;
    if (r.loaded) {
        load = start_load();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    if (!audio::open_device(r.plan)) fail("no audio output through the sound server");
    const char* driver = SDL_GetCurrentAudioDriver();
    if (!driver || std::strcmp(driver, "pulseaudio") != 0) fail("SDL chose another driver than pulseaudio");
    auto steady = audio::stream::from_decoded(tone, audio::flag::loop);
    steady.set_pan(-1.0f);
    steady.play();
    r.from = now_s() + 0.5;  // past the output's start
    const double end = r.from + seconds;

    // Keys: pushed as the desktop would deliver them, every 400 to 600 ms.
    std::atomic<bool> running{true};
    std::thread presser([&] {
        unsigned seed = 12345;
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        while (running.load() && now_s() < end - 0.7) {
            SDL_Event e{};
            e.type = SDL_KEYDOWN;
            e.key.state = SDL_PRESSED;
            e.key.keysym.scancode = SDL_SCANCODE_SPACE;
            e.key.keysym.sym = SDLK_SPACE;
            const double t = now_s();
            SDL_PushEvent(&e);
            platform::events().wake();
            r.keys.push_back(t);
            SDL_Event up = e;
            up.type = SDL_KEYUP;
            up.key.state = SDL_RELEASED;
            std::this_thread::sleep_for(std::chrono::milliseconds(60));
            SDL_PushEvent(&up);
            platform::events().wake();
            seed = seed * 1103515245u + 12345u;
            std::this_thread::sleep_for(std::chrono::milliseconds(340 + (seed >> 16) % 200));
        }
    });
    // The game's side: waits for input, and a key starts its sound.
    std::vector<audio::stream> clicks;
    while (now_s() < end) {
        platform::events().wait(50);
        platform::Event ev;
        while (platform::events().poll(ev)) {
            if (ev.type != platform::Event::Type::key_down) continue;
            auto s = audio::stream::from_decoded(click);
            s.set_pan(1.0f);
            s.play();
            clicks.push_back(std::move(s));
            if (clicks.size() > 8) clicks.erase(clicks.begin());
        }
    }
    running = false;
    presser.join();
    r.to = end;
    clicks.clear();
    steady.free();
    audio::close_device();
    stop_load(load);
}

// Each plan runs in a program of its own, started with the environment the game's start would
// have set up for it (the server-side buffer in PULSE_LATENCY_MSEC, or none for the driver's
// own): the engine reads the environment, never changes it. The run's times come back on its
// output: the measured part, then one line a key.
void run_plan_apart(plan_run& r, double seconds, const std::filesystem::path& folder) {
    std::vector<std::string> args = {"/proc/self/exe", "--plan", std::to_string(r.plan.period_frames),
                                     "--seconds", std::to_string(seconds), "--loaded", r.loaded ? "1" : "0",
                                     "--folder", folder.string()};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::string latency = "PULSE_LATENCY_MSEC=" + std::to_string(r.plan.server_buffer_ms);
    std::vector<char*> env;
    for (char** e = environ; *e; ++e) env.push_back(*e);
    if (r.plan.server_buffer_ms > 0) env.push_back(latency.data());
    env.push_back(nullptr);
    int p[2];
    if (pipe(p) != 0) fail("no pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, p[1], 1);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&fa);
    close(p[1]);
    if (rc != 0) fail(std::string("cannot start a plan's run: ") + std::strerror(rc));
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = read(p[0], buf, sizeof buf)) > 0;) out.append(buf, size_t(n));
    close(p[0]);
    waitpid(pid, nullptr, 0);
    // Its exit status may tell of what a library left at the end (a sanitized build's leak
    // report): the run counts when it told all its times.
    const size_t done = out.rfind("done\n");
    if (done == std::string::npos) fail("a plan's run failed");
    out.resize(done);
    std::vector<double> times;
    for (const char* at = out.c_str(); *at;) {
        char* end = nullptr;
        const double t = std::strtod(at, &end);
        if (end == at) break;
        times.push_back(t);
        at = end;
    }
    if (times.size() < 2) fail("a plan's run told no times");
    r.from = times[0];
    r.to = times[1];
    r.keys.assign(times.begin() + 2, times.end());
}

// A plan's run in the program run_plan_apart started: plays and prints its times.
int plan_child(const plan_run& plan, double seconds, const std::filesystem::path& folder) {
    plan_run r = plan;
    audio::decoded_file tone, click;
    audio::stream::from_file((folder / "tone.wav").string(), 0, tone).free();
    audio::stream::from_file((folder / "click.wav").string(), 0, click).free();
    platform::events();  // the input seam, before any key
    run_plan(r, seconds, tone, click);
    std::printf("%.6f %.6f\n", r.from, r.to);
    for (double k : r.keys) std::printf("%.6f\n", k);
    std::printf("done\n");
    std::fflush(stdout);  // before anything at exit may end the program early
    return 0;
}

figures measure(recording& rec, const plan_run& r) {
    std::lock_guard<std::mutex> g(rec.lock);
    figures f;
    const auto& x = rec.frames;
    const long total = long(x.size() / 2);
    const double anchor = rec.anchor_for(r.from - 0.5, r.to + 0.5);
    auto at = [&](double t) { return (t - anchor) * rate; };
    const long a = std::max(0L, long(at(r.from))), b = std::min(total, long(at(r.to)));
    if (b <= a) fail("the recording does not cover a run (" + r.name + ")");
    // The tone is never still for half a millisecond: such a run is a gap.
    long silent = 0, gaps = 0, run = 0;
    const bool show = std::getenv("AUDIO_BENCH_GAPS") != nullptr;
    for (long i = a; i < b; ++i) {
        if (std::fabs(x[size_t(2 * i)]) < 1e-6f) {
            ++run;
        } else {
            if (run >= 22) {
                silent += run;
                ++gaps;
                if (show)
                    std::fprintf(stderr, "gap%s: at %.3f s for %.1f ms\n", r.name.c_str(), double(i - run - a) / rate,
                                 run * 1000.0 / rate);
            }
            run = 0;
        }
    }
    if (run >= 22) {
        silent += run;
        ++gaps;
    }
    f.silent_percent = 100.0 * double(silent) / double(b - a);
    f.underruns_per_minute = double(gaps) / (double(b - a) / rate / 60.0);
    // Each key: the first frame of its click on the right, after the key.
    std::vector<double> ms;
    for (double t : r.keys) {
        const long k = std::max(0L, long(at(t)));
        const long lim = std::min(total, k + rate / 2);
        for (long i = k; i < lim; ++i) {
            if (std::fabs(x[size_t(2 * i + 1)]) > 0.02f) {
                ms.push_back((anchor + double(i) / rate - t) * 1000.0);
                break;
            }
        }
    }
    f.keys = int(r.keys.size());
    f.keys_heard = int(ms.size());
    if (!ms.empty()) {
        std::sort(ms.begin(), ms.end());
        f.key_ms_median = ms[ms.size() / 2];
    }
    if (std::getenv("AUDIO_BENCH_GAPS")) {
        const double whole = rec.anchor_for(0, 1e300);
        std::fprintf(stderr, "anchor%s: %.1f ms after the whole recording's\n", r.name.c_str(), (anchor - whole) * 1000);
    }
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 20;
    int latency = audio::default_latency_ms;
    int plan_period = 0;  // a plan's run (run_plan_apart)
    bool loaded = false;
    std::filesystem::path folder;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--seconds" && i + 1 < argc) seconds = std::atof(argv[++i]);
        else if (a == "--latency-ms" && i + 1 < argc) latency = std::atoi(argv[++i]);
        else if (a == "--plan" && i + 1 < argc) plan_period = std::atoi(argv[++i]);
        else if (a == "--loaded" && i + 1 < argc) loaded = std::string(argv[++i]) == "1";
        else if (a == "--folder" && i + 1 < argc) folder = argv[++i];
        else fail("usage: audio_bench [--seconds N] [--latency-ms N]");
    }
    if (!(seconds >= 3)) fail("--seconds must be 3 or more");
    if (plan_period > 0) return plan_child({"", {plan_period, 0}, loaded, 0, 0, {}}, seconds, folder);

    // A private sound server: its own runtime folder, no system configuration, a null sink.
    char tmpl[] = "/tmp/harrowmere_audio_bench.XXXXXX";
    if (!mkdtemp(tmpl)) fail("cannot make a temporary folder");
    const std::filesystem::path home = tmpl;
    setenv("XDG_RUNTIME_DIR", home.c_str(), 1);
    setenv("HOME", home.c_str(), 1);
    unsetenv("PULSE_SERVER");
    unsetenv("PULSE_LATENCY_MSEC");
    setenv("SDL_AUDIODRIVER", "pulseaudio", 1);
    setenv("SDL_VIDEODRIVER", "dummy", 1);  // keys come through SDL's queue, no display needed
    const pid_t server =
        spawn({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no", "--log-level=error",
               "-L", "module-native-protocol-unix",
               "-L", "module-null-sink sink_name=bench format=float32le rate=44100 channels=2 norewinds=1"});
    const auto socket = home / "pulse" / "native";
    for (int i = 0; i < 1000 && !std::filesystem::exists(socket); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!std::filesystem::exists(socket)) fail("the sound server did not start");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    if (!std::getenv("AUDIO_BENCH_KEEP_NICE")) drop_priority_right();

    // The sounds: a tone that loops without a seam (441 whole waves a second) and a click.
    const auto tone_path = (home / "tone.wav").string(), click_path = (home / "click.wav").string();
    w::write_file(tone_path, w::encode(w::tone(441, 1.0, rate, 0.3), w::format::wav_float));
    w::write_file(click_path, w::encode(w::tone(1000, 0.03, rate, 0.5), w::format::wav_float));

    recording rec;
    rec.start();
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));

    const audio::device_plan game = audio::plan_device("pulseaudio", latency);
    const audio::device_plan old{512, 0};
    std::vector<plan_run> runs = {
        {"", game, true, 0, 0, {}},
        {"_quiet", game, false, 0, 0, {}},
        {"_512", old, true, 0, 0, {}},
        {"_512_quiet", old, false, 0, 0, {}},
    };
    for (plan_run& r : runs) {
        run_plan_apart(r, seconds, home);
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    rec.stop();
    end_child(server);

    std::printf("audio_latency_ms: %d ms\n", latency);
    std::printf("audio_period_frames: %d frames\n", game.period_frames);
    std::printf("audio_load_processes: %u processes\n", std::max(1u, std::thread::hardware_concurrency()));
    for (const plan_run& r : runs) {
        const figures f = measure(rec, r);
        std::printf("audio_silent_percent%s: %.3f %%\n", r.name.c_str(), f.silent_percent);
        std::printf("audio_underruns_per_minute%s: %.1f\n", r.name.c_str(), f.underruns_per_minute);
        std::printf("key_to_sound_ms_median%s: %.1f ms\n", r.name.c_str(), f.key_ms_median);
        std::printf("keys_heard%s: %d of %d\n", r.name.c_str(), f.keys_heard, f.keys);
    }
    std::filesystem::remove_all(home);
    return 0;
}
