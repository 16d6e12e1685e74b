/*
 * Drives the game from outside. A VirtualDisplay supplies the X server, a ProgramFolder the
 * settings and sounds, and a GameProcess starts the program with both and then follows it through
 * log files, which it reads again at every poll. Short-lived tools such as xdotool go through
 * run_program, which waits for them and collects their output; long-lived programs are started
 * with spawn and ended with stop_group. The display must outlive the games started on it, and
 * ProgramFolder::make has to run before a game uses the folder.
 */
#include "support/desktop.h"

#include "support/child_processes.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace fs = std::filesystem;

namespace test_support {
namespace {

using clock_type = std::chrono::steady_clock;

// The build folder: as CTest names it, else the folder of the running test program, which the
// build puts beside the game and its tools.
std::string binary_dir() {
    if (const char* dir = std::getenv("HARROWMERE_BINARY_DIR")) return dir;
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    // An empty result turns binary_dir() / "harrowmere" into a bare name, which posix_spawnp then
    // looks up on PATH.
    return ec ? "" : self.parent_path().string();
}

// The current environment with some variables replaced.
std::vector<std::string> environment_with(const std::map<std::string, std::string>& changes) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        // An entry without '=' makes find return npos, so the whole entry counts as its key.
        const std::string key = entry.substr(0, entry.find('='));
        if (!changes.count(key)) env.push_back(entry);
    }
    for (const auto& [k, v] : changes) env.push_back(k + "=" + v);
    return env;
}

// Builds the null-terminated array that exec-style calls take. The pointers lead into strings,
// which must outlive the result and stay unchanged while it is in use.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> p;
    for (auto& s : strings) p.push_back(s.data());
    p.push_back(nullptr);
    return p;
}

// Starts a program with an argument vector; stdout and stderr to out_fd when given (else
// /dev/null), extra_fd kept open in the child. -1 when it cannot start.
pid_t spawn(std::vector<std::string> args, std::vector<std::string> env, int out_fd = -1, int keep_fd = -1) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (out_fd >= 0) {
        // Both streams become copies of one descriptor, so their output arrives in the order it
        // was written. The copies stay open across exec even when out_fd itself is close-on-exec.
        posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
        posix_spawn_file_actions_adddup2(&actions, out_fd, 2);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    (void)keep_fd;  // inherited as it is not close-on-exec
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Its own process group, so a stop ends everything it started; and the signals that end a
    // session as a desktop leaves them, even when the tests run as a background job (whose shell
    // ignores SIGINT).
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF);
    // Group 0 means a new group whose id is the child's pid, which the kill(-pid, ...) calls here
    // and in stop_group depend on.
    posix_spawnattr_setpgroup(&attr, 0);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&defaults, number);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    auto argv = pointers(args);
    // args and env are taken by value, so these pointers stay valid until the spawn call has
    // returned.
    auto envp = pointers(env);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    return rc == 0 ? pid : -1;
}

// Runs a program to its end (at most timeout); its exit status (-1 when it did not end or
// start) and what it printed.
int run_program(const std::vector<std::string>& args, const std::vector<std::string>& env, std::string* out,
                std::chrono::milliseconds timeout = generous_wait) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
    // The child's end must survive exec: dup2 in the spawn actions clears close-on-exec.
    const pid_t pid = spawn(args, env, fds[1]);
    ::close(fds[1]);
    if (pid < 0) {
        ::close(fds[0]);
        return -1;
    }
    ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
    std::string text;
    const auto end = clock_type::now() + timeout;
    int status = -1;
    // Each round empties the pipe before it looks for the exit. Waiting for the exit first could
    // hang: a child that fills the pipe blocks in write and never ends. The read end is
    // non-blocking, so an empty pipe ends the inner loop instead of stalling the time-out.
    for (;;) {
        char buf[4096];
        ssize_t n;
        while ((n = ::read(fds[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
        int st = 0;
        const pid_t r = ::waitpid(pid, &st, WNOHANG);
        if (r == pid) {
            while ((n = ::read(fds[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
            // A death by signal is given as a shell gives it: SIGTERM (15) becomes 143. That keeps
            // it apart from -1, which stands for no start or a time-out.
            status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            break;
        }
        // On a time-out the whole group is killed and the child reaped. status stays -1, but the
        // text read so far still reaches the caller.
        if (clock_type::now() > end) {
            ::kill(-pid, SIGKILL);
            ::waitpid(pid, &st, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::close(fds[0]);
    if (out) *out = text;
    return status;
}

// A file that does not exist reads as an empty string, so the logs can be polled before the game
// has created them.
std::string read_file(const fs::path& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

}  // namespace

bool desktop_tools_available() { return on_path("Xvfb") && on_path("xdotool"); }

// Starts Xvfb and waits for it to report its display. With -displayfd the server picks a free
// number itself, so test programs running side by side do not compete for a fixed one. A failure
// does not throw: it leaves name_ empty, sets failure_ and leaves no server running.
VirtualDisplay::VirtualDisplay() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        failure_ = "no pipe";
        return;
    }
    // Xvfb writes the display number it took on the descriptor it is given.
    const int child_fd = ::fcntl(fds[1], F_DUPFD, 10);  // a copy without close-on-exec
    pid_ = spawn({"Xvfb", "-displayfd", std::to_string(child_fd), "-screen", "0", "640x480x24", "-nolisten",
                  "tcp", "-noreset"},
                 environment_with({}), -1, child_fd);
    ::close(child_fd);
    ::close(fds[1]);
    if (pid_ < 0) {
        ::close(fds[0]);
        failure_ = "Xvfb could not start";
        return;
    }
    ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
    std::string number;
    const auto end = clock_type::now() + generous_wait;
    // The number may arrive in pieces, so reading goes on until its newline: "9" followed by "9\n"
    // must give 99, not 9.
    while (clock_type::now() < end && number.find('\n') == std::string::npos) {
        char buf[32];
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n > 0) {
            number.append(buf, static_cast<size_t>(n));
            continue;
        }
        // Zero bytes means end of file: the parent's write ends are closed, so the server's is
        // gone too and no number can follow. An empty pipe gives -1 instead and leads to the short
        // sleep.
        if (n == 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::close(fds[0]);
    const auto nl = number.find('\n');
    // A newline at position 0 is an empty number and counts as a failure as well.
    if (nl == std::string::npos || nl == 0) {
        failure_ = "Xvfb gave no display number";
        stop_group(pid_);
        pid_ = -1;
        return;
    }
    // "99\n" becomes ":99", the form DISPLAY takes.
    name_ = ":" + number.substr(0, nl);
}

// After a failed start pid_ is -1, which stop_group ignores.
VirtualDisplay::~VirtualDisplay() { stop_group(pid_); }

void ProgramFolder::make(uint16_t server_port, const std::vector<std::string>& sounds,
                         const std::map<std::string, std::string>& extra_settings) {
    fs::create_directories(root / "sounds");
    fs::create_directories(root / "languages");
    {
        std::ofstream conf(root / "harrowmere.conf");
        std::map<std::string, std::string> settings = {
            {"server_address", "127.0.0.1"},
            {"server_port", std::to_string(server_port)},
            {"packet_key", packet_key},
            {"sound_key", sound_key},
            {"settings_key", settings_key},
        };
        // Merged before anything is written, so an extra setting replaces a default of the same
        // name instead of adding a second line for it.
        for (const auto& [k, v] : extra_settings) settings[k] = v;
        for (const auto& [k, v] : settings) conf << k << " = " << v << "\n";
    }
    std::vector<std::string> args = {(fs::path(binary_dir()) / "make_sound_package").string(), "--out",
                                     root.string(), "--key", sound_key};
    // Plain names get tones 25 Hz apart, from 300 up to 1200 and then from 300 again: 37 pitches
    // before one repeats. Names with their own description do not use up a pitch.
    int hz = 300;
    for (const auto& name : sounds) {
        if (name.find('=') != std::string::npos) {
            args.push_back(name);  // described in full by the caller
            continue;
        }
        args.push_back(name + "=tone:0.05:" + std::to_string(hz));
        hz = hz >= 1200 ? 300 : hz + 25;
    }
    std::string out;
    const int status = run_program(args, environment_with({}), &out);
    // Any status but 0 throws, including the -1 of a tool that could not start or ran out of time,
    // so a test does not go on with an incomplete sound package.
    if (status != 0) throw std::runtime_error("make_sound_package failed: " + out);
}

// Needs the languages folder that make creates, so make comes first.
void ProgramFolder::add_language(const std::string& name, const std::string& text) {
    std::ofstream f(root / "languages" / (name + ".txt"), std::ios::binary);
    f << text;
}

// The list is built at the first call and lives to the end of the program, so callers may keep the
// reference.
const std::vector<std::string>& default_sounds() {
    static const std::vector<std::string> names = {
        "sounds/menuclick.ogg", "sounds/menuedge.ogg",  "sounds/menuenter.ogg", "sounds/menuopen.ogg",
        "sounds/menuclose.ogg", "sounds/confirm.ogg",   "sounds/confirmclick.ogg", "sounds/confirmedge.ogg",
        "sounds/confirmenter.ogg", "sounds/confirmclose.ogg",
        // Music tracks: an intro and its loop each.
        "sounds/menumusicintro.ogg", "sounds/menumusic.ogg", "sounds/lobbymusicintro.ogg", "sounds/lobbymusic.ogg",
    };
    return names;
}

int run_command(const std::vector<std::string>& args, const std::map<std::string, std::string>& env_changes,
                std::string* output, std::chrono::milliseconds timeout) {
    return run_program(args, environment_with(env_changes), output, timeout);
}

// No descriptor is passed to spawn, so the program's output goes to /dev/null.
BackgroundProgram::BackgroundProgram(const std::vector<std::string>& args,
                                     const std::map<std::string, std::string>& env_changes)
    : pid_(spawn(args, environment_with(env_changes))) {}

BackgroundProgram::~BackgroundProgram() { stop_group(pid_); }

GameProcess::GameProcess(const VirtualDisplay& display, const ProgramFolder& folder, const fs::path& home,
                         const std::vector<std::string>& command, const std::map<std::string, std::string>& extra_env)
    : display_(display.name()),
      speech_log_(home / "speech.log"),
      sound_log_(home / "sounds.log"),
      stderr_log_(home / "stderr.log") {
    // The game's home, config, cache and temporary folders all lie under home, so a run does not
    // touch the settings of the user who runs the tests, and a second run with the same home finds
    // what the first one left.
    fs::create_directories(home / "config");
    fs::create_directories(home / "cache");
    fs::create_directories(home / "tmp");
    // Truncated at each start, so errors() holds this run alone; the speech and sound logs instead
    // skip earlier lines by count.
    const int err = ::open(stderr_log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // A sanitizer build of the game checks our own code: what the system's libraries keep or
    // do among themselves is left out, as scripts/test leaves it out of the tests. The desktop's
    // libraries, which the game's window, sound and speech reach, also keep a few allocations
    // to the end of the process.
    const fs::path sanitizers = fs::path(HARROWMERE_SOURCE_DIR) / "tests" / "sanitizers";
    const fs::path suppressions = home / "lsan.supp";
    {
        std::ifstream shared(sanitizers / "lsan.supp");
        std::ofstream supp(suppressions);
        if (shared) supp << shared.rdbuf();
        // The leading newline keeps the first entry on a line of its own even if the shared list
        // does not end with one.
        supp << "\nleak:libdbus-1.so\nleak:libSDL2\nleak:libX11.so\nleak:libxcb.so\nleak:libspeechd.so\n"
                "leak:libpulse\nleak:libasound.so\nleak:libfontconfig.so\n";
    }
    const std::string lsan = "suppressions=" + suppressions.string() + ":print_suppressions=0";
    std::map<std::string, std::string> changes = {
        {"DISPLAY", display_},
        {"HARROWMERE_HOME", folder.root.string()},
        {"HARROWMERE_SPEECH_LOG", speech_log_.string()},
        {"HARROWMERE_SOUND_LOG", sound_log_.string()},
        {"HOME", home.string()},
        {"XDG_CONFIG_HOME", (home / "config").string()},
        {"XDG_CACHE_HOME", (home / "cache").string()},
        {"TMPDIR", (home / "tmp").string()},
        {"SDL_AUDIODRIVER", "dummy"},
        {"LANG", "C.UTF-8"},
        {"LSAN_OPTIONS", lsan},
    };
    // A ThreadSanitizer build reports at its end, which makes its exit status 66.
    if (!std::getenv("TSAN_OPTIONS"))
        changes["TSAN_OPTIONS"] = "suppressions=" + (sanitizers / "tsan.supp").string();
    // Applied last, so the caller's values win over those above. speech_log_ and sound_log_ keep
    // their paths under home even when the matching variables are changed here.
    for (const auto& [k, v] : extra_env) changes[k] = v;
    auto env = environment_with(changes);
    // A second run in the same home appends to the same logs: this run's lines start here.
    start_line_ = spoken().size();
    // sounds() leaves out the first sound_start_line_ lines, so the count must be 0 while the
    // whole log is measured. Both counts are taken before the spawn; later, this run's first lines
    // could be mistaken for old ones.
    sound_start_line_ = 0;
    sound_start_line_ = sounds().size();
    pid_ = spawn(command.empty() ? std::vector<std::string>{(fs::path(binary_dir()) / "harrowmere").string()}
                                 : command,
                 env, err);
    // The child has its own copies by now; the parent has no further use for this one.
    if (err >= 0) ::close(err);
}

GameProcess::~GameProcess() { kill(); }

// Checks for the exit without blocking, and reaps the process when it finds one. A process can be
// reaped just once, so its status is stored at that moment for wait_exit, and pid_ becomes -1 so
// that a number the system may give to another process is not signalled.
bool GameProcess::running() {
    if (pid_ <= 0) return false;
    int st = 0;
    if (::waitpid(pid_, &st, WNOHANG) == pid_) {
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        pid_ = -1;
        return false;
    }
    return true;
}

// Returns at once when the exit has been seen before. A program ended by a signal gives 128 plus
// its number, such as 143 for SIGTERM. After kill() or kill_and_cpu_us() there is no new status,
// as these reap the process without storing one.
int GameProcess::wait_exit(std::chrono::milliseconds timeout) {
    const auto end = clock_type::now() + timeout;
    while (running()) {
        if (clock_type::now() > end) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return status_;
}

void GameProcess::kill() {
    if (pid_ > 0) {
        stop_group(pid_);
        pid_ = -1;
    }
}

// running() comes first because it reaps a program that has ended and clears pid_. The signal goes
// to the program alone, not to its group, unlike the one kill() sends.
bool GameProcess::signal(int number) { return running() && ::kill(pid_, number) == 0; }
int64_t GameProcess::kill_and_cpu_us() {
    if (pid_ <= 0) return -1;
    ::kill(-pid_, SIGKILL);
    int st = 0;
    struct rusage usage {};
    // wait4 both reaps the process and gives its resource usage. A waitpid before it, as in
    // running(), would take the exit and lose the usage, which is why pid_ alone is checked above.
    const pid_t r = ::wait4(pid_, &st, 0, &usage);
    pid_ = -1;
    if (r <= 0) return -1;
    // 1 s and 250000 µs become 1250000; user and system time are added together.
    auto us = [](const timeval& t) { return int64_t(t.tv_sec) * 1000000 + t.tv_usec; };
    return us(usage.ru_utime) + us(usage.ru_stime);
}

// Reads the whole log again at each call and drops the lines of earlier runs, so index 0 is this
// run's first line. cursor_ counts in these indexes, not in lines of the file.
std::vector<std::string> GameProcess::spoken() const {
    std::vector<std::string> lines;
    std::stringstream text(read_file(speech_log_));
    std::string line;
    size_t n = 0;
    while (std::getline(text, line))
        if (n++ >= start_line_) lines.push_back(line);
    return lines;
}

bool GameProcess::wait_spoken(const std::string& text, std::chrono::milliseconds timeout, bool partial) {
    const auto end = clock_type::now() + timeout;
    for (;;) {
        const auto lines = spoken();
        for (size_t i = cursor_; i < lines.size(); ++i) {
            if (partial ? lines[i].find(text) != std::string::npos : lines[i] == text) {
                cursor_ = i + 1;
                return true;
            }
        }
        if (clock_type::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void GameProcess::skip_spoken() { cursor_ = spoken().size(); }

std::vector<std::string> GameProcess::sounds() const {
    std::vector<std::string> lines;
    std::stringstream text(read_file(sound_log_));
    std::string line;
    size_t n = 0;
    while (std::getline(text, line))
        if (n++ >= sound_start_line_) lines.push_back(line);
    return lines;
}

// There is no cursor here: a matching line from any earlier moment of this run satisfies the wait
// at once.
bool GameProcess::wait_sound(const std::string& text, std::chrono::milliseconds timeout) {
    const auto end = clock_type::now() + timeout;
    for (;;) {
        for (const auto& line : sounds())
            if (line.find(text) != std::string::npos) return true;
        if (clock_type::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::string GameProcess::errors() const { return read_file(stderr_log_); }

std::string GameProcess::sanitizer_report() const {
    std::stringstream text(errors());
    std::string line, report;
    bool in_report = false;
    while (std::getline(text, line)) {
        // A report opens with one of these lines and runs to its summary line.
        if (line.find("ERROR: AddressSanitizer") != std::string::npos ||
            line.find("ERROR: LeakSanitizer") != std::string::npos ||
            line.find(": runtime error: ") != std::string::npos)
            in_report = true;
        // Added before the check for the end, so the summary line is part of the report. rfind
        // with position 0 matches only at the start of a line.
        if (in_report) report += line + "\n";
        if (line.rfind("SUMMARY: ", 0) == 0) in_report = false;
    }
    return report;
}

// True when xdotool exits with 0; a failed start, a time-out and an error of its own all give
// false.
bool GameProcess::xdotool(const std::vector<std::string>& args) {
    std::vector<std::string> full = {"xdotool"};
    full.insert(full.end(), args.begin(), args.end());
    return run_program(full, environment_with({{"DISPLAY", display_}}), nullptr) == 0;
}

std::string GameProcess::window(std::chrono::milliseconds timeout) {
    // Once found, the id is kept for the life of the object, so later key presses neither search
    // nor set the focus again.
    if (!window_.empty()) return window_;
    const auto end = clock_type::now() + timeout;
    while (clock_type::now() < end) {
        std::string out;
        run_program({"xdotool", "search", "--name", "Harrowmere"}, environment_with({{"DISPLAY", display_}}), &out);
        std::stringstream ids(out);
        std::string id;
        // The search prints one id a line and the first is taken. No output means the window is
        // not there yet, and the search is repeated after 50 ms.
        if (std::getline(ids, id) && !id.empty()) {
            window_ = id;
            // No window manager runs: give the window the keyboard focus directly.
            xdotool({"windowfocus", "--sync", window_});
            return window_;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return "";
}

// The key goes to whichever window has the focus, so window() must have found the game's window
// and focused it first. The same holds for key_down, key_up and type.
bool GameProcess::key(const std::string& keys) {
    if (window().empty()) return false;
    return xdotool({"key", "--clearmodifiers", "--delay", "40", keys});
}

// The key stays down on the X server until key_up is called for it.
bool GameProcess::key_down(const std::string& key) {
    if (window().empty()) return false;
    return xdotool({"keydown", key});
}

bool GameProcess::key_up(const std::string& key) {
    if (window().empty()) return false;
    return xdotool({"keyup", key});
}

bool GameProcess::type(const std::string& text) {
    if (window().empty()) return false;
    return xdotool({"type", "--delay", "40", text});
}

std::string GameProcess::report(size_t last_lines) const {
    std::ostringstream r;
    const auto lines = spoken();
    r << "last spoken lines (cursor at " << cursor_ << " of " << lines.size() << "):\n";
    // The sizes are unsigned, so they are compared before subtracting: 30 lines with last_lines 25
    // start at index 5, while 10 lines start at 0.
    for (size_t i = lines.size() > last_lines ? lines.size() - last_lines : 0; i < lines.size(); ++i) {
        // ">" marks the lines at or after the cursor, those wait_spoken can still match.
        r << "  " << (i < cursor_ ? " " : ">") << " " << lines[i] << "\n";
    }
    r << "program stderr:\n" << errors();
    return r.str();
}

}  // namespace test_support
