// The work of the update helper, a small program of ours that the game starts just before it
// ends: it waits for the game to end, builds the new program folder beside the installed one
// (the old folder's files, the package's files over them, the installation's harrowmere.conf
// kept), swaps the two folders in one step, starts the new program and swaps back when the new
// program fails to start. From the moment its work folder is made until all is settled, a record
// beside the folder names that work folder and the program folder that must stay: a helper
// killed in between leaves it, and the next run puts the old folder back before it does anything
// else, then removes what the record names. Nothing else beside the folder is ever removed (not
// another installation's work, nor a player's folder, whatever its name), every file written is
// made new, and a record or leftover that is not a file or a folder is refused without being
// opened: the installed program is then started and the update waits. Argument vectors only: no
// shell, no script.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform::program_swap {

struct options {
    int wait_pid = 0;          // the game; nothing is touched while it runs
    int wait_limit_ms = 60000; // after this the update is given up
    std::string install;       // the installed program folder
    std::string source;        // the new program folder
    std::string program = "harrowmere";  // the program's file name inside the folder
    std::string work;          // the updater's work folder, removed at the end
    std::string log_file;      // lines are appended here (and written to standard error)
    int settle_ms = 3000;      // a new program that ends with an error this soon failed to start
};

enum class outcome {
    installed,    // the new folder is in place and its program started
    rolled_back,  // the new program failed to start: the old folder is back and its program started
    skipped,      // nothing was changed (the game did not end, or the folder cannot be written)
};

// Reads "--wait-pid N --install DIR --source DIR --program NAME --work DIR --log FILE
// [--settle-ms N] [--wait-limit-ms N]". None, with the reason in error, for anything else.
std::optional<options> parse_arguments(const std::vector<std::string>& args, std::string& error);

using log_fn = std::function<void(const std::string& line)>;
outcome run(const options& o, const log_fn& log);

}  // namespace platform::program_swap
