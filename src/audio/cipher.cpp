/*
 * Enciphers and deciphers sound data held in memory or in files, and hashes byte strings. Both
 * directions and both sources pass through one helper, which checks key and length before calling
 * the platform's AES. Failures detected here are thrown as cipher_error, and no state is kept
 * between calls.
 */
#include "audio/cipher.h"

#include <openssl/evp.h>

#include "platform/crypto.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

namespace audio::cipher {

namespace {

struct file_closer {
    void operator()(FILE* f) const { std::fclose(f); }
};
using file_ptr = std::unique_ptr<FILE, file_closer>;

std::string run(std::string_view in, const std::string& key, bool encrypt) {
    if (key.size() != 16) throw cipher_error("the sound key must be 16 bytes long");
    if (in.size() % 16 != 0)
        throw cipher_error("data length " + std::to_string(in.size()) + " is not a multiple of 16 bytes");
    try {
        return encrypt ? platform::crypto::aes128_ecb_encrypt(in, key, false)
                       : platform::crypto::aes128_ecb_decrypt(in, key, false);
    } catch (const platform::crypto::CryptoError& e) {
        // Rethrown as this module's own type, so callers need not know the platform's exception.
        throw cipher_error(std::string("AES-128 failed: ") + e.what());
    }
}

std::vector<uint8_t> to_bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Borrows the vector's memory without copying: v must outlive the view and not be resized
// meanwhile.
std::string_view view(const std::vector<uint8_t>& v, size_t n) {
    return std::string_view(reinterpret_cast<const char*>(v.data()), n);
}

}  // namespace

std::vector<uint8_t> encrypt_ecb(const std::vector<uint8_t>& plain, const std::string& key) {
    std::vector<uint8_t> in = plain;
    // Rounds up to whole blocks: 17 bytes become 32, while 16 stay 16 and empty input stays empty.
    in.resize((in.size() + 15) / 16 * 16, 0);
    return to_bytes(run(view(in, in.size()), key, true));
}

std::vector<uint8_t> decrypt_ecb(const std::vector<uint8_t>& data, const std::string& key) {
    return to_bytes(run(view(data, data.size()), key, false));
}

void decrypt_file(const std::string& in, const std::string& out, const std::string& key) {
    // Checked before out is opened, which would empty it; an empty input never reaches the check
    // in run.
    if (key.size() != 16) throw cipher_error("the sound key must be 16 bytes long");
    // "e": close-on-exec, so no child process inherits the package or the decrypted copy.
    file_ptr src(std::fopen(in.c_str(), "rbe"));
    if (!src) throw cipher_error("cannot open " + in + ": " + std::strerror(errno));
    file_ptr dst(std::fopen(out.c_str(), "wbe"));
    if (!dst) throw cipher_error("cannot create " + out + ": " + std::strerror(errno));
    // Blocks are independent in this mode, so the file is deciphered a piece at a time.
    std::vector<uint8_t> buf(65536);
    for (;;) {
        const size_t n = std::fread(buf.data(), 1, buf.size(), src.get());
        if (n == 0) {
            if (std::ferror(src.get())) throw cipher_error("cannot read " + in);
            break;
        }
        // A full buffer is 4096 whole blocks, so only a short last piece can fail the length
        // check; earlier pieces are already written by then.
        const std::string res = run(view(buf, n), key, false);
        if (std::fwrite(res.data(), 1, n, dst.get()) != n) throw cipher_error("cannot write " + out);
    }
    // Flushed here because file_closer ignores the result of fclose, which would hide a late write
    // error.
    if (std::fflush(dst.get()) != 0) throw cipher_error("cannot write " + out);
}

std::string sha256_hex(const std::string& bytes) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr) != 1)
        throw cipher_error("SHA-256 failed");
    static const char* hex = "0123456789abcdef";
    std::string s;
    for (unsigned i = 0; i < len; ++i) {
        // High half first: 0xAF gives "af", and the 32-byte digest gives 64 digits.
        s += hex[md[i] >> 4];
        s += hex[md[i] & 15];
    }
    return s;
}

}  // namespace audio::cipher
