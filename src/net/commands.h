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

// Server menus, forms and the server-menu history.
void server_menu(const command& c);
void phone_menu(const command& c);
void tool_box_menu(const command& c);
void locker_menu(const command& c);
void server_mega_menu(const command& c);
void table_menu(const command& c);
void code_menu(const command& c);
void admin_player_menu(const command& c);
void builder_menu(const command& c);
void last_server_menu(const command& c);
void delete_server_menu(const command& c);
void server_menu_ferify(const command& c);
void server_menu_responce(const command& c);
// State conditions of the rows below.
namespace state_conditions {
bool not_dead();
bool not_in_lobby();
bool not_dying_or_dead();
bool ping_outstanding();
}  // namespace state_conditions

// Prompts and mini-games.
void play_sound_dlg(const command& c);
void locker_simon(const command& c);
void calculation(const command& c);
void input(const command& c);

// Buffers, teams, the player list and the local player's state.
void start_rapid_fire(const command& c);
void start_sprint(const command& c);
void disable_infrared_scanner(const command& c);
void set_skill_data(const command& c);
void buffer_sound(const command& c);
void add_buffer_item(const command& c);
void players_check(const command& c);
void set_team(const command& c);
void spawn_player(const command& c);
void set_filter(const command& c);
void remove_player(const command& c);
void stun_reset(const command& c);
void activate_c4(const command& c);
void stun(const command& c);
void set_objlist(const command& c);
void set_itemlist(const command& c);
void holster_take(const command& c);

// Weapons and shooting.
void start_scoping(const command& c);
void set_weapon(const command& c);
void set_shooting(const command& c);
void set_player_weapon(const command& c);
void set_players_silencer(const command& c);
void block_fire(const command& c);

// Movement, player sounds, positioned sounds, speech, clipboard and ping.
void set_facing(const command& c);
void go(const command& c);
void move_player(const command& c);
void stop_player_sound(const command& c);
void player_sound(const command& c);
void play_sound(const command& c);
void copie(const command& c);
void speak(const command& c);
void pong(const command& c);
// A sound name that stands for the far-away layer of a sound: it holds "dist.ogg", or ends in
// "dist", one more character and ".ogg".
bool is_distant_variant(std::string_view name);
// Media.
void audio_player(const command& c);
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
