// harrowmere_update_helper: started by the game, with an argument vector, just before it ends
// to install a checked update (see platform/program_swap.h).
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "platform/program_swap.h"

int main(int argc, char** argv) {
    // Nothing of the game's stays open here (its sockets, audio and speech connections).
    ::close_range(3, ~0U, 0);
    ::signal(SIGHUP, SIG_IGN);
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string error;
    auto options = platform::program_swap::parse_arguments(args, error);
    if (!options) {
        std::fprintf(stderr, "harrowmere_update_helper: %s\n", error.c_str());
        return 64;
    }
    const std::string log_file = options->log_file;
    auto log = [&](const std::string& line) {
        char stamp[32];
        std::time_t now = std::time(nullptr);
        std::strftime(stamp, sizeof stamp, "%Y %m %d %H:%M:%S", std::localtime(&now));
        std::string text = std::string(stamp) + " update: " + line + "\n";
        std::fputs(text.c_str(), stderr);
        if (log_file.empty()) return;
        // Appended only to a regular file of one name: never through a link, never blocking.
        int fd = ::open(log_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
        if (fd < 0) return;
        struct stat st;
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
            ::close(fd);
            return;
        }
        ssize_t ignored = ::write(fd, text.data(), text.size());
        (void)ignored;
        ::close(fd);
    };
    switch (platform::program_swap::run(*options, log)) {
        case platform::program_swap::outcome::installed: return 0;
        case platform::program_swap::outcome::rolled_back: return 1;
        case platform::program_swap::outcome::skipped: return 2;
    }
    return 2;
}
