/*
 * Hashes files with SHA-256 and checks Ed25519 signatures through OpenSSL's EVP interface. Key
 * text goes through base64_decode and a length check in public_key_from_text, which yields the raw
 * 32 bytes that verify_ed25519 takes as its key. The functions share no state, and unique_ptr with
 * the deleters below releases the OpenSSL objects on early returns and throws. An unreadable file
 * throws, while bad key text gives nullopt and a bad signature gives false.
 */
#include "platform/signing.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace platform::signing {
namespace {

struct MdFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct KeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};

std::optional<std::string> base64_decode(std::string_view text) {
    std::string clean;
    for (char ch : text)
        if (ch != ' ' && ch != '\t' && ch != '\r' && ch != '\n') clean += ch;
    // Base64 comes in groups of four characters; the upper limit also keeps the length well within
    // EVP_DecodeBlock's int.
    if (clean.empty() || clean.size() % 4 != 0 || clean.size() > 4096) return std::nullopt;
    std::string out(clean.size() / 4 * 3, '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(clean.data()), int(clean.size()));
    if (n < 0) return std::nullopt;
    // EVP_DecodeBlock counts padding as decoded zero bytes, so they are cut off here: 44
    // characters ending in one '=' give n = 33, and 33 - 1 leaves a 32-byte key.
    size_t pad = 0;
    if (clean.back() == '=') ++pad;
    if (clean.size() >= 2 && clean[clean.size() - 2] == '=') ++pad;
    out.resize(size_t(n) - pad);
    return out;
}

// The DER form of an Ed25519 public key is this fixed prefix followed by the raw 32 bytes.
constexpr unsigned char kSpkiPrefix[] = {0x30, 0x2a, 0x30, 0x05, 0x06, 0x03, 0x2b, 0x65, 0x70, 0x03, 0x21, 0x00};

}  // namespace

file_digest digest_file(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
    std::unique_ptr<EVP_MD_CTX, MdFree> ctx(EVP_MD_CTX_new());
    EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
    file_digest d;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Kept because close may overwrite errno before the message is built.
            int err = errno;
            ::close(fd);
            throw std::runtime_error("cannot read " + path + ": " + std::strerror(err));
        }
        if (n == 0) break;
        EVP_DigestUpdate(ctx.get(), buf, size_t(n));
        d.size += (unsigned long long)n;
    }
    ::close(fd);
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx.get(), md, &len);
    static const char hex[] = "0123456789abcdef";
    for (unsigned i = 0; i < len; ++i) {
        d.sha256 += hex[md[i] >> 4];
        d.sha256 += hex[md[i] & 15];
    }
    return d;
}

std::optional<std::string> public_key_from_text(std::string_view text) {
    auto raw = base64_decode(text);
    if (!raw) return std::nullopt;
    if (raw->size() == 32) return raw;
    // 12 prefix bytes and 32 key bytes make 44; testing the length first keeps memcmp inside the
    // data.
    if (raw->size() == sizeof kSpkiPrefix + 32 && std::memcmp(raw->data(), kSpkiPrefix, sizeof kSpkiPrefix) == 0)
        return raw->substr(sizeof kSpkiPrefix);
    return std::nullopt;
}

bool verify_ed25519(std::string_view public_key, std::string_view message, std::string_view signature) {
    // The key call below reads 32 bytes whatever the view holds, so the length must be settled
    // first.
    if (public_key.size() != 32 || signature.size() != 64) return false;
    std::unique_ptr<EVP_PKEY, KeyFree> key(EVP_PKEY_new_raw_public_key(
        EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(public_key.data()), 32));
    if (!key) return false;
    std::unique_ptr<EVP_MD_CTX, MdFree> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
    // Errors may come back as negative numbers, so only exactly 1 counts as a match.
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                            reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

}  // namespace platform::signing
