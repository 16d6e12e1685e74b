// The self-updater: at start-up it compares the update server's version text with the running
// version, announces a different one, asks, downloads the signed package with audible progress,
// checks it and hands the swap of the program folder to our helper program, which runs once the
// game has ended.
//
// The update server (the installation setting update_url, scheme and host) serves under
// "/downloads/": harrowmere_version.txt, harrowmere_ful_package.zip, and beside the archive its
// manifest harrowmere_ful_package.manifest ("version=", "size=" and "sha256=" lines) with the
// publisher's Ed25519 signature over the manifest's bytes, harrowmere_ful_package.sig (64 raw
// bytes). The signature is checked against the installation setting update_public_key.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace updater {

// What start-up does after the check.
enum class check_result {
    go_on,     // no update, declined, or a failure that was reported: read the settings
    exit_now,  // the helper has been started: end the program at once with status 0
};

// The version text's address from the update_url setting ("" when the setting is missing).
std::string version_url();

// The whole update road; start-up calls it once, before the settings are read, with
// version_url(). Failures are shown in the message dialog and give go_on. Without an address
// (no update_url setting) the check is off: one diagnostic line, go_on.
[[nodiscard]] check_result check_for_updates(const std::string& url);

// The TLS settings of every request to the update server.
struct tls_context {
    std::string ca_file;  // empty: the system's root certificates
};
extern tls_context ssl_context;

// Speaks text untranslated.
void speak(const std::string& text);

// Fetches url into destination (replaced) with a rising beep per whole percent and the
// percentage spoken on Space; five attempts, 5 seconds apart. max_bytes (when not 0) bounds the
// body. Throws std::runtime_error("Download failed.") when every attempt failed.
void download_file(const std::string& url, const std::string& destination, uint64_t max_bytes = 0);

// The publisher's description of one package, only ever made by verify_manifest.
class verified_manifest {
public:
    const std::string& version() const { return version_; }
    uint64_t size() const { return size_; }
    const std::string& sha256() const { return sha256_; }

private:
    friend verified_manifest verify_manifest(const std::string&, const std::string&, const std::string&,
                                             const std::string&);
    std::string version_;
    uint64_t size_ = 0;
    std::string sha256_;
};

// Checks the signature over the manifest's bytes with the public key (its text form) and that
// the manifest is for expected_version. Throws std::runtime_error with the player's message.
verified_manifest verify_manifest(const std::string& manifest, const std::string& signature,
                                  const std::string& public_key_text, const std::string& expected_version);

// Where the update goes: the installed program's folder and our helper program. Tests point
// both elsewhere; empty values mean the running program's folder and the helper beside it.
struct install_location {
    std::string folder;
    std::string helper;
};
install_location set_install_location(install_location where);

// Checks the downloaded archive against the manifest (size and SHA-256) before opening it,
// tests every member, checks every path, unpacks into a fresh folder beside the archive, and
// starts the helper. Throws std::runtime_error with the player's message.
void install_update_zip(const std::string& zip_filename, const verified_manifest& manifest);

// Unpacks the archive beside itself (the same checks) and moves the entries of its top folder
// (named like the archive less its extension) up into the archive's folder.
void extract_and_replace(const std::string& zip_filename);

// Tests hear the updater's two sounds and its diagnostic lines through these.
struct hooks {
    // Loads and starts the announcement; the result keeps it playing until the check ends.
    std::function<std::shared_ptr<void>(const std::string& name)> announce;
    // One progress beep at pitch percent; may throw.
    std::function<void(const std::string& name, double pitch)> beep;
    // A diagnostic line (standard output).
    std::function<void(const std::string& line)> log;
};
hooks set_hooks(hooks h);

}  // namespace updater
