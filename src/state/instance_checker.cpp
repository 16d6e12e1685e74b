/*
 * Answers whether the program already runs by one attempt to listen on a port; construction alone
 * binds nothing.
 */
#include "state/instance_checker.h"

#include "platform/platform.h"

namespace instance_checker {

InstanceChecker::InstanceChecker()
    : InstanceChecker(platform::install_settings::get("instance_address").value_or("127.0.0.1"), 3030) {}

InstanceChecker::InstanceChecker(std::string address_, int port_)
    : s(std::make_unique<platform::TcpListener>()), address(std::move(address_)), port(port_) {}

bool InstanceChecker::is_running() {
    std::string error;
    // The text in error is dropped, so any failure gives true.
    return !s->bind_and_listen(address, port, 1, error);
}

}  // namespace instance_checker
