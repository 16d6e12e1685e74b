// Checking what the publisher signed: SHA-256 digests and Ed25519 signatures (OpenSSL).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform::signing {

// The SHA-256 digest of a file in lower-case hex and its size in bytes. Throws
// std::runtime_error when the file cannot be read.
struct file_digest {
    std::string sha256;
    unsigned long long size = 0;
};
file_digest digest_file(const std::string& path);

// An Ed25519 public key (the raw 32 bytes) from its text form: base64 of the raw key, or base64
// of the key's DER form (the body line of `openssl pkey -pubout`). None for anything else.
std::optional<std::string> public_key_from_text(std::string_view text);

// True when signature (64 bytes) is the signer's Ed25519 signature over message.
bool verify_ed25519(std::string_view public_key, std::string_view message, std::string_view signature);

}  // namespace platform::signing
