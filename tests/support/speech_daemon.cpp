#include "support/speech_daemon.h"

#include "support/child_processes.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>


namespace fs = std::filesystem;

namespace test_support {
namespace {

const fs::path kModules = "/usr/lib/speech-dispatcher-modules";

}  // namespace

bool speech_daemon_available() {
    return on_path("speech-dispatcher") && ::access((kModules / "sd_generic").c_str(), X_OK) == 0;
}

SpeechDaemon::SpeechDaemon(const fs::path& folder, double seconds_per_text, int log_level) : folder_(folder) {
    fs::create_directories(folder_ / "conf" / "modules");
    fs::create_directories(folder_ / "home");
    {
        std::ofstream conf(folder_ / "conf" / "speechd.conf");
        conf << "AddModule \"voice\" \"sd_generic\" \"voice.conf\"\n"
                "DefaultModule voice\n"
                "AudioOutputMethod \"libao\"\n"
                "LogLevel "
             << log_level << "\n";
    }
    {
        // The voice writes each text on a line of said.txt, then takes its time.
        std::ofstream voice(folder_ / "conf" / "modules" / "voice.conf");
        voice << "GenericExecuteSynth \"printf '%s\\\\n' \\'$DATA\\' >> " << (folder_ / "said.txt").string()
              << "; sleep " << seconds_per_text << "\"\n"
              << "AddVoice \"en\" \"MALE1\" \"plain\"\n";
    }
    {
        // No sound device is needed: the generic voice plays nothing itself.
        std::ofstream ao(folder_ / "home" / ".libao");
        ao << "default_driver=null\n";
    }
    std::ofstream(folder_ / "said.txt").flush();

    std::vector<std::string> args = {"speech-dispatcher", "-s", "-t", "0",
                                     "-C", (folder_ / "conf").string(),
                                     "-m", kModules.string(),
                                     "-S", (folder_ / "socket").string(),
                                     "-L", folder_.string()};
    pid_ = spawn(args, {{"HOME", (folder_ / "home").string()}}, folder_ / "daemon.out");
    if (pid_ <= 0) {
        pid_ = -1;
        failure_ = "speech-dispatcher could not start";
        return;
    }
    // Ready once its socket is there.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!fs::exists(folder_ / "socket")) {
        int st = 0;
        if (::waitpid(pid_, &st, WNOHANG) == pid_ || std::chrono::steady_clock::now() > end) {
            pid_ = -1;
            std::ifstream log(folder_ / "daemon.out");
            std::stringstream text;
            text << log.rdbuf();
            failure_ = "speech-dispatcher did not come up: " + text.str();
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

SpeechDaemon::~SpeechDaemon() { stop_group(pid_); }

std::string SpeechDaemon::address() const { return "unix_socket:" + (folder_ / "socket").string(); }

std::string SpeechDaemon::log() const {
    std::ifstream in(folder_ / "speech-dispatcher.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> SpeechDaemon::said() const {
    std::ifstream in(folder_ / "said.txt");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

bool SpeechDaemon::wait_said(const std::string& text, std::chrono::milliseconds timeout, bool partial) const {
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        for (const auto& line : said())
            if (partial ? line.find(text) != std::string::npos : line == text) return true;
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace test_support
