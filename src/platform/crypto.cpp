#include "platform/crypto.h"

#include <openssl/evp.h>

#include <memory>

namespace platform::crypto {
namespace {

constexpr size_t kBlock = 16;

struct CtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

// Runs AES-128-ECB over whole blocks, with OpenSSL's own padding switched off: padding is
// added and checked here, so both directions treat it the same way.
std::string run(std::string_view in, std::string_view key, bool encrypt) {
    if (key.size() != kBlock) throw CryptoError("the key must be 16 bytes");
    if (in.size() % kBlock != 0) throw CryptoError("the cipher text is not whole 16-byte blocks");
    std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
    if (!ctx) throw CryptoError("no cipher context");
    const auto* k = reinterpret_cast<const unsigned char*>(key.data());
    if (EVP_CipherInit_ex(ctx.get(), EVP_aes_128_ecb(), nullptr, k, nullptr, encrypt ? 1 : 0) != 1)
        throw CryptoError("cipher set-up failed");
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    std::string out(in.size() + kBlock, '\0');
    int len = 0;
    int total = 0;
    // EVP takes int lengths: feed large inputs in pieces.
    size_t done = 0;
    while (done < in.size()) {
        size_t piece = std::min<size_t>(in.size() - done, size_t{1} << 30);
        if (EVP_CipherUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + total, &len,
                             reinterpret_cast<const unsigned char*>(in.data()) + done,
                             static_cast<int>(piece)) != 1)
            throw CryptoError("cipher failed");
        total += len;
        done += piece;
    }
    if (EVP_CipherFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + total, &len) != 1)
        throw CryptoError("cipher failed");
    total += len;
    out.resize(static_cast<size_t>(total));
    return out;
}

}  // namespace

std::string aes128_ecb_encrypt(std::string_view plain, std::string_view key, bool pad) {
    if (!pad) return run(plain, key, true);
    std::string padded(plain);
    size_t n = kBlock - plain.size() % kBlock;  // 1..16: a whole extra block when already aligned
    padded.append(n, static_cast<char>(n));
    return run(padded, key, true);
}

std::string aes128_ecb_decrypt(std::string_view cipher, std::string_view key, bool pad) {
    std::string plain = run(cipher, key, false);
    if (!pad) return plain;
    if (plain.empty()) throw CryptoError("no pad bytes");
    auto n = static_cast<unsigned char>(plain.back());
    if (n < 1 || n > kBlock || n > plain.size()) throw CryptoError("wrong pad bytes");
    for (size_t i = plain.size() - n; i < plain.size(); ++i)
        if (static_cast<unsigned char>(plain[i]) != n) throw CryptoError("wrong pad bytes");
    plain.resize(plain.size() - n);
    return plain;
}

}  // namespace platform::crypto
