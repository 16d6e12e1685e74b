// Web-link music: how soon an endless stream without a length, served throttled over loopback,
// gives its first decoded audio, and how long the game's thread spends opening it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "audio/engine.h"
#include "audio/sound_writer.h"

namespace {

using clk = std::chrono::steady_clock;

double ms_since(clk::time_point t) { return std::chrono::duration<double, std::milli>(clk::now() - t).count(); }

// Serves one request: no length, the body repeated for ever at bytes_per_second, in 20 ms steps.
void serve(int listener, const std::vector<uint8_t>& body, int bytes_per_second, std::atomic<bool>& stop) {
    const int fd = ::accept(listener, nullptr, nullptr);
    if (fd < 0) return;
    char buf[4096];
    std::string req;
    // A request can arrive in pieces, so reading goes on until the blank line that ends its
    // headers, or until the peer closes or recv fails.
    while (req.find("\r\n\r\n") == std::string::npos) {
        const ssize_t k = ::recv(fd, buf, sizeof buf, 0);
        if (k <= 0) break;
        req.append(buf, size_t(k));
    }
    // With no Content-Length, the closing of the connection is the only end of the body, so the
    // client cannot work out a duration.
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: audio/mpeg\r\nConnection: close\r\n\r\n";
    ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
    const size_t chunk = size_t(bytes_per_second / 50);
    const auto start = clk::now();
    size_t at = 0, sent = 0;
    while (!stop) {
        // Cuts the piece short at the end of the body, so the next one starts at 0: with 1,000
        // bytes and a chunk of 300, the pieces are 300, 300, 300 and 100.
        const size_t k = std::min(chunk, body.size() - at);
        if (::send(fd, body.data() + at, k, MSG_NOSIGNAL) <= 0) break;
        at = (at + k) % body.size();
        sent += k;
        // The deadline comes from the total sent since the start, so late wake-ups do not add up:
        // at 20,000 B/s, 1,200 bytes are due at 60 ms.
        std::this_thread::sleep_until(start + std::chrono::microseconds(int64_t(sent) * 1000000 / bytes_per_second));
    }
    ::close(fd);
}

}  // namespace

int main() {
    namespace w = audio::writer;
    const std::vector<uint8_t> body = w::encode(w::tone(440, 20.0), w::format::mp3);
    // A quarter faster than it plays, as a radio stream sends.
    const int rate = int(double(body.size()) / 20.0 * 1.25);
    std::vector<double> first, opened;
    for (int run = 0; run < 7; ++run) {
        const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
        // The zeroed port lets the system pick a free one; getsockname then reads it back for the
        // URL.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listener, 1);
        socklen_t len = sizeof a;
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
        std::atomic<bool> stop{false};
        std::thread server(serve, listener, std::cref(body), rate, std::ref(stop));
        const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/live.mp3";

        const auto t0 = clk::now();
        auto s = audio::stream::from_url(url);
        s.play();
        // Taken before the wait below, so it counts only what from_url and play cost the calling
        // thread.
        opened.push_back(ms_since(t0));
        while (s.decoded_frames() == 0 && !s.failure() && ms_since(t0) < 5000)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        // A failed run sorts last and shows up as the worst; one that times out counts as about
        // 5,000 ms.
        first.push_back(s.failure() ? 1e9 : ms_since(t0));
        s.free();
        // Must come before the join, since serve loops until it sees this flag or a send fails.
        stop = true;
        server.join();
        ::close(listener);
    }
    std::sort(first.begin(), first.end());
    std::sort(opened.begin(), opened.end());
    // Index 3 of the seven sorted runs, the median.
    std::printf("url_stream_first_audio_ms: %.1f ms\n", first[first.size() / 2]);
    std::printf("url_stream_first_audio_worst_ms: %.1f ms\n", first.back());
    std::printf("url_stream_open_on_game_thread_ms: %.3f ms\n", opened.back());
    std::printf("url_stream_bytes_per_second: %d B/s\n", rate);
    return 0;
}
