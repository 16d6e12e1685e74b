/*
 * Runs a real speech-dispatcher out of a test's own folder, and separately a small socket server
 * that knows just enough of the same line protocol to refuse texts. The first writes its settings,
 * spawns the daemon and then follows it through files: the socket that appears, said.txt and the
 * daemon's log. The second does its work on one thread around poll, with a pipe to end it and a
 * mutex over the lines that the test's thread reads too. Either one tells through failure() that
 * it did not come up, so callers look there before they use address().
 */
#include "support/speech_daemon.h"

#include "support/child_processes.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>


namespace fs = std::filesystem;

namespace test_support {
namespace {

const fs::path kModules = "/usr/lib/speech-dispatcher-modules";

}  // namespace

bool speech_daemon_available() {
    // The settings written below name sd_generic as the one module, so the main program alone is
    // not enough.
    return on_path("speech-dispatcher") && ::access((kModules / "sd_generic").c_str(), X_OK) == 0;
}

SpeechDaemon::SpeechDaemon(const fs::path& folder, double seconds_per_text, int log_level) : folder_(folder) {
    fs::create_directories(folder_ / "conf" / "modules");
    fs::create_directories(folder_ / "home");
    {
        // The inner blocks close each stream, and so flush it, before start() launches the program
        // that reads these files.
        std::ofstream conf(folder_ / "conf" / "speechd.conf");
        conf << "AddModule \"voice\" \"sd_generic\" \"voice.conf\"\n"
                "DefaultModule voice\n"
                "AudioOutputMethod \"libao\"\n"
                "LogLevel "
             << log_level << "\n";
    }
    {
        // The voice writes each text on a line of said.txt (in UTF-8, as it came), then takes
        // its time.
        std::ofstream voice(folder_ / "conf" / "modules" / "voice.conf");
        // After C++ unescaping, the file holds printf '%s\\n' \'$DATA\' >> the path of said.txt,
        // then for example "; sleep 0.5". The text is written before the sleep, so wait_said()
        // sees it when the voice begins it, not when it is done.
        voice << "GenericExecuteSynth \"printf '%s\\\\n' \\'$DATA\\' >> " << (folder_ / "said.txt").string()
              << "; sleep " << seconds_per_text << "\"\n"
              << "GenericLanguage \"en\" \"en\" \"utf-8\"\n"
              << "AddVoice \"en\" \"MALE1\" \"plain\"\n";
    }
    {
        // No sound device is needed: the generic voice plays nothing itself.
        std::ofstream ao(folder_ / "home" / ".libao");
        ao << "default_driver=null\n";
    }
    // Empties what an earlier daemon may have left in the same folder. restart() does not come
    // through here, so texts said before a restart stay in said().
    std::ofstream(folder_ / "said.txt").flush();
    start();
}

void SpeechDaemon::start() {
    // With -s the daemon stays in the foreground, so pid_ remains its own process and waitpid
    // below can notice its end. With -t 0 it does not shut itself down for want of clients.
    std::vector<std::string> args = {"speech-dispatcher", "-s", "-t", "0",
                                     "-C", (folder_ / "conf").string(),
                                     "-m", kModules.string(),
                                     "-S", (folder_ / "socket").string(),
                                     "-L", folder_.string()};
    // HOME leads libao to the .libao file written by the constructor instead of the user's own.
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
        // With WNOHANG, waitpid gives 0 while the daemon runs and its pid once it has exited, so
        // an early death is noticed within about 10 ms instead of after the full minute.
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

bool SpeechDaemon::restart() {
    stop_group(pid_);
    pid_ = -1;
    std::error_code ec;
    // A socket file left behind would satisfy the exists() check in start() at once, before the
    // new daemon listens. The error code lets the file be absent already.
    fs::remove(folder_ / "socket", ec);
    // start() writes failure_ only when it fails, so an old message has to go first.
    failure_.clear();
    start();
    return failure_.empty();
}

std::string SpeechDaemon::address() const { return "unix_socket:" + (folder_ / "socket").string(); }

// The file lies in the folder passed with -L. If it is not there yet, the result is an empty
// string.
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

// Reads the whole file anew on each pass and looks before checking the clock, so a zero time-out
// still gets one look. Texts from before the call count too: waiting for a repeated text succeeds
// on its first occurrence.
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

namespace test_support {

RefusingSpeechDaemon::RefusingSpeechDaemon(const fs::path& socket) : socket_(socket) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The terminating zero needs a place as well: with the 108 bytes Linux gives sun_path, a path
    // of 107 bytes fits and one of 108 is refused.
    if (socket_.string().size() >= sizeof(address.sun_path)) {
        failure_ = "the socket's path is too long";
        return;
    }
    std::strcpy(address.sun_path, socket_.c_str());
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The socket listens before the thread starts, so a client may connect as soon as the
    // constructor returns and waits in the backlog until serve() accepts it.
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 8) != 0 || ::pipe2(stop_, O_CLOEXEC) != 0) {
        failure_ = std::string("cannot listen on ") + socket_.string() + ": " + std::strerror(errno);
        return;
    }
    thread_ = std::thread([this] { serve(); });
}

RefusingSpeechDaemon::~RefusingSpeechDaemon() {
    // No thread exists when the constructor failed. Otherwise one byte in the pipe wakes the poll
    // in serve(), which has no time-out of its own.
    if (thread_.joinable()) {
        const char stop = 1;
        (void)!::write(stop_[1], &stop, 1);
        thread_.join();
    }
    // Closed only after the join, since serve() polls these descriptors to its end; -1 marks one
    // that was never opened.
    for (const int fd : {listener_, stop_[0], stop_[1]})
        if (fd >= 0) ::close(fd);
    std::error_code ec;
    fs::remove(socket_, ec);
}

std::string RefusingSpeechDaemon::address() const { return "unix_socket:" + socket_.string(); }

std::vector<std::string> RefusingSpeechDaemon::received() const {
    std::lock_guard g(lock_);
    return received_;
}

void RefusingSpeechDaemon::serve() {
    // One client at a time is all the game makes, but a refused text makes it connect anew.
    struct Client {
        int fd;
        std::string pending;
        bool in_data = false;  // between SPEAK and the line of a lone dot
    };
    std::vector<Client> clients;
    const auto answer = [](int fd, const std::string& reply) {
        (void)!::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
    };
    for (;;) {
        // Rebuilt each round so that fds[i] belongs to clients[i - 2]; the first two places are
        // the stop pipe and the listener.
        std::vector<pollfd> fds = {{stop_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
        for (const auto& c : clients) fds.push_back({c.fd, POLLIN, 0});
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[0].revents) break;
        if (fds[1].revents & POLLIN) {
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            // Appending keeps that pairing for the older clients. The new one has no entry in fds
            // yet and is first read in the next round.
            if (fd >= 0) clients.push_back({fd, {}});
        }
        for (size_t i = 2; i < fds.size(); ++i) {
            if (!fds[i].revents) continue;
            Client& c = clients[i - 2];
            char buffer[4096];
            const ssize_t got = ::recv(c.fd, buffer, sizeof buffer, 0);
            // Zero comes when the client hangs up and also after the shutdown that follows QUIT,
            // so both ways of parting are closed here.
            if (got <= 0) {
                ::close(c.fd);
                // Only marked for now: erasing inside the loop would shift the later clients away
                // from their fds entries.
                c.fd = -1;
                continue;
            }
            c.pending.append(buffer, size_t(got));
            // A read may end anywhere in a line or hold several. From "SET x\r\nSPE" one line is
            // handled, and "SPE" stays pending until the rest arrives.
            for (size_t end; (end = c.pending.find("\r\n")) != std::string::npos;) {
                const std::string line = c.pending.substr(0, end);
                c.pending.erase(0, end + 2);
                {
                    std::lock_guard g(lock_);
                    // Recorded before the answer goes out, so a test that has seen the reply also
                    // finds the line in received().
                    received_.push_back(line);
                }
                std::string word = line.substr(0, line.find(' '));
                for (char& ch : word) ch = char(std::toupper(static_cast<unsigned char>(ch)));
                // Inside a text, a line such as "QUIT" is content and gets no answer; the lone dot
                // ends the text and brings the refusal.
                if (c.in_data) {
                    if (line == ".") {
                        c.in_data = false;
                        answer(c.fd, "301 ERR NOT TAKEN\r\n");
                    }
                } else if (word == "SPEAK") {
                    // The daemon takes the text before it answers whether it queued it.
                    c.in_data = true;
                    answer(c.fd, "230 OK RECEIVING DATA\r\n");
                } else if (word == "CHAR" || word == "KEY" || word == "SOUND_ICON") {
                    answer(c.fd, "301 ERR NOT TAKEN\r\n");
                } else if (word == "GET") {
                    // A dash after the code says that more lines follow, a space marks the last
                    // one, so the client reads both lines as one reply.
                    answer(c.fd, "251-0\r\n251 OK GET RETURNED\r\n");
                } else if (word == "HISTORY") {
                    answer(c.fd, "245-1\r\n249 OK CLIENT ID SENT\r\n");
                } else if (word == "QUIT") {
                    // The daemon says goodbye and hangs up.
                    answer(c.fd, "231 HAPPY HACKING\r\n");
                    ::shutdown(c.fd, SHUT_RDWR);
                } else {
                    answer(c.fd, "200 OK\r\n");
                }
            }
        }
        clients.erase(std::remove_if(clients.begin(), clients.end(), [](const Client& c) { return c.fd < 0; }),
                      clients.end());
    }
    for (const auto& c : clients) ::close(c.fd);
}

}  // namespace test_support
