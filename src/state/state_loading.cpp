#include "state/state_loading.h"

#include "audio/engine.h"
#include "platform/platform.h"
#include "sound_pool/package.h"
#include "state/timer.h"
#include "state/v.h"

namespace v {

void load() {
    // Each step does its work once; a second call finds it done.
    platform::events();   // SDL, with its input
    platform::speech();   // the speech output v::speak uses
    sound_pool::package::load();
    // The master volume of the state's utilities is the audio output's stream volume.
    master_volume_hook() = {[] { return audio::master_volume(); },
                            [](int level) { audio::set_master_volume(level); }};
    timer::clock();       // the shared clock and its thread
}

void start() {
    load();
    get();
}

}  // namespace v
