// Opening the connection and the account requests: log in, create an account, ask for a
// password reset key, set a new password with it.
#include <cstdio>
#include <ctime>
#include <mutex>
#include <thread>

#include "net/connect.h"
#include "net/net.h"
#include "net/words.h"
#include "platform/platform.h"
#include "state/key_constants.h"
#include "state/text.h"
#include "state/timer.h"
#include "state/v.h"
#include "widgets/dlg.h"
#include "widgets/ui.h"
#include "widgets/virtual_input.h"

namespace net {
namespace {

constexpr int kWaitMs = 5000;

// One attempt's connect thread and the main thread agree here on who owns the result: once
// the main thread gives the attempt up, a late thread closes its own socket and touches nothing
// else.
struct attempt {
    std::mutex lock;
    bool abandoned = false;
    bool finished = false;  // the thread is done with its socket
};
std::shared_ptr<attempt> current;

// Gives the running attempt up. While its thread is still connecting, the socket stays the
// thread's to close: the game takes a fresh one instead of closing a descriptor that another
// thread is using (and that the system could hand to a new socket).
void abandon_current() {
    if (!current) return;
    bool thread_owns_socket;
    {
        std::lock_guard guard(current->lock);
        current->abandoned = true;
        thread_owns_socket = !current->finished;
    }
    current.reset();
    if (thread_owns_socket) v::s = std::make_shared<platform::TcpSocket>(socket_buffer_bytes);
}

void connect_to_server(std::shared_ptr<attempt> a, std::shared_ptr<platform::TcpSocket> sock, std::string ip,
                       uint16_t port, std::string trace) {
    std::string where = "ip=" + ip + " port=" + std::to_string(port);
    write_trace_to(trace, "connect thread start " + where);
    try {
        // Bounded, so that an abandoned thread ends by itself.
        sock->connect(ip, port, kWaitMs + 1000);
        std::lock_guard guard(a->lock);
        a->finished = true;
        if (a->abandoned) {
            sock->close();
            return;
        }
        // The main thread waits for has_connected and then sends at once: the connection must
        // count as made before it is told so.
        connected = true;
        _network_failure_announced = false;
        has_connected = true;
        write_trace_to(trace, "connect thread success " + where);
        // The main thread may be resting until its next look.
        platform::events().wake();
    } catch (const std::exception& e) {
        std::lock_guard guard(a->lock);
        a->finished = true;
        if (!a->abandoned) connected = false;
        write_trace_to(trace, "connect thread error " + error_report(e));
        sock->close();
    }
}

std::string strip_blanks(const std::string& s) {
    std::string out;
    for (char c : s)
        if (c != ' ') out.push_back(c);
    return out;
}

// The game server's address and port, and the packet key, from the installation settings.
struct endpoint {
    std::string host;
    uint16_t port;
};

endpoint server_endpoint() {
    endpoint e;
    e.host = platform::install_settings::get("server_address").value_or("127.0.0.1");
    std::string port = platform::install_settings::get("server_port").value_or("3030");
    auto n = text::parse_int(port);
    if (!n || *n < 1 || *n > 65535)
        throw std::runtime_error("the installation setting server_port is not a port number: " + port);
    e.port = static_cast<uint16_t>(*n);
    if (auto key = platform::install_settings::get("packet_key")) v::packet_key = *key;
    if (v::packet_key.size() != 16)
        throw std::runtime_error("the installation setting packet_key must be 16 characters long");
    return e;
}

bool escape_pressed() {
    platform::Event e;
    bool escape = false;
    while (platform::events().poll(e))
        if (e.type == platform::Event::Type::key_down && e.scancode == key_constants::K_ESCAPE) escape = true;
    return escape;
}

std::string download_page() {
    if (auto url = platform::install_settings::get("download_url")) return *url;
    return platform::install_settings::get("update_url").value_or("");
}

// A refusal: its message, the connection dropped.
std::optional<bool> refused(const std::string& message, bool disconnect_first = false) {
    if (disconnect_first) disconnect();
    dlg::dlg(message);
    if (!disconnect_first) disconnect();
    return false;
}

}  // namespace

std::optional<std::string> account_word(const std::string& typed) {
    std::string out;
    size_t i = 0;
    while (i < typed.size()) {
        const size_t start = i;
        const char32_t cp = text::next_code_point(typed, i);
        if (text::is_space(cp)) out += '_';
        else if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return std::nullopt;
        else out.append(typed, start, i - start);
    }
    return out;
}

std::optional<bool> connect(const std::string& thing) {
    has_connected = false;
    const bool was_reconnecting = v::reconnecting;
    endpoint where;
    try {
        disconnect();
        socket()->set_blocking(true);
        connected = false;
        if (thing.empty() && (v::name.empty() || v::password.empty())) {
            dlg::dlg("you haven't set a name or password for your account. Go to the settings menu to set this up.");
            return std::nullopt;
        }
        where = server_endpoint();
        speak("connecting. Please wait");
        // Done here, before the thread starts, so that only the main thread writes them.
        v::name = strip_blanks(v::name);
        v::password = strip_blanks(v::password);
        // A new connection starts with an empty receive buffer.
        total_data.clear();
        abandon_current();
        current = std::make_shared<attempt>();
        std::thread(connect_to_server, current, socket(), where.host, where.port, trace_path).detach();
    } catch (const std::exception& e) {
        dlg::dlg("error: " + error_report(e));
        connected = false;
        return std::nullopt;
    }

    timer::timer connecttimer;
    for (bool flag = true; flag;) {
        if (has_connected) flag = false;
        if (connecttimer.elapsed() > kWaitMs) {
            abandon_current();
            dlg::dlg("the server is down");
            disconnect();
            connected = false;
            return false;
        }
        if (escape_pressed()) {
            abandon_current();
            disconnect();
            return false;
        }
        if (flag) widgets::idle_pass();
    }
    current.reset();
    speak("logging in...");
    // A login that loses its connection says so in its own words; no reconnection follows it,
    // so the announcement of one would be wrong.
    struct quiet_loss {
        bool before = _network_failure_announced.exchange(true);
        ~quiet_loss() { _network_failure_announced = before; }
    } quiet;

    // Ends an attempt that lost its connection or was given up before the server answered.
    auto lost = [&](const std::string& why) -> std::optional<bool> {
        disconnect();
        v::reconnecting = was_reconnecting;
        dlg::dlg(why);
        return false;
    };

    try {
        socket()->set_blocking(true);
        write_client_trace("login send start thing=" + thing + " name=" + v::name + " version=" + v::version);
        std::string request;
        // Without a machine identifier its word would be empty, the blanks around it would run
        // together, and the server, which splits at runs of blanks, would read the version as
        // the identifier. A placeholder keeps every word in its place.
        const std::string id = v::comp_id.value_or("unknown");
        if (thing.empty()) {
            request = "connect " + v::name + " " + v::password + " " + id + " " + v::version;
        } else if (thing == "create") {
            request = "create_account " + v::name + " " + v::password + " " + id + " " + v::version;
        } else if (thing == "password reset") {
            std::string key = virtual_input::input("type the key that you've got", false);
            if (key.empty()) {
                disconnect();
                speak("the password reset was cancelled.");
                return std::nullopt;
            }
            std::string password = virtual_input::input("type the new password.", false, "", true);
            if (password.empty()) {
                disconnect();
                speak("the password reset was cancelled.");
                return std::nullopt;
            }
            const auto key_word = account_word(key), password_word = account_word(password);
            if (!key_word || !password_word) {
                disconnect();
                dlg::dlg("error: the name or password input isn't legal");
                return std::nullopt;
            }
            request = "password_reset2 " + *key_word + " " + *password_word;
        } else if (thing == "password reset key") {
            std::string account = virtual_input::input("type the name of the account that needs the password reset.", false);
            if (account.empty()) {
                disconnect();
                speak("the password reset was cancelled.");
                return std::nullopt;
            }
            const auto account_name = account_word(account);
            if (!account_name) {
                disconnect();
                dlg::dlg("error: the name or password input isn't legal");
                return std::nullopt;
            }
            request = "password_reset " + *account_name;
        } else {
            throw std::invalid_argument("unknown account request: " + thing);
        }
        auto written = send(request);
        write_client_trace("login send function returned");
        if (written != std::optional<bool>(true))
            return lost("error: the connection to the server was lost before the request was sent.");
        socket()->set_blocking(false);

        while (true) {
            if (escape_pressed()) {
                disconnect();
                return false;
            }
            std::string packet = get_pakket();
            if (!connected) return lost("error: the server closed the connection without an answer.");
            if (packet.empty()) {
                widgets::idle_pass(socket()->descriptor());
                continue;
            }
            for (const auto& part : decode_packet(packet)) {
                auto words = split_words(part);
                if (words.empty()) continue;
                const std::string& w = words[0];
                if (w == "already_exsist") return refused("error: This account already exsists");
                if (w == "version")
                    return refused("Error: your client is out of date. Download the new client at " + download_page());
                if (w == "beta")
                    return refused("error: only beta_members of the game can loggin to the server at this moment");
                if (w == "dlg" && words.size() > 1) return refused(rest_after(part, {"dlg"}, 1));
                if (w == "developer")
                    return refused("error: only developers of the game can loggin to the server at this moment");
                if (w == "loggedin") return true;
                if (w == "not_exsist") return refused("this account doesn't exsist");
                if (w == "banned") return refused("error: you have been banned");
                if (w == "samename") return refused("error: this name is already logged in.");
                if (w == "wrong_password") return refused("error: the password of this player is not correct.", true);
            }
        }
    } catch (const std::exception& e) {
        // No half-open session: the connection goes with the failed attempt.
        disconnect();
        dlg::dlg("error: " + error_report(e));
        return std::nullopt;
    }
}

}  // namespace net
