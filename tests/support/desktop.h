// End-to-end runs of the real program as a player meets it: a virtual X server (Xvfb), the
// built `harrowmere` in it with its own program folder and settings folder, real key presses
// from xdotool, and the spoken texts read back from the speech log.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

#include "support/temp_dir.h"
#include "support/wait.h"

namespace test_support {

// True when Xvfb and xdotool are on this machine.
bool desktop_tools_available();

// A virtual X server on a free display, stopped when the object goes.
class VirtualDisplay {
public:
    VirtualDisplay();
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;
    // ":N"; empty when the server could not start (failure() says why).
    const std::string& name() const { return name_; }
    const std::string& failure() const { return failure_; }

private:
    pid_t pid_ = -1;
    std::string name_;
    std::string failure_;
};

// The program folder of one run: harrowmere.conf, a sound package made by the project's own
// tool, and a languages folder.
struct ProgramFolder {
    std::filesystem::path root;
    std::string packet_key = "0123456789abcdef";
    std::string sound_key = "fedcba9876543210";
    std::string settings_key = "a1b2c3d4e5f6a7b8";

    // Makes the folder under root with the given settings (server_port etc.) and sounds
    // ("sounds/menuclick.ogg" ...: each a short tone, all listed in the sound list; a name with
    // its own make_sound_package description, "sounds/a.ogg=tone:40:220", is made as described).
    void make(uint16_t server_port, const std::vector<std::string>& sounds,
              const std::map<std::string, std::string>& extra_settings = {});
    void add_language(const std::string& name, const std::string& text);
};

// The sounds a package for a full run holds: every interface and world sound the screens play
// that a scenario may wait on; sounds not in it simply stay silent.
const std::vector<std::string>& default_sounds();

// Runs a program to its end (at most timeout) with the current environment and some variables
// changed; its exit status (-1 when it did not start or end in time) and what it printed.
int run_command(const std::vector<std::string>& args, const std::map<std::string, std::string>& env_changes,
                std::string* output, std::chrono::milliseconds timeout);

// A program running in the background in a process group of its own (a server), with the
// current environment and some variables changed; ended with its group when the object goes.
class BackgroundProgram {
public:
    BackgroundProgram(const std::vector<std::string>& args, const std::map<std::string, std::string>& env_changes);
    ~BackgroundProgram();
    BackgroundProgram(const BackgroundProgram&) = delete;
    BackgroundProgram& operator=(const BackgroundProgram&) = delete;
    bool started() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
};

// The real program, started under a display with a private home, settings and cache folder.
// command, when given, starts it instead (a script that starts the game). extra_env adds or
// replaces variables of its environment (HARROWMERE_SPEECH_LOG set to "" makes it speak through
// speech-dispatcher, which SPEECHD_ADDRESS names).
class GameProcess {
public:
    GameProcess(const VirtualDisplay& display, const ProgramFolder& folder, const std::filesystem::path& home,
                const std::vector<std::string>& command = {},
                const std::map<std::string, std::string>& extra_env = {});
    ~GameProcess();
    GameProcess(const GameProcess&) = delete;
    GameProcess& operator=(const GameProcess&) = delete;

    bool running();
    // The program's process id while it runs (-1 otherwise).
    pid_t pid() const { return pid_; }
    // Waits for the program to end; its exit status, or -1 when it did not end in time.
    int wait_exit(std::chrono::milliseconds timeout);
    void kill();
    // Sends the program a signal (SIGTERM, SIGINT, SIGHUP); false when it is not running.
    bool signal(int number);
    // Ends the program at once and gives the processor time all its threads used, in
    // microseconds (as the kernel counts it for the ended process); -1 when it was not running.
    int64_t kill_and_cpu_us();

    // The texts this run has spoken so far, one a line.
    std::vector<std::string> spoken() const;
    // Waits until a spoken line from the cursor on equals text (or contains it, when partial);
    // moves the cursor past it. False at the time-out.
    bool wait_spoken(const std::string& text, std::chrono::milliseconds timeout = generous_wait,
                     bool partial = false);
    // Moves the cursor past everything spoken so far.
    void skip_spoken();
    // The sound trace of this run (HARROWMERE_SOUND_LOG): each sound file opened, one a line, or
    // "file not found: " and its name.
    std::vector<std::string> sounds() const;
    // Waits until the trace holds a line that contains text; false at the time-out.
    bool wait_sound(const std::string& text, std::chrono::milliseconds timeout = generous_wait);
    // What the program wrote on stderr.
    std::string errors() const;
    // The lines of stderr that report a fault a sanitizer found (AddressSanitizer,
    // LeakSanitizer, UndefinedBehaviorSanitizer); empty when there is none.
    std::string sanitizer_report() const;

    // The program's window (waits for it); 0 when none appeared in time.
    std::string window(std::chrono::milliseconds timeout = generous_wait);
    // Real key events through the X server (xdotool key names: "Down", "Return", "ctrl+f").
    bool key(const std::string& keys);
    bool key_down(const std::string& key);
    bool key_up(const std::string& key);
    // Types text as key presses.
    bool type(const std::string& text);

    // The last spoken lines and stderr, for a failure message.
    std::string report(size_t last_lines = 25) const;

private:
    bool xdotool(const std::vector<std::string>& args);

    std::string display_;
    std::filesystem::path speech_log_;
    std::filesystem::path sound_log_;
    size_t sound_start_line_ = 0;
    std::filesystem::path stderr_log_;
    pid_t pid_ = -1;
    int status_ = -1;
    size_t start_line_ = 0;  // lines of the log from earlier runs
    size_t cursor_ = 0;
    std::string window_;
};

}  // namespace test_support
