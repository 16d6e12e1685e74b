// Folders, the machine identifier and the installation settings.
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "platform/platform.h"

namespace platform {
namespace {

// An unset variable and an empty one both come back as an empty string, so callers need only test
// empty().
std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

// An XDG-style variable counts only when it holds an absolute path.
std::string absolute_env(const char* name) {
    std::string v = env(name);
    return !v.empty() && v[0] == '/' ? v : std::string();
}

// For " a b " the first and last non-blank positions are 1 and 3, so substr(1, 3) gives "a b". A
// string of blanks alone returns before npos can enter that sum.
std::string trim(const std::string& s) {
    const char* blanks = " \t\r\n\v\f";
    size_t b = s.find_first_not_of(blanks);
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(blanks);
    return s.substr(b, e - b + 1);
}

// ok tells whether the file opened, which separates a missing file from an empty one: both return
// an empty string.
std::string read_file(const std::string& path, bool& ok) {
    std::ifstream in(path, std::ios::binary);
    ok = static_cast<bool>(in);
    if (!ok) return {};
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::string user_config_home() {
    std::string v = absolute_env("XDG_CONFIG_HOME");
    return v.empty() ? folders::home() + "/.config" : v;
}

// The documents folder named in user-dirs.dirs: XDG_DOCUMENTS_DIR="$HOME/..." or "/...".
std::string documents_from_user_dirs() {
    bool ok = false;
    std::string text = read_file(user_config_home() + "/user-dirs.dirs", ok);
    if (!ok) return {};
    std::istringstream lines(text);
    std::string line, found;
    while (std::getline(lines, line)) {
        line = trim(line);
        const std::string key = "XDG_DOCUMENTS_DIR=";
        if (line.compare(0, key.size(), key) != 0) continue;
        std::string v = line.substr(key.size());
        if (v.size() < 2 || v.front() != '"' || v.back() != '"') continue;
        v = v.substr(1, v.size() - 2);
        std::string unescaped;
        // Drops each escaping backslash and keeps the character after it; a lone backslash at the
        // very end stays.
        for (size_t i = 0; i < v.size(); ++i) {
            if (v[i] == '\\' && i + 1 < v.size()) ++i;
            unescaped += v[i];
        }
        // Only a whole $HOME is expanded: "$HOMEWORK/x" stays as it is and is then passed over as
        // not absolute. With home /home/u, "$HOME/Docs/" ends up as /home/u/Docs.
        if (unescaped.compare(0, 5, "$HOME") == 0 && (unescaped.size() == 5 || unescaped[5] == '/'))
            unescaped = folders::home() + unescaped.substr(5);
        if (unescaped.empty() || unescaped[0] != '/') continue;
        while (unescaped.size() > 1 && unescaped.back() == '/') unescaped.pop_back();
        found = unescaped;  // the last one counts, as in the shell
    }
    return found;
}

}  // namespace

namespace folders {

// Tries HOME, then the user's entry in the password database, then "/", so the result is never
// empty and callers can append to it.
std::string home() {
    std::string h = env("HOME");
    if (!h.empty()) return h;
    if (const passwd* pw = getpwuid(getuid()))
        if (pw->pw_dir && *pw->pw_dir) return pw->pw_dir;
    return "/";
}

// APPDATA is taken as it stands, relative or not. The search for user-dirs.dirs goes through
// user_config_home and so ignores it.
std::string config() {
    std::string v = env("APPDATA");
    if (!v.empty()) return v;
    return user_config_home();
}

std::string documents() {
    std::string v = documents_from_user_dirs();
    return v.empty() ? home() + "/Documents" : v;
}

std::string temp() {
    std::string v = absolute_env("TMPDIR");
    return v.empty() ? "/tmp" : v;
}

std::string cache() {
    std::string v = absolute_env("XDG_CACHE_HOME");
    return v.empty() ? home() + "/.cache" : v;
}

// Without HARROWMERE_HOME this is the folder the running executable lies in, or the current folder
// when that link cannot be read. Failures land in ec instead of being thrown.
std::string program() {
    std::string v = env("HARROWMERE_HOME");
    if (!v.empty()) return v;
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty()) return std::filesystem::current_path(ec).string();
    return exe.parent_path().string();
}

}  // namespace folders

// Machine identifier.

namespace {
// Makes the identifier ours alone: the raw machine id never leaves the machine, and other
// programs that hash it get different values.
constexpr char kMachineIdKey[] = "Harrowmere machine identifier 1";
}  // namespace

// Trims the text, takes its HMAC-SHA256 under kMachineIdKey and writes the first 16 digest bytes
// as upper-case hex. The key's closing NUL is left out by the "- 1". A change to the key, its
// length or the trimming gives every machine a new identifier.
std::optional<std::string> machine_id_from_text(const std::string& id_text) {
    std::string id = trim(id_text);
    if (id.empty()) return std::nullopt;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!HMAC(EVP_sha256(), kMachineIdKey, sizeof kMachineIdKey - 1,
              reinterpret_cast<const unsigned char*>(id.data()), id.size(), digest, &length) ||
        length < 16)
        return std::nullopt;
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (int i = 0; i < 16; ++i) {
        // Dashes before bytes 4, 6, 8 and 10 give groups of 8-4-4-4-12 digits, 36 characters in
        // all.
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

// A file that is missing, or whose first line is blank, passes the turn to the next path.
std::optional<std::string> machine_id() {
    for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
        bool ok = false;
        std::string text = read_file(path, ok);
        if (!ok) continue;
        std::string first_line = text.substr(0, text.find('\n'));
        if (auto id = machine_id_from_text(first_line)) return id;
    }
    return std::nullopt;
}

// Installation settings.

namespace install_settings {
namespace {

// lock guards both loaded and values; load() does not take it, so its callers must already hold
// it.
struct Store {
    std::mutex lock;
    bool loaded = false;
    std::map<std::string, std::string> values;
};

Store& store() {
    static Store* s = new Store;  // never destroyed: read from any thread until the end
    return *s;
}

const std::map<std::string, std::string>& defaults() {
    static const std::map<std::string, std::string> d = {
        {"server_address", "127.0.0.1"},
        {"server_port", "3030"},
        {"instance_address", "127.0.0.1"},
    };
    return d;
}

// loaded is set before the file is read, so a missing file is not tried again on each get(), only
// on reload().
void load(Store& s) {
    s.values.clear();
    s.loaded = true;
    std::string path = folders::program() + "/harrowmere.conf";
    bool ok = false;
    std::string text = read_file(path, ok);
    if (!ok) return;
    std::vector<int> bad;
    // parse keeps repeated keys in file order, so the last one wins here.
    for (auto& [k, v] : parse(text, &bad)) s.values[k] = v;
    // Only line numbers: the values may be keys.
    for (int n : bad)
        std::fprintf(stderr, "harrowmere: %s line %d is not \"key = value\" and is skipped\n", path.c_str(), n);
}

}  // namespace

// Splits at the first '=', so "a = b=c" gives the value "b=c". A '#' starts a comment only at the
// head of a line; later ones belong to the value. Blank and comment lines still count in the
// numbers put into bad_lines, which start at 1.
std::vector<std::pair<std::string, std::string>> parse(const std::string& text, std::vector<int>* bad_lines) {
    std::vector<std::pair<std::string, std::string>> out;
    std::string body = text;
    // A UTF-8 byte order mark is not a blank to trim, so it would otherwise become part of the
    // first key.
    if (body.compare(0, 3, "\xEF\xBB\xBF") == 0) body.erase(0, 3);
    std::istringstream lines(body);
    std::string line;
    int number = 0;
    while (std::getline(lines, line)) {
        ++number;
        std::string t = trim(line);
        if (t.empty() || t[0] == '#') continue;
        size_t eq = t.find('=');
        std::string key = eq == std::string::npos ? std::string() : trim(t.substr(0, eq));
        // Catches both a line without '=' and one with nothing before it. "key =" passes, with an
        // empty value.
        if (key.empty()) {
            if (bad_lines) bad_lines->push_back(number);
            continue;
        }
        out.emplace_back(key, trim(t.substr(eq + 1)));
    }
    return out;
}

std::optional<std::string> get(const std::string& key) {
    // A run against another server without touching the file (scripts/try and its practice
    // server): HARROWMERE_SERVER_ADDRESS and HARROWMERE_SERVER_PORT, when set, come first.
    if (key == "server_address" || key == "server_port") {
        const std::string name = key == "server_address" ? "HARROWMERE_SERVER_ADDRESS" : "HARROWMERE_SERVER_PORT";
        std::string value = env(name.c_str());
        if (!value.empty()) return value;
    }
    Store& s = store();
    // Held through the first load as well, so threads that arrive together read the file once and
    // none sees a half-filled map.
    std::lock_guard<std::mutex> g(s.lock);
    if (!s.loaded) load(s);
    auto it = s.values.find(key);
    // An empty value counts as not set, so the default (if any) still holds.
    if (it != s.values.end() && !it->second.empty()) return it->second;
    auto d = defaults().find(key);
    if (d != defaults().end()) return d->second;
    return std::nullopt;
}

// Reads the file under the lock, so a get() on another thread waits and then finds the new values.
// If the file has gone, the old values are dropped and the defaults apply.
void reload() {
    Store& s = store();
    std::lock_guard<std::mutex> g(s.lock);
    load(s);
}

}  // namespace install_settings
}  // namespace platform
