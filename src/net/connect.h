// Opening the connection to the game server and one account request.
#pragma once

#include <optional>
#include <string>

namespace net {

// thing: "" logs in, "create" creates the account, "password reset key" asks for a reset key,
// "password reset" sets a new password with it. true: logged in (connected, socket
// non-blocking); false: refused, timed out, cancelled or the connection lost (dropped); none:
// stopped at a test or a prompt, or an error was shown. Callers treat all but true as failure.
std::optional<bool> connect(const std::string& thing = "");

}  // namespace net
