/*
 * Passes a command line to the shell through popen and gathers its standard output; stderr is not
 * captured unless the command redirects it.
 */
#include "support/command.h"

#include <cstdio>

namespace test_support {

CommandResult run_command(const std::string& command_line) {
    CommandResult r;
    FILE* p = ::popen(command_line.c_str(), "r");
    if (!p) return r;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    r.status = ::pclose(p);
    return r;
}

}  // namespace test_support
