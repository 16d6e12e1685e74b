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

// A typed account name, password or reset key as one word of a command: every white-space
// character becomes "_", so the server splits the command as the player typed it; none when
// the text holds another control character.
std::optional<std::string> account_word(const std::string& typed);

}  // namespace net
