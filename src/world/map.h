// The module `map`: the world's geometry (grid.h, geometry.h), its looping sounds and acoustic
// regions (regions.h), map objects (objects.h) and the loading of map texts (loading.h),
// reached through one include.
//
// A map text is loaded by emptying the world (clear_geometry, clear_regions, after the pool has
// ended its sounds) and spawning its elements in the order of the text inside one
// map::spawn_batch, so that the listener is refreshed once for the whole text rather than after
// every source, and the grids write the entries of the whole text together.
//
// Elements that move change their bounds and are entered into their grid again
// (grid::enter); elements that go are taken out with remove_platform, remove_wall, ...,
// remove_owned_geometry or remove_src, which touch only the cells the element occupies.
#pragma once

#include "world/geometry.h"
#include "world/grid.h"
#include "world/loading.h"
#include "world/objects.h"
#include "world/regions.h"
#include "world/sound_port.h"
