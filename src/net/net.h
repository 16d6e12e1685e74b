// The network client: one TCP connection to the game server, the packet format (net/packet.h),
// sending with the local echo, receiving one packet at a time, the login, and the per-frame tick.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "net/packet.h"
#include "platform/socket.h"

namespace net {

// Connection flags: written whole by the connect thread, read by the main thread.
inline std::atomic<bool> connected{false};
inline std::atomic<bool> has_connected{false};
inline std::atomic<bool> _network_failure_announced{false};

// Held while a packet is written to the socket.
inline std::mutex _send_lock;

// Received text not yet handed out as packets.
inline ReceiveBuffer total_data;
// The most bytes one call of get_pakket reads from the socket.
inline constexpr size_t read_per_pass = size_t{1} << 20;

// Packets written since the program started (a statistic for the trace and for tests).
inline std::atomic<uint64_t> packets_sent{0};

// The client trace log, in the working folder (the program's folder).
inline std::string trace_path = "client_login_trace.log";

// Socket buffers of every game socket, and how long a write may make no progress before it
// counts as failed (a server that stops reading must not hold the game for ever).
inline constexpr int socket_buffer_bytes = 10000000;
inline int write_timeout_ms = 10000;

// Sends message as one packet, after carrying out its "player_sound" and "move_player"
// commands locally. true: written; false: not written (not connected, or the write failed,
// which starts the reconnection); none: message was empty. Raises when the echo cannot read a
// command of the message (nothing is written then).
std::optional<bool> send(const std::string& message);

// The oldest complete packet received, with its "|end|", or "". Drains the socket without
// waiting. A peer that closed the connection, once its complete packets are handed out, or
// that sends more than 16 MiB without "|end|", starts the reconnection.
std::string get_pakket();

// Drops the connection and prepares a fresh, unconnected socket.
void disconnect();

// One time-stamped line in the client trace log; never fails.
void write_client_trace(const std::string& text);
// The same line in the trace log at path: the connect thread gets the path when it starts,
// since the main thread owns trace_path.
void write_trace_to(const std::string& path, const std::string& text);

// Speaks text in the player's language.
void speak(const std::string& text);

// The commands of one wire packet, in order, empty ones dropped. Raises PacketError.
std::vector<std::string> decode_packet(const std::string& packet);

// The per-frame tick: 1 while not connected, after a pass 1 while dying and 0 otherwise, none
// when a step failed and the pass was cut short.
std::optional<int> mainloop();

// The game socket in use, v::s (made when there is none; replaced by disconnect).
std::shared_ptr<platform::TcpSocket> socket();

// "Kind: message" of an error, as the trace log and the error dialog show it.
std::string error_report(const std::exception& e);

}  // namespace net
