// A network client in a clean state, faked platform seams, a trace log in a temporary folder
// and a scripted game server; helpers that poll the client without hanging for ever.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "net/net.h"
#include "state/fault_log.h"
#include "state/v.h"
#include "support/fakes.h"
#include "support/game_server.h"
#include "support/temp_dir.h"

namespace net_test {

inline const std::string kKey = "k3y-0f-th3-g4m3!";

class NetFixture : public ::testing::Test {
protected:
    void SetUp() override {
        v::get();
        v::packet_key = kKey;
        net::trace_path = (dir.path() / "client_login_trace.log").string();
        fault_log::reset();  // each test has its own few lines a second
        net::total_data.clear();
        net::disconnect();
        net::_network_failure_announced = false;
        v::reconnecting = false;
    }
    void TearDown() override {
        net::disconnect();
        net::total_data.clear();
    }

    // Connects the game socket to the server directly, as a successful connect thread leaves it.
    void connect_client() {
        net::socket()->connect("127.0.0.1", server.port(), 5000);
        net::socket()->set_blocking(false);
        net::connected = true;
        net::has_connected = true;
        net::_network_failure_announced = false;
    }

    // Calls get_pakket until it gives a packet (at most ~10 s of real time).
    std::string next_packet() {
        for (int i = 0; i < 10000; ++i) {
            std::string p = net::get_pakket();
            if (!p.empty()) return p;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return "";
    }

    template <class Pred>
    bool poll_until(Pred pred) {
        for (int i = 0; i < 10000; ++i) {
            if (pred()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return pred();
    }

    std::string trace() const {
        std::ifstream in(net::trace_path);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    test_support::TempDir dir;
    test_support::FakePlatform fake;
    test_support::GameServer server{kKey};
};

}  // namespace net_test
