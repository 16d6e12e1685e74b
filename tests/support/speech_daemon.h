// A private speech-dispatcher for tests of the real speech seam: its own socket and settings in
// a folder of the test, and one voice that "says" a text by writing it to a file and taking a
// fixed time over it (speech-dispatcher's generic module running a shell line).
#pragma once

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace test_support {

// True when speech-dispatcher and its generic module are on this machine.
bool speech_daemon_available();

class SpeechDaemon {
public:
    // log_level 5 records every message and command the daemon gets (see log()).
    SpeechDaemon(const std::filesystem::path& folder, double seconds_per_text, int log_level = 2);
    ~SpeechDaemon();
    SpeechDaemon(const SpeechDaemon&) = delete;
    SpeechDaemon& operator=(const SpeechDaemon&) = delete;

    // Empty when it runs; else why it does not.
    const std::string& failure() const { return failure_; }
    // Ends the daemon (its clients' connections break) and starts it again on the same socket,
    // as a desktop's speech-dispatcher restarts; false (with failure()) when it does not come up.
    bool restart();
    // The value of SPEECHD_ADDRESS that reaches it.
    std::string address() const;
    // The daemon's own log so far.
    std::string log() const;
    // The texts its voice has said so far, in order.
    std::vector<std::string> said() const;
    // Waits until the voice has said text (a line equal to it, or holding it when partial); false
    // at the time-out. The voice says a text a sentence a line.
    bool wait_said(const std::string& text, std::chrono::milliseconds timeout, bool partial = false) const;

private:
    void start();

    std::filesystem::path folder_;
    pid_t pid_ = -1;
    std::string failure_;
};

// A stand-in for speech-dispatcher on a socket of its own: it takes connections and answers
// every setting, but refuses every text and character, as the daemon refuses what it will not
// take. It keeps the lines it got.
class RefusingSpeechDaemon {
public:
    explicit RefusingSpeechDaemon(const std::filesystem::path& socket);
    ~RefusingSpeechDaemon();
    RefusingSpeechDaemon(const RefusingSpeechDaemon&) = delete;
    RefusingSpeechDaemon& operator=(const RefusingSpeechDaemon&) = delete;

    // Empty when it listens; else why it does not.
    const std::string& failure() const { return failure_; }
    // The value of SPEECHD_ADDRESS that reaches it.
    std::string address() const;
    // Every line it got so far, without its line end, in order.
    std::vector<std::string> received() const;

private:
    void serve();

    std::filesystem::path socket_;
    std::string failure_;
    int listener_ = -1;
    int stop_[2] = {-1, -1};
    mutable std::mutex lock_;
    std::vector<std::string> received_;
    std::thread thread_;
};

}  // namespace test_support
