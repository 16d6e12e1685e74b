// A URL reader over bytes in memory, as the media module's reader would give them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "audio/engine.h"

namespace audio_test {

// Serves reads by copying from a shared byte vector at a cursor that read advances and seek moves.
class memory_reader : public audio::byte_reader {
public:
    explicit memory_reader(std::shared_ptr<const std::vector<uint8_t>> b) : bytes_(std::move(b)) {}
    size_t read(void* dst, size_t size) override {
        // Cannot wrap, since pos_ never passes the size: with 10 bytes and pos_ 8, asking for 4
        // gives 2.
        const size_t k = std::min(size, bytes_->size() - pos_);
        if (k) std::memcpy(dst, bytes_->data() + pos_, k);
        pos_ += k;
        return k;
    }
    int64_t length() const override { return int64_t(bytes_->size()); }
    bool seek(int64_t offset) override {
        // The end itself is allowed, and the next read there returns 0; a refused seek leaves pos_
        // unchanged.
        if (offset < 0 || uint64_t(offset) > bytes_->size()) return false;
        pos_ = size_t(offset);
        return true;
    }
    int64_t tell() const override { return int64_t(pos_); }

private:
    std::shared_ptr<const std::vector<uint8_t>> bytes_;
    size_t pos_ = 0;
};

}  // namespace audio_test
