// A network client in a clean state, faked platform seams, a trace log in a temporary folder
// and a scripted game server; helpers that poll the client without hanging for ever.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "net/net.h"
#include "net/tick.h"
#include "state/fault_log.h"
#include "state/v.h"
#include "support/fakes.h"
#include "support/game_server.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "world/geometry.h"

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
        // The speed check's timer began on the real clock when the program started: against the
        // manual clock it would be due or not by how long the machine has been up. Tests that
        // look at the check set it themselves.
        net::speedhacktimer.set(-100'000'000);
    }
    void TearDown() override {
        net::disconnect();
        net::total_data.clear();
    }

    // Connects the game socket to the server directly, as a successful connect thread leaves it.
    void connect_client() {
        net::socket()->connect("127.0.0.1", server.port(), test_support::generous_wait.count());
        net::socket()->set_blocking(false);
        net::connected = true;
        net::has_connected = true;
        net::_network_failure_announced = false;
    }

    // A connected client whose player, bob, stands at (10, 10, 0) on a grass floor from (0, 0) to
    // (40, 40): the only geometry of the map, and no other players.
    void connect_bob_on_grass() {
        map::clear_geometry();
        v::players.clear();
        server.accept();
        server.start();
        connect_client();
        v::name = "bob";
        v::x = 10;
        v::y = 10;
        v::z = 0;
        map::spawn_platform(0, 40, 0, 40, 0, 0, "grass");
    }

    // Calls get_pakket until it gives a packet ("" only when none came within the generous wait).
    std::string next_packet() {
        std::string p;
        test_support::wait_until([&] { return !(p = net::get_pakket()).empty(); });
        return p;
    }

    template <class Pred>
    bool poll_until(Pred pred) {
        return test_support::wait_until(pred);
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
