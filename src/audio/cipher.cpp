#include "audio/cipher.h"

#include <openssl/evp.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace audio::cipher {

namespace {

struct ctx_free {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using ctx_ptr = std::unique_ptr<EVP_CIPHER_CTX, ctx_free>;

ctx_ptr make_ctx(const std::string& key, bool encrypt) {
    if (key.size() != 16) throw cipher_error("the sound key must be 16 bytes long");
    ctx_ptr ctx(EVP_CIPHER_CTX_new());
    if (!ctx) throw cipher_error("cannot make a cipher context");
    if (EVP_CipherInit_ex(ctx.get(), EVP_aes_128_ecb(), nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                          nullptr, encrypt ? 1 : 0) != 1)
        throw cipher_error("cannot set up AES-128");
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    return ctx;
}

void run(EVP_CIPHER_CTX* ctx, const uint8_t* in, size_t n, uint8_t* out) {
    if (n % 16 != 0) throw cipher_error("data length " + std::to_string(n) + " is not a multiple of 16 bytes");
    int len = 0;
    if (n > 0 && EVP_CipherUpdate(ctx, out, &len, in, int(n)) != 1) throw cipher_error("AES-128 failed");
}

struct file_closer {
    void operator()(FILE* f) const { std::fclose(f); }
};
using file_ptr = std::unique_ptr<FILE, file_closer>;

}  // namespace

std::vector<uint8_t> encrypt_ecb(const std::vector<uint8_t>& plain, const std::string& key) {
    auto ctx = make_ctx(key, true);
    std::vector<uint8_t> in = plain;
    in.resize((in.size() + 15) / 16 * 16, 0);
    std::vector<uint8_t> out(in.size());
    run(ctx.get(), in.data(), in.size(), out.data());
    return out;
}

std::vector<uint8_t> decrypt_ecb(const std::vector<uint8_t>& data, const std::string& key) {
    auto ctx = make_ctx(key, false);
    std::vector<uint8_t> out(data.size());
    run(ctx.get(), data.data(), data.size(), out.data());
    return out;
}

void decrypt_file(const std::string& in, const std::string& out, const std::string& key) {
    auto ctx = make_ctx(key, false);
    file_ptr src(std::fopen(in.c_str(), "rb"));
    if (!src) throw cipher_error("cannot open " + in + ": " + std::strerror(errno));
    file_ptr dst(std::fopen(out.c_str(), "wb"));
    if (!dst) throw cipher_error("cannot create " + out + ": " + std::strerror(errno));
    std::vector<uint8_t> buf(65536), res(65536);
    for (;;) {
        const size_t n = std::fread(buf.data(), 1, buf.size(), src.get());
        if (n == 0) {
            if (std::ferror(src.get())) throw cipher_error("cannot read " + in);
            break;
        }
        run(ctx.get(), buf.data(), n, res.data());
        if (std::fwrite(res.data(), 1, n, dst.get()) != n) throw cipher_error("cannot write " + out);
    }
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
        s += hex[md[i] >> 4];
        s += hex[md[i] & 15];
    }
    return s;
}

}  // namespace audio::cipher
