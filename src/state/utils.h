// Small operations of the game state that several modules share.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace v {

// The sound group of a floor name ("dirt", "grass", "gravel", "water", "metal"), when it is one
// of tiles; otherwise "generic". The empty name gives the empty text.
std::string get_tile_type(const std::string& name, const std::vector<std::string>& tiles = {});

// The master volume of every game sound, 0.0 .. 1.0. It lives in the audio engine as a level
// from 0 to 10000 (the engine's master stream volume); tests put their own level in the hook.
struct master_volume_output {
    std::function<int()> get_level;
    std::function<void(int)> set_level;
};
master_volume_output& master_volume_hook();
double get_master_volume();
void set_master_volume(double volume);
// mode 1: one step of 0.1 up, mode 0: one step down, with spoken limits; others do nothing.
void change_master_volume(int mode);

// The local date ("%d %B %Y", English month name) and time ("%H:%M") now.
std::pair<std::string, std::string> get_time();
// A duration spoken in months, weeks, days, hours, minutes and seconds.
std::string get_time_in_mm(int64_t mm);
// "a", "a and b", "a , b and c".
std::string get_list_in_text(const std::vector<std::string>& list);
// The machine identifier sent at login; none when it cannot be read.
std::optional<std::string> get_hard_drive_serial_numbers();
// Whether the sounds folder holds name with ".ogg" read as ".bin" (only its own files).
bool sound__exists(const std::string& name);

// ---- Message buffers ----
// Files one message into its buffer (made at the end when missing) and into "all".
void add_buffer_item(const std::string& name, const std::string& text);
// Lets the oldest messages of the largest buffers give way while all buffers together hold
// more than their bound.
void keep_within_all_bytes();
// Bytes that all the buffer logs together may still grow in this run.
uint64_t buffer_logs_room();
// Takes the reconnection snapshot, unless one is held already.
void preserve_buffers_for_reconnect();
// Puts the held snapshot back and drops it.
void restore_buffers_after_reconnect();
// Drops a held snapshot without putting it back (a reconnection that failed), so it can never
// overwrite messages that arrive later.
void discard_buffers_snapshot();
// Appends every buffer that holds messages to its log file under Documents/harrowmere logs.
// A buffer whose log cannot be written does not stop the others; false when any failed.
bool log_buffers();
// The file name of a buffer's log: the name made safe and bounded, plus ".log".
std::string log_file_name(const std::string& buffer_name);

}  // namespace v
