// The one way from a sound name to a file. Names come from the server, map texts and menus and
// keep their backslashes everywhere else; only here do runs of "\" and "/" become one "/".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace sound_pool::resolver {

// The path, relative to the program folder, of the file that a sound name such as
// "sounds\weapons\shot.ogg" names: "sounds/weapons/shot.ogg". None when the name is refused:
// empty, absolute, with a drive prefix, a ".." part, a NUL or control character, or not inside
// the folder "sounds". A refused name counts as a missing file, which is never fatal.
std::optional<std::string> resolve(std::string_view name);

// The last part of a name (after its last "\" or "/"), the whole name when it has none.
std::string base_name(std::string_view name);

}  // namespace sound_pool::resolver
