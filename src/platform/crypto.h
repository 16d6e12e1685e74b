// AES-128 in ECB mode, the cipher of the game's packets and of its shipped files.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace platform::crypto {

// Raised for a wrong key length, a cipher text that is not whole blocks, or bad pad bytes.
struct CryptoError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Enciphers plain under a 16-byte key. With pad, PKCS#7 pad bytes (1 to 16) are added first;
// without, plain must already be whole 16-byte blocks.
std::string aes128_ecb_encrypt(std::string_view plain, std::string_view key, bool pad);

// Deciphers whole 16-byte blocks under a 16-byte key. With pad, the PKCS#7 pad bytes are
// checked (every one of them) and removed.
std::string aes128_ecb_decrypt(std::string_view cipher, std::string_view key, bool pad);

}  // namespace platform::crypto
