#include "net/net.h"

#include <cxxabi.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <ctime>
#include <typeinfo>

#include "net/echo.h"
#include "net/words.h"
#include "platform/platform.h"
#include "state/text.h"
#include "state/timer.h"
#include "state/v.h"

namespace net {
namespace {


std::string packet_name(const std::string& message) {
    auto words = split_words(message);
    return words.empty() ? "unknown" : words[0];
}

// The connection is gone: note it, drop it, and ask the screens for the reconnection. Spoken
// once per lost connection.
void lose_connection(const std::shared_ptr<platform::TcpSocket>& sock) {
    bool was_connected = connected.exchange(false);
    bool was_logged = has_connected.exchange(false);
    bool was = was_connected || was_logged;
    if (sock) sock->close();
    v::preserve_buffers_for_reconnect();
    disconnect();
    if (was) v::reconnecting = true;
    if (!_network_failure_announced.exchange(true))
        speak("the connection to the server was lost. trying to reconnect.");
}

}  // namespace

std::shared_ptr<platform::TcpSocket> socket() {
    if (!v::s) v::s = std::make_shared<platform::TcpSocket>(socket_buffer_bytes);
    return v::s;
}

std::string error_report(const std::exception& e) {
    int status = 0;
    const char* mangled = typeid(e).name();
    char* name = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    std::string kind = status == 0 && name ? name : mangled;
    std::free(name);
    return kind + ": " + e.what();
}

void write_trace_to(const std::string& path, const std::string& text) {
    try {
        std::time_t t = std::time(nullptr);
        std::tm local{};
        localtime_r(&t, &local);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%Y %m %d %H:%M:%S", &local);
        // Close-on-exec: a child process started meanwhile never inherits the trace.
        std::FILE* out = std::fopen(path.c_str(), "abe");
        if (!out) return;
        const std::string line = std::string(stamp) + ' ' + text + '\n';
        std::fwrite(line.data(), 1, line.size(), out);
        std::fclose(out);
    } catch (...) {
        // The trace is a help, never a reason to fail.
    }
}

void write_client_trace(const std::string& text) { write_trace_to(trace_path, text); }

void speak(const std::string& text) {
    try {
        platform::speech().speak(v::vertaal_tekst(text, v::language), false);
    } catch (...) {
    }
}

void disconnect() {
    connected = false;
    has_connected = false;
    v::pinging = false;
    if (v::s) v::s->close();
    v::s = std::make_shared<platform::TcpSocket>(socket_buffer_bytes);
}

std::optional<bool> send(const std::string& message) {
    if (message.empty()) return std::nullopt;
    // A loop that sends on every pass is not resting.
    timer::note_change();
    std::string name = packet_name(message);
    write_client_trace("send called packet=" + name + " chars=" + std::to_string(text::length(message)));
    echo::local_echo(message);
    if (!connected) {
        write_client_trace("send skipped because socket is disconnected packet=" + name);
        return false;
    }
    std::string wire = frame(message, v::packet_key);
    std::lock_guard lock(_send_lock);
    std::shared_ptr<platform::TcpSocket> sock = socket();
    try {
        sock->peer_address();
        bool was_blocking = sock->blocking();
        sock->set_blocking(true);
        write_client_trace("sendall start packet=" + name + " bytes=" + std::to_string(wire.size()) +
                           " blocking_before=" + (was_blocking ? "True" : "False"));
        sock->send_all(wire, write_timeout_ms);
        write_client_trace("sendall ok packet=" + name);
        ++packets_sent;
        sock->set_blocking(was_blocking);
        return true;
    } catch (const std::exception& e) {
        write_client_trace("sendall error packet=" + name + " " + error_report(e));
        lose_connection(sock);
        return false;
    }
}

std::string get_pakket() {
    std::shared_ptr<platform::TcpSocket> sock = socket();
    std::string got;
    bool peer_closed = false;
    // The client takes one packet a pass. While more than the waiting limit is unread, nothing
    // more is read, so TCP pushes back on a server that sends faster than that: memory stays
    // bounded and nothing is dropped.
    if (total_data.unread_packets() > ReceiveBuffer::waiting_limit) return total_data.take_packet();
    auto first = sock->read(got, 4);
    bool read_ok = first == platform::TcpSocket::Read::data || first == platform::TcpSocket::Read::closed;
    if (first == platform::TcpSocket::Read::closed) peer_closed = true;
    if (first == platform::TcpSocket::Read::data) {
        // Drain what is pending, but at most read_per_pass a pass: a large frame (a map) comes in
        // over several passes, and a flooding peer cannot keep this call going.
        while (got.size() < read_per_pass) {
            auto r = sock->read(got, std::min<size_t>(65536, read_per_pass - got.size()));
            if (r == platform::TcpSocket::Read::data) continue;
            if (r == platform::TcpSocket::Read::closed) peer_closed = true;
            break;
        }
    }
    if (read_ok && !got.empty()) {
        if (!valid_utf8(got)) throw PacketError("received bytes are not valid UTF-8");
        // A frame past the limit is refused before it takes more room.
        if (total_data.would_overflow(got)) {
            write_client_trace("receive error: more than " + std::to_string(ReceiveBuffer::frame_limit) +
                               " bytes without a packet end");
            total_data.clear();
            if (connected) lose_connection(sock);
            return "";
        }
        total_data.append(got);
    }
    std::string packet = total_data.take_packet();
    if (packet.empty() && peer_closed && connected) {
        write_client_trace("receive error: the server closed the connection");
        lose_connection(sock);
    }
    return packet;
}

std::vector<std::string> decode_packet(const std::string& packet) {
    return split_commands(decode(packet, v::packet_key));
}

}  // namespace net
