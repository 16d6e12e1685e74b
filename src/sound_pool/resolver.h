// The one way from a sound name to a file. Names come from the server, map texts and menus and
// keep their backslashes everywhere else; only here do runs of "\" and "/" become one "/".
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace sound_pool::resolver {

// The path, relative to the program folder, of the file that a sound name such as
// "sounds\weapons\shot.ogg" names: "sounds/weapons/shot.ogg". None when the name is refused:
// empty, absolute, with a drive prefix, a ".." part, a NUL or control character, or not inside
// the folder "sounds". A refused name counts as a missing file, which is never fatal.
std::optional<std::string> resolve(std::string_view name);

// The last part of a name (after its last "\" or "/"), the whole name when it has none.
std::string base_name(std::string_view name);

// A sound name that resolve has accepted, checked once where it entered and carried down (pool,
// cache, sound, failure report) so that no inner layer checks it again. Only check makes one.
// Copies share one unchangeable record, so carrying a name costs no string copies.
class sound_name {
public:
    // None when resolve refuses the name. The answer depends on the text alone; recent answers
    // are remembered, since the same few names come again with every packet.
    static std::optional<sound_name> check(std::string_view name);

    // The name as given, backslashes and all: for every text that is sent or compared.
    const std::string& text() const { return r_->text; }
    // The file it names, relative to the program folder ("sounds/weapons/shot.ogg").
    const std::string& path() const { return r_->path; }
    // The encrypted file that a package ships for it (every ".ogg" read as ".bin").
    const std::string& stored_path() const { return r_->stored_path; }
    // The last part of the name, as the sound list names it.
    std::string base() const { return base_name(r_->text); }

    struct record {
        std::string text, path, stored_path;
    };

private:
    explicit sound_name(std::shared_ptr<const record> r) : r_(std::move(r)) {}
    std::shared_ptr<const record> r_;
};

}  // namespace sound_pool::resolver
