// A listener update passes by the items it placed before for the same listener: what it leaves
// must be what placing every item again would leave, whatever happened in between.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "pool_fixture.h"

using namespace pool_test;
using sound_pool::item_ptr;

namespace {

class PlacementCache : public PoolFixture {
protected:
    void SetUp() override {
        PoolFixture::SetUp();
        tone("sounds/hum.ogg", 500, 3.0);
        tone("sounds/blip.ogg", 900, 0.05);
    }
    sound_pool::sound_pool pool{std::vector<std::string>{}};
};

struct heard {
    uint32_t changes;
    uint32_t stream;
    double pan, volume, pitch;
};

heard heard_of(const item_ptr& item) {
    const auto& s = *item->handle;
    return {s.changes(), s.handle.id(), s.pan(), s.volume(), s.pitch()};
}

// Places every item of the pool again, as a listener update did before it remembered anything
// (idle items, which have ended, were passed by then too), and fails when that changes a sound.
void expect_nothing_left_to_place(sound_pool::sound_pool& pool, double x, double y, double z, double facing,
                                  int step) {
    for (size_t i = 0; i < pool.items.size(); ++i) {
        const item_ptr& item = pool.items[i];
        if (item->idle_) continue;
        const heard was = heard_of(item);
        if (item->looping) {
            item->update(x, y, z, pool.max_distance, facing);
        } else if (!item->stationary) {
            item->update_listener_position(x, y, z, facing);
        }
        const heard now = heard_of(item);
        ASSERT_EQ(now.changes, was.changes)
            << "step " << step << ", item " << i << ": placed again it changed (pan " << was.pan << " -> "
            << now.pan << ", volume " << was.volume << " -> " << now.volume << ", pitch " << was.pitch << " -> "
            << now.pitch << ")";
        ASSERT_EQ(now.stream, was.stream) << "step " << step << ", item " << i << ": placed again it (un)loaded";
    }
}

}  // namespace

// Random listener moves and turns (a third of them to where the listener already is), new
// sounds, moves, range and start-value changes, zone volumes, mutes, direct volume changes,
// ends and resets, with a short maximum distance so that looping sounds unload and reload.
TEST_F(PlacementCache, AListenerUpdateLeavesWhatPlacingEveryItemAgainWould) {
    std::mt19937 rng(20240611);
    std::uniform_real_distribution<double> pos(-25, 25), small(0, 3), level(-40, 5), chance(0, 1);
    std::uniform_int_distribution<int> facing_of(0, 359), op_of(0, 11);
    pool.max_distance = 30;
    pool.pan_step = 8.5;
    pool.volume_step = 0.85;
    std::vector<item_ptr> held;
    double lx = 0, ly = 0, lz = 0, facing = 0;
    int listener_updates = 0;

    auto some_item = [&]() -> item_ptr {
        if (held.empty()) return nullptr;
        return held[std::uniform_int_distribution<size_t>(0, held.size() - 1)(rng)];
    };

    for (int step = 0; step < 4000; ++step) {
        const int op = op_of(rng);
        if (op <= 3) {
            // The listener: moved, turned, or where it was.
            if (chance(rng) < 0.66) {
                if (chance(rng) < 0.5) {
                    lx = pos(rng);
                    ly = pos(rng);
                    lz = chance(rng) < 0.3 ? pos(rng) / 5 : 0;
                }
                if (chance(rng) < 0.5) facing = facing_of(rng);
            }
            pool.update_listener_3d(lx, ly, lz, facing);
            ++listener_updates;
            ASSERT_NO_FATAL_FAILURE(expect_nothing_left_to_place(pool, lx, ly, lz, facing, step));
        } else if (op == 4) {
            pool.pan_step = chance(rng) < 0.5 ? 8.5 : 1.7;
            pool.volume_step = chance(rng) < 0.5 ? 0.85 : 0.1;
            pool.behind_pitch_decrease = chance(rng) < 0.5 ? 4 : 0;
            const bool looping = chance(rng) < 0.6;
            auto played = pool.play_3d(looping ? "sounds\\hum.ogg" : "sounds\\blip.ogg", lx, ly, lz, pos(rng),
                                       pos(rng), chance(rng) < 0.2 ? 1.0 : 0.0, true, false, looping,
                                       chance(rng) < 0.5 ? 100 : 120);
            if (played.is_item() && held.size() < 60) held.push_back(played.item());
        } else if (auto item = some_item()) {
            switch (op) {
                case 5:
                    // A player's move: its sounds follow, placed for the facing of the moment.
                    if (chance(rng) < 0.5) pool.update_sound_3d(item, pos(rng), pos(rng), 0, facing);
                    else pool.update_sound_3d(item, pos(rng), pos(rng), 0);
                    break;
                case 6:
                    pool.update_sound_range_3d(item, small(rng), small(rng), small(rng), small(rng), small(rng),
                                               small(rng));
                    break;
                case 7: pool.update_sound_start_values(item, small(rng) * 10, level(rng), 100); break;
                case 8:
                    // A muffling zone: turned down, muted, or given back its level.
                    item->change_volume(chance(rng) < 0.2 ? -100 : level(rng));
                    break;
                case 9: item->handle->volume(level(rng)); break;
                case 10: pool.destroy_sound(item); break;
                default:
                    // Time passes: the one-shot sounds end.
                    audio::render(4096);
                    break;
            }
        }
    }
    EXPECT_GT(listener_updates, 1000);
}

// The cases a random walk meets seldom, one by one: each changes something a placement reads and
// then asks for a listener update for the listener of the last one.
TEST_F(PlacementCache, EveryChangeAPlacementReadsIsPlacedAtTheNextUpdateForTheSameListener) {
    pool.pan_step = 10;
    pool.volume_step = 1;
    struct Row {
        const char* what;
        std::function<void(const item_ptr&)> change;
    };
    const std::vector<Row> rows = {
        {"a zone volume equal to the sound's present volume",
         [](const item_ptr& s) { s->change_volume(s->handle->volume()); }},
        {"muted and then given its level back without a new volume",
         [](const item_ptr& s) {
             s->change_volume(-100);
             s->handle->muted = false;
         }},
        {"the sound's own pan", [](const item_ptr& s) { s->handle->pan(-77); }},
        {"the sound's own pitch", [](const item_ptr& s) { s->handle->pitch(55); }},
        {"moved for a listener facing north", [this](const item_ptr& s) { pool.update_sound_3d(s, 2, 4, 0); }},
        {"its range, placed for a listener facing north",
         [this](const item_ptr& s) { pool.update_sound_range_3d(s, 1, 0, 0, 0, 0, 0); }},
        {"its start values", [this](const item_ptr& s) { pool.update_sound_start_values(s, 5, -3, 90); }},
        {"closed by a caller", [](const item_ptr& s) { s->handle->close(); }},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        pool.destroy_all();
        pool.clean_unused();
        item_ptr s = pool.play_3d("sounds\\hum.ogg", 0, 0, 0, 3, 4, 0, true, false, true);
        ASSERT_TRUE(s);
        pool.update_listener_3d(0, 0, 0, 90);
        pool.update_listener_3d(0, 0, 0, 90);
        r.change(s);
        pool.update_listener_3d(0, 0, 0, 90);
        ASSERT_NO_FATAL_FAILURE(expect_nothing_left_to_place(pool, 0, 0, 0, 90, 0));
    }
}
