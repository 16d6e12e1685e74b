// The work of the update helper, a small program of ours that the game starts just before it
// ends: it waits for the game to end, builds the new program folder beside the installed one
// (the old folder's files, the package's files over them, the installation's harrowmere.conf
// kept), swaps the two folders in one step, starts the new program and swaps back when the new
// program fails to start.
//
// It works on the folders it holds open, never on their names alone: the program folder's
// parent, the program folder and the work folder it makes are opened once and everything is
// done relative to them; before each swap or removal the names are checked to lead to exactly
// those folders (device and inode), and when they do not, nothing is swapped or removed and the
// installed program is started. The work folder holds a mark with a random token from the moment
// it is made; a record beside the program folder names the work folder, the old folder's
// identity and the token. A helper killed in between leaves the record, and the next run settles
// what it names, but only when a folder holding that token proves the record is a run's own;
// what no proof covers (a player's folder, another installation's work) is never swapped in or
// removed. One helper at a time works on a program folder: the folder's parent is locked for the
// whole run, and a helper that finds another at work leaves the folder and the game to it.
// Argument vectors only: no shell, no script.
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
    // Called at the named steps of a run ("made", "built", "settled"); tests meddle there. No
    // argument sets it: the program never does.
    std::function<void(const std::string& step)> at_step;
};

enum class outcome {
    installed,    // the new folder is in place and its program started
    rolled_back,  // the new program failed to start: the old folder is back and its program started
    skipped,      // nothing was changed (the game did not end, the folder cannot be written, another
                  // helper is at work on it, or what is beside it is not this update's own)
};

// Reads "--wait-pid N --install DIR --source DIR --program NAME --work DIR --log FILE
// [--settle-ms N] [--wait-limit-ms N]". None, with the reason in error, for anything else.
std::optional<options> parse_arguments(const std::vector<std::string>& args, std::string& error);

using log_fn = std::function<void(const std::string& line)>;
outcome run(const options& o, const log_fn& log);

}  // namespace platform::program_swap
