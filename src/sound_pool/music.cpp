#include "sound_pool/music.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <typeinfo>

#include "widgets/dlg.h"

namespace music {

namespace {

// "kind: message" of the exception in flight.
std::string report(const std::exception& e) {
    int status = 0;
    char* kind = abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status);
    std::string out = (status == 0 && kind) ? kind : typeid(e).name();
    std::free(kind);
    return out + ": " + e.what();
}

void show(const std::string& text) {
    if (show_error)
        show_error(text);
    else
        shown_in_dialog(text);
}

}  // namespace

void shown_in_dialog(const std::string& text) {
    std::fprintf(stderr, "harrowmere: %s\n", text.c_str());
    // The player hears the failure in the message dialog and closes it before the game goes on.
    dlg::dlg(text);
}

music::music(const std::string& track_name, double start_volume) {
    try {
        name = track_name;
        handle = std::make_shared<sound_pool::sound>();
        handle->load("sounds\\" + track_name + "intro.ogg", true);
        handle->volume(start_volume);
        handle->play();
        nhandle = std::make_shared<sound_pool::sound>();
        nhandle->load("sounds\\" + track_name + ".ogg", true);
        nhandle->handle.looping(true);
        // The mixer starts the loop at the intro's end, at the intro's volume then.
        handle->handle.chain(nhandle->handle);
        musics.push_back(this);
    } catch (const std::exception& e) {
        // An intro that plays goes on to its end; nothing follows it.
        nhandle.reset();
        show("error: " + report(e));
    }
}

music::~music() {
    std::erase(musics, this);
    if (handle || nhandle) {
        try {
            stop();
        } catch (...) {
        }
    }
}

void music::check_intro() {
    if (!handle || !nhandle || handle == nhandle) return;
    const audio::stream& loop = nhandle->handle;
    if (!loop || loop.active() == audio::active::stopped) return;
    // The intro has handed over: the loop takes its volume in the callers' view too.
    nhandle->volume(handle->volume());
    handle = nhandle;
}

std::shared_ptr<sound_pool::sound> music::current() {
    check_intro();
    return handle;
}

void music::stop() {
    std::erase(musics, this);
    paused_.clear();
    // Silence the intro before the loop, and end the chain first, so that the intro cannot
    // start the loop behind the stop.
    if (handle && handle != nhandle && handle->handle) {
        try {
            handle->handle.chain(audio::stream());
        } catch (const audio::error&) {
        }
        handle->stop();
    }
    if (nhandle && nhandle->handle) {
        try {
            nhandle->handle.stop();
            nhandle->handle.set_position(0);
        } catch (const audio::error&) {
        }
    }
    // Dropping the sounds frees their streams.
    nhandle.reset();
    handle.reset();
}

void pause_all_musics() {
    for (music* m : musics) {
        try {
            m->check_intro();
            for (auto* s : {&m->handle, &m->nhandle}) {
                if (!*s || !(*s)->handle) continue;
                if (std::find(m->paused_.begin(), m->paused_.end(), *s) != m->paused_.end()) continue;
                if (!(*s)->handle.is_playing()) continue;
                (*s)->handle.pause();
                m->paused_.push_back(*s);
            }
        } catch (const std::exception&) {
            // A track that cannot be paused is left as it is.
        }
    }
}

void resume_all_musics() {
    for (music* m : musics) {
        auto paused = std::move(m->paused_);
        m->paused_.clear();
        for (auto& s : paused)
            if (s->handle) s->handle.play(false);
    }
}

}  // namespace music
