// Keyboard events, the window, the clipboard and the error box through SDL2. Without a display
// these report the failure once on stderr and carry on with no input.
#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <unordered_map>
#include <utility>

#include "platform/input_wait.h"
#include "platform/platform.h"
#include "platform/session_end.h"

namespace platform {
namespace {

// The event that the end of the session pushes, to wake a wait for events.
Uint32 wake_event = 0;

bool video_ready() {
    static const bool started = [] {
        if (SDL_WasInit(SDL_INIT_VIDEO) || SDL_InitSubSystem(SDL_INIT_VIDEO) == 0) {
            // With no display SDL falls back to a driver that never gets a key; say so, unless
            // the driver was asked for on purpose.
            const char* driver = SDL_GetCurrentVideoDriver();
            const char* asked = SDL_getenv("SDL_VIDEODRIVER");
            if (driver && (!asked || !*asked) &&
                (SDL_strcmp(driver, "offscreen") == 0 || SDL_strcmp(driver, "dummy") == 0))
                std::fprintf(stderr, "harrowmere: no display found (SDL video driver \"%s\"): no keyboard input will arrive\n",
                             driver);
            // Xlib would end the program where the display's loss finds it, without leaving.
            if (driver && SDL_strcmp(driver, "x11") == 0) catch_display_loss();
            wake_event = SDL_RegisterEvents(1);
            if (wake_event != static_cast<Uint32>(-1)) {
                on_session_end([] {
                    SDL_Event e{};
                    e.type = wake_event;
                    SDL_PushEvent(&e);
                });
            }
            return true;
        }
        std::fprintf(stderr, "harrowmere: no display can be used (%s): no keyboard input, no window\n",
                     SDL_GetError());
        return false;
    }();
    // A display that went away is never touched again: each call on it would report it anew.
    return started && !display_lost();
}

// A modifier pressed alone says nothing to a screen reader: it does not cut speech.
bool is_modifier(SDL_Keycode key) {
    switch (key) {
        case SDLK_LSHIFT: case SDLK_RSHIFT: case SDLK_LCTRL: case SDLK_RCTRL: case SDLK_LALT:
        case SDLK_RALT: case SDLK_LGUI: case SDLK_RGUI: case SDLK_MODE:
            return true;
        default:
            return false;
    }
}

class SdlEvents : public Events {
public:
    ~SdlEvents() override {
        if (window_ && !display_lost()) SDL_DestroyWindow(window_);
    }

    bool poll(Event& event) override {
        check_session_end();
        if (!video_ready()) return false;
        SDL_Event e;
        while (SDL_PollEvent(&e)) {
            switch (e.type) {
                case SDL_KEYDOWN:
                case SDL_KEYUP:
                    // A held key goes down once: the desktop's key repeats never reach a
                    // screen, a widget or a menu. Keys that act while held read the held state.
                    if (e.key.repeat) break;
                    event = Event{};
                    event.type = e.type == SDL_KEYDOWN ? Event::Type::key_down : Event::Type::key_up;
                    event.scancode = e.key.keysym.scancode;
                    event.keycode = e.key.keysym.sym;
                    event.mod = e.key.keysym.mod;
                    taken_ = true;
                    // Every screen, prompt and loading step takes its keys here: one place cuts
                    // the speech for all of them, before the key is handled.
                    if (cuts_speech(event)) cut_speech();
                    return true;
                case SDL_TEXTINPUT:
                    event = Event{};
                    event.type = Event::Type::text_input;
                    event.text = e.text.text;
                    taken_ = true;
                    return true;
                case SDL_QUIT:
                    event = Event{};
                    event.type = Event::Type::quit;
                    taken_ = true;
                    return true;
                case SDL_KEYMAPCHANGED:
                    scancodes_.clear();  // a new keyboard layout puts keys on other keys
                    break;
                default:
                    break;  // window, mouse and other events mean nothing to the game
            }
        }
        return false;
    }

    bool key_held(int keycode) override {
        if (!video_ready()) return false;
        return scancode_held(scancode_of(keycode));
    }

    bool scancode_held(int scancode) override {
        if (!video_ready()) return false;
        int count = 0;
        const Uint8* state = SDL_GetKeyboardState(&count);
        return state && scancode > 0 && scancode < count && state[scancode] != 0;
    }

    void update_keyboard() override {
        if (video_ready()) SDL_PumpEvents();
    }

    uint16_t modifiers() override {
        if (!video_ready()) return 0;
        return static_cast<uint16_t>(SDL_GetModState());
    }

    void start_text_input() override {
        if (video_ready()) SDL_StartTextInput();
    }
    void stop_text_input() override {
        if (video_ready()) SDL_StopTextInput();
    }

    bool open_window(const std::string& title, int width, int height) override {
        if (!video_ready()) return false;
        if (window_) {
            SDL_SetWindowTitle(window_, title.c_str());
            return true;
        }
        window_ = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width,
                                   height, SDL_WINDOW_SHOWN);
        if (!window_) {
            std::fprintf(stderr, "harrowmere: cannot open the window: %s\n", SDL_GetError());
            return false;
        }
        return true;
    }

    void set_window_title(const std::string& title) override {
        if (window_ && video_ready()) SDL_SetWindowTitle(window_, title.c_str());
    }

    bool wait(int64_t timeout_ms, int also) override {
        if (session_end_requested()) return true;  // the next poll ends the session
        int display = -1;
        if (video_ready()) {
            // What the X connection already holds is taken in first: then an empty queue means
            // that nothing is waiting, and the connection's descriptor tells of the next event.
            SDL_PumpEvents();
            if (SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT)) return true;
            if (window_) {
                if (display_fd_ == unknown) display_fd_ = detail::x11_connection_fd(window_);
                display = display_fd_;
                // A display that gives no descriptor to wait on is looked at every 2 ms.
                if (display < 0 && (timeout_ms < 0 || timeout_ms > 2)) timeout_ms = 2;
            }
        }
        return waiter_.wait(display, also, timeout_ms);
    }

    void wake() override { waiter_.wake(); }

    bool took_input() override { return std::exchange(taken_, false); }

private:
    // SDL finds a key's scancode by searching its whole key map, and the game asks for the
    // modifier keys every frame: the answers are kept until the layout changes.
    SDL_Scancode scancode_of(int keycode) {
        auto found = scancodes_.find(keycode);
        if (found != scancodes_.end()) return found->second;
        const SDL_Scancode scancode = SDL_GetScancodeFromKey(keycode);
        scancodes_.emplace(keycode, scancode);
        return scancode;
    }

    SDL_Window* window_ = nullptr;
    std::unordered_map<int, SDL_Scancode> scancodes_;
    detail::input_waiter waiter_;
    static constexpr int unknown = -2;
    int display_fd_ = unknown;
    bool taken_ = false;  // poll() handed out an event since took_input() was last asked
};

class SdlClipboard : public Clipboard {
public:
    std::string get_text() override {
        if (!video_ready()) return {};
        char* text = SDL_GetClipboardText();
        std::string result = text ? text : "";
        SDL_free(text);
        return result;
    }
    void set_text(const std::string& text) override {
        if (!video_ready()) return;
        // A server may ask for the clipboard again and again: its failure is told once.
        if (SDL_SetClipboardText(text.c_str()) != 0 && !told_) {
            told_ = true;
            std::fprintf(stderr, "harrowmere: cannot set the clipboard: %s (later failures are not reported)\n",
                         SDL_GetError());
        }
    }

private:
    bool told_ = false;
};

class SdlMessageBox : public MessageBox {
public:
    void show_error(const std::string& title, const std::string& text) override {
        if (display_lost() || SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, title.c_str(), text.c_str(), nullptr) != 0)
            std::fprintf(stderr, "harrowmere: %s: %s\n", title.c_str(), text.c_str());
    }
};

}  // namespace

bool cuts_speech(const Event& e) { return e.type == Event::Type::key_down && !is_modifier(e.keycode); }

void BatchCuts::before(const Event& e) {
    if (!cuts_speech(e)) return;
    // The first was cut as it was taken, and nothing has been said since.
    if (cut_once_) cut_speech();
    cut_once_ = true;
}

std::unique_ptr<Events> make_real_events() { return std::make_unique<SdlEvents>(); }
std::unique_ptr<Clipboard> make_real_clipboard() { return std::make_unique<SdlClipboard>(); }
std::unique_ptr<MessageBox> make_real_message_box() { return std::make_unique<SdlMessageBox>(); }

}  // namespace platform
