/*
 * Answers small questions for the game, such as how loud it plays, how a duration is spoken or
 * whether a sound file is there. The volume functions keep no copy of their own: they read and
 * write a whole-number level through the functions held in master_volume_hook(), so replacing
 * those moves the volume elsewhere. get_time_in_mm() works out its parts and leaves the joining to
 * get_list_in_text(). Trouble with the system comes back as an ordinary result, such as false or
 * an empty optional.
 */
#include "state/utils.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <iomanip>
#include <locale>
#include <sstream>
#include <system_error>

#include "audio/engine.h"
#include "platform/platform.h"
#include "state/v.h"

namespace v {

namespace {

bool begins(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

}  // namespace

std::string get_tile_type(const std::string& name, const std::vector<std::string>& tiles) {
    if (name.empty()) return "";
    std::string group;
    if (begins(name, "dirt") || begins(name, "sand")) group = "dirt";
    else if (begins(name, "grass") || begins(name, "tree")) group = "grass";
    else if (begins(name, "gravel") || begins(name, "rocks")) group = "gravel";
    else if (name == "swim" || name == "shallow" || begins(name, "water")) group = "water";
    else if (begins(name, "metal") || begins(name, "ladder") || name == "beam") group = "metal";
    else return "generic";
    // The group counts only when the caller lists it: "sandstone" gives "dirt" with {"dirt"}, but
    // "generic" with the default empty tiles.
    return std::find(tiles.begin(), tiles.end(), group) != tiles.end() ? group : "generic";
}

master_volume_output& master_volume_hook() {
    // Built on the first call and shared from then on; the reference lets a caller swap either
    // function for the rest of the run.
    static master_volume_output output{[] { return audio::master_volume(); },
                                       [](int level) { audio::set_master_volume(level); }};
    return output;
}

double get_master_volume() {
    const int level = master_volume_hook().get_level();
    return level / 10000.0;
}

// Out-of-range volumes are clamped, so callers may add or subtract a step without checking. The
// rounding matters downwards too: 0.3 - 0.1 is 0.19999999999999998, which truncation alone would
// turn into level 1999 instead of 2000.
void set_master_volume(double volume) {
    volume = std::clamp(volume, 0.0, 1.0);
    // Two decimals first, so 0.7 (7000.000000000001) lands on 7000 exactly.
    const double scaled = std::nearbyint(volume * 10000.0 * 100.0) / 100.0;
    master_volume_hook().set_level(static_cast<int>(std::trunc(scaled)));
}

void change_master_volume(int mode) {
    if (mode == 1) {
        // The limit is spoken only when the volume is at the top already: from 0.95 a step is
        // clamped to 1.0 in silence, and the next one speaks.
        if (get_master_volume() < 1.0) {
            set_master_volume(get_master_volume() + 0.1);
        } else {
            speak("maximum game volume reached.");
            set_master_volume(1.0);
        }
    } else if (mode == 0) {
        // At exactly 0.1 the step down goes to the mute branch, so level 1000 becomes 0 with the
        // spoken notice.
        if (get_master_volume() > 0.1) {
            set_master_volume(get_master_volume() - 0.1);
        } else {
            speak("game sounds muted");
            set_master_volume(0.0);
        }
    }
}

std::pair<std::string, std::string> get_time() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // localtime may return null, and then the zeroed fields are formatted; its result is shared
    // storage, hence the copy.
    if (const std::tm* t = std::localtime(&now)) local = *t;
    std::ostringstream date, time;
    // English month names whatever the process locale is.
    date.imbue(std::locale::classic());
    time.imbue(std::locale::classic());
    date << std::put_time(&local, "%d %B %Y");
    time << std::put_time(&local, "%H:%M");
    return {date.str(), time.str()};
}

std::string get_list_in_text(const std::vector<std::string>& list) {
    if (list.empty()) return "";
    if (list.size() == 1) return list[0];
    std::string text;
    for (size_t i = 0; i < list.size(); ++i) {
        if (i == 0) text += list[i] + " ";
        else if (i + 1 == list.size()) text += "and " + list[i];
        else text += ", " + list[i] + " ";
    }
    return text;
}

// Takes milliseconds; negative ones count as 0 and a part of a second is dropped. Each unit keeps
// what the next larger one leaves over: 90061000 gives 90061 seconds, spoken as "1 day , 1 hour ,
// 1 minute and 1 second".
std::string get_time_in_mm(int64_t mm) {
    int64_t seconds = std::max<int64_t>(mm, 0) / 1000;
    int64_t minutes = seconds / 60;
    seconds -= 60 * minutes;
    int64_t hours = minutes / 60;
    minutes -= 60 * hours;
    int64_t days = hours / 24;
    hours -= 24 * days;
    int64_t weeks = days / 7;
    days -= 7 * weeks;
    const int64_t months = weeks / 4;  // a month is four weeks; no years
    weeks -= 4 * months;
    const std::pair<int64_t, const char*> units[] = {{months, "month"}, {weeks, "week"},
                                                     {days, "day"},     {hours, "hour"},
                                                     {minutes, "minute"}, {seconds, "second"}};
    std::vector<std::string> parts;
    for (const auto& [count, unit] : units)
        if (count != 0)
            parts.push_back(std::to_string(count) + " " + unit + (count > 1 ? "s" : ""));
    std::string text = get_list_in_text(parts);
    // With zero counts skipped, anything under 1000 milliseconds leaves no parts at all.
    return text.empty() ? "no time at all" : text;
}

std::optional<std::string> get_hard_drive_serial_numbers() {
    // A hash of the machine id, never the raw id (it identifies the machine everywhere).
    auto id = platform::machine_id();
    if (!id) std::fprintf(stderr, "harrowmere: error: no machine identifier could be read\n");
    return id;
}

bool sound__exists(const std::string& name) {
    namespace fs = std::filesystem;
    std::string wanted = name;
    // Replaces each ".ogg" in the name, not just one at the end; the new text is as long as the
    // old, so moving on by 4 lands right behind it.
    for (size_t at = 0; (at = wanted.find(".ogg", at)) != std::string::npos; at += 4)
        wanted.replace(at, 4, ".bin");
    std::error_code ec;
    const fs::path folder = fs::path(platform::folders::program()) / "sounds";
    if (!fs::is_directory(folder, ec)) return false;
    // Comparing bare file names means a name with a folder in it matches nothing. An error in ec
    // ends the walk with false, while fec keeps trouble with a single entry from stopping it.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code fec;
        if (it->is_regular_file(fec) && it->path().filename().string() == wanted) return true;
    }
    return false;
}

}  // namespace v
