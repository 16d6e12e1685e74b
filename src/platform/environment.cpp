#include "platform/environment.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

extern char** environ;

namespace platform::environment {
namespace {

// The entries set_for_the_game added, as they stand in the environment ("NAME=value"). Never
// destroyed: a thread may start a program while the process ends.
struct added_entries {
    std::mutex lock;
    std::vector<std::string> entries;
};
added_entries& added() {
    static added_entries* const a = new added_entries;
    return *a;
}

}  // namespace

bool set_for_the_game(const std::string& name, const std::string& value) {
    if (name.empty() || name.find('=') != std::string::npos || std::getenv(name.c_str())) return false;
    if (::setenv(name.c_str(), value.c_str(), 0) != 0) return false;
    std::lock_guard<std::mutex> hold(added().lock);
    added().entries.push_back(name + "=" + value);
    return true;
}

std::vector<char*> for_children() {
    std::vector<char*> out;
    {
        std::lock_guard<std::mutex> hold(added().lock);
        for (char** e = environ; e && *e; ++e) {
            bool ours = false;
            for (const std::string& a : added().entries) ours = ours || std::strcmp(*e, a.c_str()) == 0;
            if (!ours) out.push_back(*e);
        }
    }
    out.push_back(nullptr);
    return out;
}

}  // namespace platform::environment
