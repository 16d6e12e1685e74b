// Whether another copy of the game already runs: the first copy holds a listening socket on a
// local address and port, and a later copy cannot take them.
#pragma once

#include <memory>
#include <string>

#include "platform/listener.h"

namespace instance_checker {

class InstanceChecker {
public:
    // Listens on the installation setting instance_address (127.0.0.1 by default), port 3030.
    InstanceChecker();
    InstanceChecker(std::string address, int port);

    std::unique_ptr<platform::TcpListener> s;  // made unbound; is_running binds and listens
    std::string address;
    int port = 3030;

    // False when this object took the address and port (it keeps them while it lives); true
    // when it could not, which is taken to mean that another copy holds them.
    bool is_running();
};

}  // namespace instance_checker
