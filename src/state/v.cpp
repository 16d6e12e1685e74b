/*
 * Gives the shared game state its starting values and holds the fixed lists some of them come
 * from. get() runs at start-up, before other code relies on the state, and overwrites whatever the
 * variables held. Some steps in it depend on earlier ones, as the translator does on the language.
 * Later, speak() reads that same language on each call, so a change of language takes effect with
 * the next spoken text.
 */
#include "state/v.h"

#include "net/net.h"
#include "platform/platform.h"
#include "sound_pool/package.h"

namespace v {

// The order here becomes the index in sorts: "melee" is 0 and "sniper_rifles" is 8.
std::vector<std::vector<std::string>> default_sorts() {
    // Each category is a new list, so appending to one never touches another.
    return {{"melee"},          {"pistols"},          {"revolvers"},
            {"shotguns"},       {"sub_machine_guns"}, {"assault_rifles"},
            {"machine_guns"},   {"marksman_rifles"},  {"sniper_rifles"}};
}

// Built once and handed out by const reference; get() copies it into srclist, so later changes to
// srclist leave this list as it was.
const std::vector<std::string>& default_srclist() {
    static const std::vector<std::string> list = {
        "abandoned_place2", "birds1", "birds2", "birds3", "birds4", "birds5", "birds6",
        "birds7", "birds8", "birds9", "birds10", "birds11", "birds12", "building",
        "buzzy_parkingstructure", "calm1", "calm2", "canal1", "forest1", "forest2",
        "landscape1", "landscape2", "landscape3", "smallpark", "stream", "stream1", "stream2",
        "stream3", "waves", "building2", "water_under_bridge", "fountain", "abandoned_place",
        "birds13", "road", "ditch", "birds14", "bunker", "calm4", "canyion", "rockscanyon",
        "rockscanyon1", "rockscanyon2", "rocksquarry", "rocksquarry1", "rocksquarry2",
        "watertankloop", "wind", "calm3", "waterfallloop", "waterfallloop2", "waves2",
        "dripping_water1", "dripping_water2", "sewer", "smallpipe", "largepipe"};
    return list;
}

// Each element is one line of the rules, and empty elements are blank lines. Neighbouring literals
// without a comma between them join into one element, so a dropped comma would silently merge two
// lines.
const std::vector<std::string>& default_rules_data() {
    static const std::vector<std::string> lines = {
        "Harrowmere rules ",
        "The Quenbrook team wants Harrowmere to be a good game for everyone, so every player "
        "must follow these rules. When a rule is broken, an admin may take any of the following "
        "actions, in no fixed order. Admins can:",
        "• Give you a warning.",
        "• Disable your chat or your private messages for a time.",
        "• Kick you from the server.",
        "• Ban you from the game for a time or for good.",
        "",
        "Spamming",
        "Sending the same or meaningless messages, sounds or requests again and again, in any "
        "chat or to any player, counts as spam and is not allowed.",
        "",
        "Public Chat",
        "Everyone can read the public chat, so the following things are not allowed:",
        "• Texts that make screen readers spam or crash, and crash codes of any kind.",
        "• Links to illegal software, and other people's personal information.",
        "• Content that is not suitable for children.",
        "• Personal attacks on other players.",
        " ",
        "No Cheating",
        "Cheating is not allowed. This includes:",
        "• Cheat software, automatic key pressers and speed hacks.",
        "• Exploiting faults of the game to get an advantage.",
        "",
        "Avoiding Punishment",
        "Do not try to evade a punishment by lying to an admin or by playing with a new "
        "character.",
        "Do not share your password: you are responsible for everything that happens on your "
        "account, also when someone else plays with it.",
        "",
        "Administrators",
        "Always obey an admin. If you think an admin abuses their powers, report it to "
        "Quenbrook through another channel than the staff messages.",
        "Staff Messages",
        "Use the staff messages, not private messages, to report a problem with another player "
        "to the staff.",
        "Faults of the game are reported through the staff messages too, so the team can fix "
        "them.",
        "",
        "We hope these rules keep Harrowmere enjoyable for everyone. ",
        "Thanks for reading this document.",
        "The Quenbrook team"};
    return lines;
}

// The language goes into the path unchanged, so it has to match the file's name, including its
// case where the file system tells cases apart.
std::string language_file(const std::string& language) {
    return platform::folders::program() + "/languages/" + language + ".txt";
}

// Many of these values also stand as initialisers in the header, for example 180 for walktime and
// -15 for musicvolume; change both places together. Running it again in mid-game would drop the
// players, the message buffers and the socket held here.
void get() {
    clock = net::frame_clock();  // advanced by the network client's tick
    start_match = false;
    language.clear();
    // Comes after language is cleared, because both the translator and its file path are made from
    // that variable.
    t = translator::translator(language, language_file(language));

    standart_filter = 15000;
    rules_data = default_rules_data();
    rules = 0;
    // The packet key is an installation setting, read by the network client.
    lobby = false;
    exiting = false;
    version = "1.57.3";
    c4_use = false;
    which_menu.clear();
    start_game = false;
    mainmenu = false;

    messagetimer = timer::timer();
    messages = 3;
    reconnecting = false;
    srclist = default_srclist();
    itemlist.clear();
    objlist.clear();

    rapid_fire = false;
    rapid_firetimer = timer::timer();
    sprinting = false;
    sprinttimer = timer::timer();
    sprint_stagetimer = timer::timer();
    sprint_stage = 0;
    walktime = 180;

    firing = false;
    ctrl = false;
    shift = false;
    alt = false;

    infrascanninglist.clear();
    infrascanning = false;
    infrascannertimer = timer::timer();
    infrascannerusetimer = timer::timer();
    infraredscanner = true;
    infrared_scanner_timer = timer::timer();
    infrared_scanner_time = 0;

    closing = 0;
    first_sm_check = 0;
    first_sm.clear();
    new_sm = 0;
    // The names and options are parallel lists, so they are emptied together; clearing just one
    // would pair names with the wrong options.
    last_sm_name.clear();
    last_sm_options.clear();
    server_menu_responce = false;

    step = false;
    steptime = 0;
    steptimer = timer::timer();
    heavy_weapon = false;
    chest.clear();
    // Assigning a new Dict drops the entries together with the private index over them.
    chest_data = value::Dict{};
    skill_data = value::Dict{};
    stunned = false;
    scoping = false;
    scope_viewing = false;
    scopedistance = 0;
    max_scopedistance = 0;
    stuntime = 0;
    stuntimer = timer::timer();

    sorts = default_sorts();

    // A new, unconnected socket with the sizes the network client gives every socket of its own.
    s = std::make_shared<platform::TcpSocket>(net::socket_buffer_bytes);
    dieing = false;
    death = false;
    can_fire = true;
    firetimer = timer::timer();
    current_weapon.clear();

    // The settings from here on are only defaults. Values loaded from the settings file before
    // this point would be overwritten, so loading has to come after get().
    musicvolume = -15;
    radartime = 190;
    speak_cap = 1;
    speak_chars = 1;
    typing_sounds = 1;
    allow_log_buffers = 1;
    shiftexit = 0;
    askexit = 1;
    precize_turning = true;
    right_ctrl = 1;
    // The int makes this a whole-number Value, not a none.
    allow_wait = 0;
    name.clear();
    // Stays an empty optional when the machine identifier cannot be read; start-up goes on
    // regardless, so users of comp_id must check it.
    comp_id = get_hard_drive_serial_numbers();

    mapdata.clear();
    password.clear();
    holster.clear();
    holstertimer = timer::timer();
    holstertime = 0;
    // Releases this list's share of each player; an object lives on only while something else
    // still holds it.
    players.clear();
    pinging = false;
    pingtimer = timer::timer();

    // Emptied first, so that a repeated call does not add the standard buffers twice. "all" is
    // added first and so sits at index 0, where bufferpos starts.
    buffers.clear();
    for (const char* n : {"all", "chats", "pm", "team_chats", "online_and_offline", "misc",
                          "death_messages", "team", "important"})
        buffers.emplace_back(n);
    // A snapshot still held would keep preserve_buffers_for_reconnect() from taking a new one, and
    // a restore would bring back the old messages.
    reconnect_buffer_snapshot.reset();
    bufferpos = 0;

    // sp and msp are null until this call, so nothing earlier in get() may use them.
    sound_pool::package::bind_state();  // sp, its steps at 8.5 and 0.85, msp

    falling = false;
    jumptimer = timer::timer();
    falltimer = timer::timer();
    jumping = false;
    falldist = 0;
    jumpdist = 0;
    track_thing.clear();

    // Goes with the emptied track_thing: together they say that nothing is tracked.
    tracked = -1;
    // Writing 0 and not 0.0 selects the whole-number side of value::Number, so is_whole() holds
    // until a real is stored. After that whole() would throw, while real() works for both kinds.
    x = 0;
    y = 0;
    lx = 0;
    ly = 0;
    lz = 0;
    listener_x = 0;
    listener_y = 0;
    listener_z = 0;
    listener_facing = 0;
    facing = 0;
    updown = 0;
    z = 0;
    current_zone.clear();
}

// Translation happens here, so callers pass the untranslated text, as change_master_volume() does
// with its English notices.
void speak(const std::string& text) {
    platform::speech().speak(vertaal_tekst(text, language), false);
}

}  // namespace v
