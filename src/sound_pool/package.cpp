/*
 * Reads the encrypted list of shipped sounds into the pool's sound_list and holds the one pool in
 * a pointer that load fills and unload empties. A list that is missing, unreadable, too large or
 * undecryptable ends the program, while one that decrypts but holds no usable record leaves the
 * names empty. load has to run before pool, which dereferences that pointer, and before
 * bind_state, which copies it into the shared state.
 */
#include "sound_pool/package.h"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <vector>

#include "audio/cipher.h"
#include "sound_pool/sound.h"
#include "platform/platform.h"
#include "sound_pool/sound_pool.h"
#include "state/sd.h"
#include "state/v.h"

namespace sound_pool {

namespace {

std::unique_ptr<sound_pool>& the_pool() {
    static std::unique_ptr<sound_pool> pool;
    return pool;
}

// The list holds a few thousand short names; anything far larger is not a list.
constexpr std::streamoff max_list_bytes = 16 << 20;

// The list cannot be read at all (the file is there): the player gets the same box as for a
// missing list, the reason goes to the log.
[[noreturn]] void cannot_verify(const std::string& reason) {
    std::cerr << "sound list: " << reason << std::endl;
    display_error(package::cannot_verify_text);
    end_program(1);
}

}  // namespace

std::string package::sound_list_path() { return "sounds/sound_list.dat"; }

void sound_pool::get_sound_list() {
    const std::string path = package::sound_list_path();
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::error_code ec;
        // The error_code form does not throw: a lookup that fails counts as missing and gets the
        // box without a log line.
        if (!std::filesystem::exists(path, ec)) {
            display_error(package::cannot_verify_text);
            end_program(1);
        }
        cannot_verify("cannot open " + path);
    }
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    // tellg gives -1 on failure, which must be caught before the cast to size_t makes it huge;
    // exactly 16 MiB (16777216 bytes) still passes.
    if (size < 0 || size > max_list_bytes) cannot_verify("unexpected size of " + path);
    in.seekg(0, std::ios::beg);
    std::vector<uint8_t> data(static_cast<size_t>(size));
    if (size > 0 && !in.read(reinterpret_cast<char*>(data.data()), size))
        cannot_verify("cannot read " + path);

    // Decrypted in memory: no plain copy of the list ever reaches the disk.
    std::vector<uint8_t> plain;
    try {
        plain = audio::cipher::decrypt_ecb(data, sound_key());
    } catch (const std::exception& e) {
        cannot_verify(std::string("cannot decrypt: ") + e.what());
    }
    // Clearing first makes a repeated read replace the names instead of appending to them.
    sound_list.clear();
    const auto record =
        sd::read_record(std::string_view(reinterpret_cast<const char*>(plain.data()), plain.size()));
    if (!record) return;
    const value::Value* list = record->find(value::Value("sound_list"));
    if (!list) return;
    const std::vector<value::Value>* entries = nullptr;
    if (const auto* l = list->get_if<value::List>()) entries = &l->items;
    else if (const auto* t = list->get_if<value::Tuple>()) entries = &t->items;
    if (!entries) return;
    for (const value::Value& e : *entries)
        if (const auto* text = e.get_if<std::string>()) sound_list.push_back(*text);
}

void decrypt_file(const std::string& input_file, const std::string& output_file,
                  const std::string& key) {
    audio::cipher::decrypt_file(input_file, output_file, key);
}

void package::load() {
    if (the_pool()) return;
    // The output comes first: if opening it throws, the_pool() is still empty and a later load
    // tries again.
    if (open_audio_output) open_output();
    the_pool() = std::make_unique<sound_pool>();
}

sound_pool& package::pool() { return *the_pool(); }

bool package::loaded() { return the_pool() != nullptr; }

void package::unload() {
    // Compared before the reset, while the pool's address is still at hand; a name bound to
    // another pool stays.
    if (v::sp == the_pool().get()) v::sp = nullptr;
    if (v::msp == the_pool().get()) v::msp = nullptr;
    the_pool().reset();
}

// Without a pool both names become null and the steps are not set.
void package::bind_state() {
    v::sp = the_pool().get();
    if (v::sp) {
        v::sp->pan_step = 8.5;
        v::sp->volume_step = 0.85;
    }
    v::msp = v::sp;
}

}  // namespace sound_pool
