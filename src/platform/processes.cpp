// Child processes through posix_spawnp with an argument vector (never a shell), and the
// browser through xdg-open.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include "platform/platform.h"

extern char** environ;

namespace platform {
namespace {

class SpawnProcesses : public Processes {
public:
    ProcessResult run(const std::vector<std::string>& argv, bool wait) override {
        ProcessResult result;
        if (argv.empty() || argv[0].empty()) {
            result.error = "no program to run";
            return result;
        }
        std::vector<char*> args;
        for (const std::string& a : argv) {
            if (a.find('\0') != std::string::npos) {
                result.error = "cannot run " + argv[0] + ": an argument holds a NUL character";
                return result;
            }
            args.push_back(const_cast<char*>(a.c_str()));
        }
        args.push_back(nullptr);

        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        sigset_t none, all;
        sigemptyset(&none);
        sigfillset(&all);
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setsigdefault(&attr, &all);
        short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
        // A detached child gets its own session, so it outlives the game's terminal.
        if (!wait) flags |= POSIX_SPAWN_SETSID;
        posix_spawnattr_setflags(&attr, flags);

        pid_t pid = -1;
        int rc = posix_spawnp(&pid, args[0], nullptr, &attr, args.data(), environ);
        posix_spawnattr_destroy(&attr);
        if (rc != 0) {
            result.error = "cannot run " + argv[0] + ": " + std::strerror(rc);
            return result;
        }
        result.started = true;
        result.pid = pid;
        if (!wait) {
            // Reap it when it ends, so no zombie is left behind.
            std::thread([pid] {
                int status = 0;
                while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
                }
            }).detach();
            return result;
        }
        int status = 0;
        pid_t got;
        while ((got = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
        }
        if (got < 0) {
            result.error = std::string("cannot wait for ") + argv[0] + ": " + std::strerror(errno);
        } else if (WIFEXITED(status)) {
            result.exit_status = WEXITSTATUS(status);
        } else if (WIFSIGNALED(status)) {
            result.error = argv[0] + " was ended by signal " + std::to_string(WTERMSIG(status));
        }
        return result;
    }
};

class XdgBrowser : public Browser {
public:
    bool open_url(const std::string& url) override {
        if (!is_web_link(url)) {
            std::fprintf(stderr, "harrowmere: refusing to open a link that is not a plain web link\n");
            return false;
        }
        // The link starts with http(s)://, so xdg-open can never read it as an option
        // (xdg-open itself rejects a "--" separator).
        ProcessResult r = processes().run({"xdg-open", url}, false);
        if (!r.started) std::fprintf(stderr, "harrowmere: cannot open the browser: %s\n", r.error.c_str());
        return r.started;
    }
};

}  // namespace

bool is_web_link(const std::string& url) {
    auto starts = [&](const char* prefix) {
        size_t n = std::strlen(prefix);
        if (url.size() <= n) return false;
        for (size_t i = 0; i < n; ++i)
            if (std::tolower(static_cast<unsigned char>(url[i])) != prefix[i]) return false;
        return true;
    };
    if (!starts("http://") && !starts("https://")) return false;
    for (unsigned char c : url)
        if (c <= 0x20 || c == 0x7f) return false;
    return true;
}

std::unique_ptr<Processes> make_real_processes() { return std::make_unique<SpawnProcesses>(); }
std::unique_ptr<Browser> make_real_browser() { return std::make_unique<XdgBrowser>(); }

}  // namespace platform
