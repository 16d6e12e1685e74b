// Handlers of the server commands, by group; the command table (dispatch.cpp) names them.
#pragma once

#include "net/dispatch.h"

namespace net::commands {

// Connection and screen commands.
void speedhacked(const command& c);
void start_game(const command& c);
void restart(const command& c);
void disconnect(const command& c);
void go_lobby(const command& c);
void kick(const command& c);
void ban(const command& c);
void start_match(const command& c);
void open_chest(const command& c);
void death(const command& c);
void stop_exiting(const command& c);

// Weapons.
void get_weapons(const command& c);

// Map objects and the map text.
void spawn_object(const command& c);
void remove_object(const command& c);
void change_objects_z(const command& c);
void add_object_sound(const command& c);
void remove_object_sound(const command& c);
void set_object_mapdata(const command& c);
void object_sound(const command& c);
void move_object(const command& c);
void mapdata(const command& c);

}  // namespace net::commands
