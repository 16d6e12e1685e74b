#include "platform/crypto.h"

#include <openssl/evp.h>

#include <cstring>
#include <memory>

namespace platform::crypto {
namespace {

constexpr size_t kBlock = 16;

struct CtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

// A context set up for one key and direction, kept per thread: every packet uses the same key,
// and setting the cipher up (looking it up, expanding the key) costs more than a packet's blocks.
struct kept_context {
    std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx;
    unsigned char key[kBlock] = {};
    bool ready = false;
};

kept_context& context_for(std::string_view key, bool encrypt) {
    thread_local kept_context kept[2];
    kept_context& k = kept[encrypt ? 1 : 0];
    if (!k.ctx) {
        k.ctx.reset(EVP_CIPHER_CTX_new());
        if (!k.ctx) throw CryptoError("no cipher context");
    }
    const auto* key_bytes = reinterpret_cast<const unsigned char*>(key.data());
    // The same key on a context that holds no part of a block: ECB carries nothing from one
    // block to the next, so the next message goes on from here without a new set-up.
    if (k.ready && std::memcmp(k.key, key_bytes, kBlock) == 0) return k;
    k.ready = false;
    if (EVP_CipherInit_ex(k.ctx.get(), EVP_aes_128_ecb(), nullptr, key_bytes, nullptr, encrypt ? 1 : 0) != 1)
        throw CryptoError("cipher set-up failed");
    // Padding is ours.
    EVP_CIPHER_CTX_set_padding(k.ctx.get(), 0);
    std::memcpy(k.key, key_bytes, kBlock);
    k.ready = true;
    return k;
}

// Runs AES-128-ECB over whole blocks, with OpenSSL's own padding switched off: padding is
// added and checked here, so both directions treat it the same way.
std::string run(std::string_view in, std::string_view key, bool encrypt) {
    if (key.size() != kBlock) throw CryptoError("the key must be 16 bytes");
    if (in.size() % kBlock != 0) throw CryptoError("the cipher text is not whole 16-byte blocks");
    struct forget_on_failure {
        kept_context& k;
        bool done = false;
        ~forget_on_failure() {
            // A failed run leaves the context in an unknown state: the next one sets it up anew.
            if (!done) k.ready = false;
        }
    };
    kept_context& kept = context_for(key, encrypt);
    forget_on_failure guard{kept};
    const auto& ctx = kept.ctx;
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
    if (static_cast<size_t>(total) != in.size()) {
        // Whole blocks without padding come out whole; should a cipher still hold some back,
        // the final step gives them, and the context is set up anew for the next message.
        if (EVP_CipherFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + total, &len) != 1)
            throw CryptoError("cipher failed");
        total += len;
        kept.ready = false;
    }
    out.erase(static_cast<size_t>(total));
    guard.done = true;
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
    plain.erase(plain.size() - n);
    return plain;
}

}  // namespace platform::crypto
