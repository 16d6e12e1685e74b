// Update packages for tests, made with independent tools: zip archives written by Python's
// zipfile, Ed25519 keys and signatures from the openssl command line.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace test_support {

struct ZipMember {
    std::string name;
    std::string data;
    unsigned mode = 0644;  // Unix permission bits (and type bits, e.g. 0120777 for a link)
    bool stored = false;   // no compression (for damaging a member's bytes in place)
};

// Writes the members, in order, with Python's zipfile. Two members may share a name.
void write_zip(const std::string& path, const std::vector<ZipMember>& members);
// Several archives with one run of Python (which is slow to start).
void write_zips(const std::vector<std::pair<std::string, std::vector<ZipMember>>>& archives);

// Flips one byte inside the first occurrence of `inside` in the file (a stored member's data).
void damage_file(const std::string& path, const std::string& inside);

// An Ed25519 key pair made by `openssl genpkey`.
struct SigningKey {
    std::string private_pem;  // path
    std::string public_text;  // the base64 body line of `openssl pkey -pubout`
};
SigningKey make_signing_key(const std::string& folder, const std::string& name = "publisher");

// The 64-byte signature of data, made by `openssl pkeyutl -sign -rawin`.
std::string sign(const SigningKey& key, const std::string& data);

// The manifest text of a package file: version, size and SHA-256 (from `openssl dgst`).
std::string manifest_for(const std::string& version, const std::string& package_path);

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& data);

}  // namespace test_support
