// The seams between the game and the operating system. Game code reaches the OS only through
// these interfaces; the real implementations live in src/platform/, test fakes in tests/support/.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform {

// Speech output: the screen reader (speech-dispatcher), or a log file for end-to-end runs.
class Speech {
public:
    virtual ~Speech() = default;
    // Texts without interrupt are said in the order given. interrupt: cancel what is being
    // said and drop what waits, then say text.
    virtual void speak(const std::string& text, bool interrupt) = 0;
    // A key went down, as a screen reader hears it: what is being said stops and what waits is
    // dropped, so that what the key makes the game say is heard at once. Never waits.
    virtual void cut() {}
};

// Cuts the speech in use (none made yet: nothing to cut). The event seam calls it for every
// key-down it hands out, before the game handles the key.
void cut_speech();

struct Event;
// Whether a key-down cuts speech: every key but a modifier pressed alone.
bool cuts_speech(const Event& e);

// For a screen that takes a pass's events whole before handling any of them: the seam cut the
// speech as it handed out each key-down, before the first was handled, so each later key-down of
// the batch cuts again what the keys before it made the game say, as a screen reader would.
class BatchCuts {
public:
    void before(const Event& e);

private:
    bool cut_once_ = false;
};

// One input event, in SDL2's terms (scancodes and key codes are SDL's values). A held key gives
// one key_down: the desktop's key repeats are dropped where events enter. Text input keeps
// them, so a letter held in a text field types on as it does anywhere on the desktop.
struct Event {
    enum class Type { key_down, key_up, text_input, quit };
    Type type = Type::quit;
    int scancode = 0;   // SDL_Scancode
    int keycode = 0;    // SDL_Keycode
    uint16_t mod = 0;   // SDL_Keymod: the modifier keys held when the key went down or up
    std::string text;   // UTF-8, for text_input
};

class Events {
public:
    virtual ~Events() = default;
    // Takes the next pending event; false when there is none. Throws platform::session_end
    // (platform/session_end.h) once the desktop session is ending.
    virtual bool poll(Event& event) = 0;
    // Held-key state, by SDL key code (as the game reads held keys).
    virtual bool key_held(int keycode) = 0;
    // Held-key state, by SDL scancode.
    virtual bool scancode_held(int scancode) = 0;
    // The modifier keys currently held (SDL_Keymod bits).
    virtual uint16_t modifiers() = 0;
    // Brings the held-key state up to what the window has received so far; the events stay
    // queued for poll. Until then the state is as of the last poll.
    virtual void update_keyboard() {}
    virtual void start_text_input() = 0;
    virtual void stop_text_input() = 0;
    // The window that takes the keyboard (never drawn into). False, with a message on stderr,
    // when no display can be opened.
    virtual bool open_window(const std::string& title, int width, int height) {
        (void)title; (void)width; (void)height;
        return true;
    }
    virtual void set_window_title(const std::string& title) { (void)title; }

    // The one place where the game sleeps for input. Waits until input may be waiting (an
    // event, data to read on the descriptor `also` when it is one, or a wake()) or timeout_ms
    // has passed (a negative timeout: no limit). True when it ended for input rather than for
    // the time. Without a way to wait for input, a wait lasts at most a millisecond.
    virtual bool wait(int64_t timeout_ms, int also = -1);
    // Ends a wait at once, or the next one when none is going on. Safe from any thread and from
    // a signal handler.
    virtual void wake() {}
    // Whether poll() has handed out an event since the last call.
    virtual bool took_input() { return false; }
};

class Clock {
public:
    virtual ~Clock() = default;
    // Monotonic milliseconds.
    virtual int64_t now_ms() = 0;
    // Monotonic microseconds, for callers that need differences finer than a millisecond.
    virtual int64_t now_us() { return now_ms() * 1000; }
    virtual void sleep_ms(int64_t ms) = 0;
};

// Ends the game's wait for input (Events::wait of the real events) going on, or its next one.
// Only a write(2), errno kept: a signal handler may call it.
void wake_input_wait();

// The system's monotonic clock in microseconds, whatever clock the seam holds, and a sleep until
// an instant of it: for the timers' refresh thread, which keeps real time also while a test's
// clock stands still.
int64_t monotonic_us();
void sleep_until_monotonic_us(int64_t deadline_us);

class Random {
public:
    virtual ~Random() = default;
    // A whole number in [low, high], both ends included.
    virtual int64_t uniform_int(int64_t low, int64_t high) = 0;
    // A real number in [low, high).
    virtual double uniform_real(double low, double high) = 0;
};

class Clipboard {
public:
    virtual ~Clipboard() = default;
    virtual std::string get_text() = 0;
    virtual void set_text(const std::string& text) = 0;
};

class MessageBox {
public:
    virtual ~MessageBox() = default;
    // Blocks until the player closes it.
    virtual void show_error(const std::string& title, const std::string& text) = 0;
};

struct ProcessResult {
    bool started = false;
    int exit_status = -1;      // when waited for
    std::string error;         // why it did not start
    int pid = -1;              // the child's process id, when it started
};

// A helper program whose output the game reads (yt-dlp).
struct CaptureOptions {
    std::string working_folder;          // empty: the game's own
    int64_t timeout_ms = 0;              // 0: none; at the time-out its whole process group ends
    size_t max_output = size_t(1) << 20; // bytes of standard output kept (the rest is dropped)
    size_t max_errors = 64 * 1024;       // bytes of standard error kept
};

struct CaptureResult : ProcessResult {
    std::string out, err;
    bool timed_out = false;
    bool truncated = false;  // more output came than was kept
};

class Processes {
public:
    virtual ~Processes() = default;
    // Runs argv[0] (searched in PATH) with the argument vector, never through a shell.
    // wait: wait for it to end and report its exit status; else leave it running detached.
    virtual ProcessResult run(const std::vector<std::string>& argv, bool wait) = 0;
    // Runs argv[0] as run() does, in a process group of its own with no descriptor of the game
    // but a null input and the two output pipes, waits for it and collects its output. When it
    // ends, or at the time-out, whatever is left of its group is ended too.
    virtual CaptureResult capture(const std::vector<std::string>& argv, const CaptureOptions& options) {
        (void)argv;
        (void)options;
        CaptureResult r;
        r.error = "capturing a program's output is not available";
        return r;
    }
};

class Browser {
public:
    virtual ~Browser() = default;
    virtual bool open_url(const std::string& url) = 0;
};

// The seams in use. Each starts as the real implementation, made when first asked for;
// tests put fakes in with the setters (and get the previous one back).
Speech& speech();
Events& events();
Clock& clock();
Random& random();
Clipboard& clipboard();
MessageBox& message_box();
Processes& processes();
Browser& browser();

std::unique_ptr<Speech> set_speech(std::unique_ptr<Speech> s);
std::unique_ptr<Events> set_events(std::unique_ptr<Events> e);
std::unique_ptr<Clock> set_clock(std::unique_ptr<Clock> c);
std::unique_ptr<Random> set_random(std::unique_ptr<Random> r);
std::unique_ptr<Clipboard> set_clipboard(std::unique_ptr<Clipboard> c);
std::unique_ptr<MessageBox> set_message_box(std::unique_ptr<MessageBox> m);
std::unique_ptr<Processes> set_processes(std::unique_ptr<Processes> p);
std::unique_ptr<Browser> set_browser(std::unique_ptr<Browser> b);

// Reads the clock in use (microseconds) under the lock that set_clock takes, so a background
// thread never calls a clock that a test is swapping out.
int64_t clock_now_us_locked();

// The real implementations, made fresh (the getters above make them on first use).
std::unique_ptr<Speech> make_real_speech();      // honours HARROWMERE_SPEECH_LOG
std::unique_ptr<Events> make_real_events();
std::unique_ptr<Clock> make_real_clock();
std::unique_ptr<Random> make_real_random();
std::unique_ptr<Clipboard> make_real_clipboard();
std::unique_ptr<MessageBox> make_real_message_box();
std::unique_ptr<Processes> make_real_processes();
std::unique_ptr<Browser> make_real_browser();    // runs xdg-open through processes()

// True for an http:// or https:// link without blanks or control characters: the only links
// the browser seam opens.
bool is_web_link(const std::string& url);

// Folders (read from the environment each call, so tests point them at temporary folders).
namespace folders {
std::string config();     // $APPDATA, else $XDG_CONFIG_HOME, else ~/.config
std::string documents();  // the XDG documents folder, else ~/Documents
std::string home();       // $HOME
std::string temp();       // $TMPDIR, else /tmp
std::string cache();      // $XDG_CACHE_HOME, else ~/.cache
std::string program();    // the folder that holds harrowmere.conf, sounds/ and languages/
}  // namespace folders

// The machine identifier: an application-specific hash of /etc/machine-id as an upper-case
// UUID, never the raw id. None when no machine id can be read.
std::optional<std::string> machine_id();
// The same hash of a given machine-id text (surrounding white space ignored); none when empty.
std::optional<std::string> machine_id_from_text(const std::string& id_text);

// Installation settings: harrowmere.conf in the program folder, "key = value" lines.
namespace install_settings {
// The value of key, or none when neither the file nor the defaults have it. The environment's
// HARROWMERE_SERVER_ADDRESS and HARROWMERE_SERVER_PORT, when set, stand for server_address and
// server_port.
std::optional<std::string> get(const std::string& key);
// Reads the file again (tests write it, then reload).
void reload();
// Parses the text of a settings file into its key/value pairs (defaults not applied).
// Lines without "=" are skipped; their line numbers go to bad_lines when given.
std::vector<std::pair<std::string, std::string>> parse(const std::string& text,
                                                      std::vector<int>* bad_lines = nullptr);
}  // namespace install_settings

}  // namespace platform
