#include "support/real_voice.h"

#include "support/child_processes.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>


namespace fs = std::filesystem;

namespace test_support {
namespace {

const fs::path kModules = "/usr/lib/speech-dispatcher-modules";

std::string read_file(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Waits (a minute at most, the program still running) until path exists.
bool wait_for(const fs::path& path, pid_t pid) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!fs::exists(path)) {
        int st = 0;
        if (::waitpid(pid, &st, WNOHANG) == pid || std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// "[Fri Dec 18 06:37:44 2026 : 586500] speechd: ..." -> microseconds; -1 for another line.
int64_t line_time(const std::string& line) {
    if (line.size() < 30 || line[0] != '[') return -1;
    const auto colon = line.find(" : ");
    const auto close = line.find(']');
    if (colon == std::string::npos || close == std::string::npos || close < colon) return -1;
    struct tm t = {};
    if (!strptime(line.substr(1, colon - 1).c_str(), "%a %b %d %H:%M:%S %Y", &t)) return -1;
    return int64_t(timegm(&t)) * 1'000'000 + std::stoll(line.substr(colon + 3, close - colon - 3));
}

}  // namespace

bool real_voice_available() {
    return on_path("speech-dispatcher") && on_path("pulseaudio") && ::access((kModules / "sd_espeak-ng").c_str(), X_OK) == 0;
}

RealVoice::RealVoice(const fs::path& folder) : folder_(folder) {
    const fs::path run = folder_ / "run", home = folder_ / "home", conf = folder_ / "conf";
    fs::create_directories(run);
    fs::permissions(run, fs::perms::owner_all, fs::perm_options::replace);
    fs::create_directories(home);
    fs::create_directories(conf / "modules");
    fs::create_directories(folder_ / "logs");
    const std::map<std::string, std::string> env = {
        {"XDG_RUNTIME_DIR", run.string()}, {"HOME", home.string()}, {"PULSE_SERVER", "unix:" + (run / "pulse" / "native").string()}};

    // A sound server of its own whose one sink plays into nothing, at the pace of real time.
    // Both run at a raised priority where the test may give one (as a desktop's sound server
    // runs): on a busy machine the voice's latency is then the daemon's own, not the queue of
    // every other test's threads. Without the right, nice says so and runs them as they are.
    pulse_ = spawn({"nice", "-n", "-10", "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disable-shm=yes",
                    "--use-pid-file=no", "-L", "module-null-sink sink_name=nowhere", "-L", "module-native-protocol-unix"},
                   env, folder_ / "pulseaudio.out");
    if (pulse_ < 0 || !wait_for(run / "pulse" / "native", pulse_)) {
        failure_ = "PulseAudio did not come up: " + read_file(folder_ / "pulseaudio.out");
        pulse_ = -1;
        return;
    }
    {
        // Level 5 records every message and cancel, with the voice's begin, end and stop.
        std::ofstream c(conf / "speechd.conf");
        c << "AddModule \"espeak-ng\" \"sd_espeak-ng\" \"espeak-ng.conf\"\n"
             "DefaultModule espeak-ng\n"
             "AudioOutputMethod \"pulse\"\n"
             "DefaultLanguage \"en\"\n"
             "LogLevel 5\n"
             // A slow voice: every menu item is still being said when the next key comes,
             // however long a busy machine takes to deliver it.
             "DefaultRate -60\n"
             "SymbolsPreproc \"char\"\n"
             "SymbolsPreprocFile \"symbols.dic\"\n"
             "SymbolsPreprocFile \"orca.dic\"\n"
             "SymbolsPreprocFile \"orca-chars.dic\"\n";
        std::ofstream(conf / "modules" / "espeak-ng.conf").flush();
    }
    daemon_ = spawn({"nice", "-n", "-10", "speech-dispatcher", "-s", "-t", "0", "-C", conf.string(), "-m", kModules.string(), "-S",
                     (folder_ / "socket").string(), "-L", (folder_ / "logs").string()},
                    env, folder_ / "daemon.out");
    if (daemon_ < 0 || !wait_for(folder_ / "socket", daemon_)) {
        failure_ = "speech-dispatcher did not come up";
        daemon_ = -1;
    }
}

RealVoice::~RealVoice() {
    stop_group(daemon_);
    stop_group(pulse_);
}

std::map<std::string, std::string> RealVoice::game_environment() const {
    return {{"HARROWMERE_SPEECH_LOG", ""},
            {"SPEECHD_ADDRESS", "unix_socket:" + (folder_ / "socket").string()},
            {"SPEECHD_CMD", "/bin/false"}};
}

const RealVoice::Message* RealVoice::Log::find(const std::string& text, size_t from) const {
    for (size_t i = from; i < messages.size(); ++i)
        if (messages[i].text == text) return &messages[i];
    return nullptr;
}

bool RealVoice::Log::cut_off(const Message& m) const {
    if (m.dropped) return true;
    if (m.begun < 0) return false;
    const int64_t over = m.ended >= 0 ? m.ended : m.stopped >= 0 ? m.stopped : INT64_MAX;
    for (const int64_t c : cancels)
        if (c >= m.begun && c <= over) return true;
    return false;
}

RealVoice::Log RealVoice::log() const {
    // The daemon says one message at a time, in the order they came: a begin belongs to the
    // oldest message not yet begun, an end or a stop to the one begun last, and a cancel drops
    // every message not yet begun.
    Log out;
    size_t next_to_begin = 0;
    long current = -1;
    int64_t last = -1;
    std::ifstream in(folder_ / "logs" / "speech-dispatcher.log");
    for (std::string line; std::getline(in, line);) {
        int64_t t = line_time(line);
        if (t < 0) continue;
        // The daemon writes the second from a coarser clock than the microseconds: just after a
        // second begins it may still show the one before.
        if (t < last && t + 1'000'000 >= last) t += 1'000'000;
        last = t;
        if (const auto q = line.find("Queueing message |"); q != std::string::npos) {
            const auto start = q + 18;
            const auto end = line.rfind("| with priority");
            if (end == std::string::npos || end < start) continue;
            Message m;
            m.text = line.substr(start, end - start);
            m.queued = t;
            out.messages.push_back(m);
        } else if (line.find("Cancel received") != std::string::npos) {
            out.cancels.push_back(t);
            for (; next_to_begin < out.messages.size(); ++next_to_begin) out.messages[next_to_begin].dropped = true;
        } else if (line.find("got begin") != std::string::npos) {
            if (next_to_begin < out.messages.size()) {
                current = long(next_to_begin++);
                out.messages[size_t(current)].begun = t;
            }
        } else if (line.find("got end") != std::string::npos) {
            if (current >= 0) out.messages[size_t(current)].ended = t;
            current = -1;
        } else if (line.find("got stopped") != std::string::npos) {
            if (current >= 0) out.messages[size_t(current)].stopped = t;
            current = -1;
        }
    }
    return out;
}

bool RealVoice::wait(const std::function<bool(const Log&)>& done, std::chrono::milliseconds timeout) const {
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (done(log())) return true;
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::string RealVoice::report() const {
    std::ostringstream r;
    std::ifstream in(folder_ / "logs" / "speech-dispatcher.log");
    for (std::string line; std::getline(in, line);) {
        if (line.find("Queueing message") != std::string::npos || line.find("Cancel received") != std::string::npos ||
            line.find("got begin") != std::string::npos || line.find("got end") != std::string::npos ||
            line.find("got stopped") != std::string::npos)
            r << line << "\n";
    }
    return r.str();
}

}  // namespace test_support
