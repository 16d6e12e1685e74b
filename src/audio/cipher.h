// AES-128 in ECB mode (the sound files' cipher) and SHA-256, on OpenSSL.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace audio::cipher {

// A cipher failure: a wrong key length, a length that is not whole 16-byte blocks, a file
// that cannot be read or written.
class cipher_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Encrypts block by block with no padding added: the input is zero-filled up to a whole block.
std::vector<uint8_t> encrypt_ecb(const std::vector<uint8_t>& plain, const std::string& key);
// Decrypts block by block; nothing is removed from the end. The length must be whole blocks.
std::vector<uint8_t> decrypt_ecb(const std::vector<uint8_t>& data, const std::string& key);
// Decrypts the file in into the file out (created or emptied), 65536 bytes at a time.
void decrypt_file(const std::string& in, const std::string& out, const std::string& key);

// Lower-case hexadecimal SHA-256 of the bytes.
std::string sha256_hex(const std::string& bytes);

}  // namespace audio::cipher
