/*
 * Holds the two shared list menus and the small tools the other menus are built from: the yes/no
 * question, natural sorting, line splitting, number reading and checked sending. Since m and om
 * each serve many menus, a use first copies the menu's state with save and puts it back with
 * restore, which lets yesno interrupt another menu without losing its entries or focus. Text from
 * outside passes through split_lines and read_whole on its way in and through send_checked on its
 * way out. The sort builds a key for each name and compares only the keys.
 */
#include "menus/menus.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string_view>

#include "menus/internal.h"
#include "net/net.h"
#include "state/text.h"
#include "state/v.h"
#include "widgets/ui.h"

namespace menus {

menu::Menu m;
menu::online_menu om;

void speak(const std::string& text) { v::speak(text); }

// The question brings its own sounds and entries, and the guard gives the interrupted menu back
// when it ends. Only an explicit "yes" gives 1, so callers can treat every other end as a refusal.
int yesno(const std::string& message, bool online) {
    detail::shared_menu_use use(m);
    m.reset();
    m.edge_sound = "sounds\\confirmedge.ogg";
    m.click_sound = "sounds\\confirmclick.ogg";
    m.enter_sound = "sounds\\confirmenter.ogg";
    m.close_sound = "sounds\\confirmclose.ogg";
    m.open_sound = "sounds\\confirm.ogg";
    m.add_item("yes");
    m.add_item("no");
    const auto result = m.loop(message, online);
    return result && *result == "yes" ? 1 : 0;
}

namespace {

// Plain range tests do not depend on the locale and are defined for negative char values, which
// the <cctype> functions are not.
bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool digit(char c) { return c >= '0' && c <= '9'; }

// The natural-order key of a name: its leading letters and the number right after them (none
// stands for "no number", which sorts after every number). The digits are kept as text without
// leading zeros, so numbers of any length compare by value.
struct sort_key {
    // Both parts are views into the name, so a key must not outlive the string it was made from.
    std::string_view letters;
    std::optional<std::string_view> number;
};

sort_key key_of(std::string_view name) {
    // A name that does not start with a letter is compared whole, as text.
    if (name.empty() || !ascii_letter(name[0])) return {name, std::nullopt};
    size_t i = 0;
    while (i < name.size() && ascii_letter(name[i])) ++i;
    size_t j = i;
    while (j < name.size() && digit(name[j])) ++j;
    if (j == i) return {name.substr(0, i), std::nullopt};
    // For "metal010b" the letters are "metal" and the digits "010", cut to "10"; the "b" takes no
    // part in the order. One digit is always kept, so "00" becomes "0".
    std::string_view digits = name.substr(i, j - i);
    while (digits.size() > 1 && digits[0] == '0') digits.remove_prefix(1);
    return {name.substr(0, i), digits};
}

// Without leading zeros a longer number is a larger one, so 9 comes before 10 by length, and equal
// lengths compare as text. Two missing numbers give false both ways, which the sort needs to treat
// them as equal.
bool number_less(const std::optional<std::string_view>& a, const std::optional<std::string_view>& b) {
    if (!a) return false;
    if (!b) return true;
    if (a->size() != b->size()) return a->size() < b->size();
    return *a < *b;
}

}  // namespace

std::vector<std::string> custom_sort(const std::vector<std::string>& word_list) {
    std::vector<std::string> sorted = word_list;
    // Names with equal keys, such as "broken" and "broken_glass", keep the order they came in
    // because the sort is stable.
    std::stable_sort(sorted.begin(), sorted.end(), [](const std::string& a, const std::string& b) {
        const sort_key ka = key_of(a), kb = key_of(b);
        if (ka.letters != kb.letters) return ka.letters < kb.letters;  // by character code
        return number_less(ka.number, kb.number);
    });
    return sorted;
}

double get_3d_distance(double x1, double y1, double z1, double x2, double y2, double z2) {
    const double dx = x1 - x2, dy = y1 - y2, dz = z1 - z2;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

namespace detail {

// save and restore must name the same fields: one added to menu_state but left out of either would
// leak from an inner menu into the outer one.
menu_state save(const menu::Menu& w) {
    menu_state s;
    s.preview = w.preview;
    s.searched = w.searched;
    s.search = w.search;
    s.music = w.music;
    s.frash = w.frash;
    s.close_sound = w.close_sound;
    s.edge_sound = w.edge_sound;
    s.click_sound = w.click_sound;
    s.open_sound = w.open_sound;
    s.enter_sound = w.enter_sound;
    s.items = w.items;
    s.subitems = w.subitems;
    s.pos = w.pos;
    s.mus = w.mus;
    return s;
}

void restore(menu::Menu& w, const menu_state& s) {
    w.preview = s.preview;
    w.searched = s.searched;
    w.search = s.search;
    w.music = s.music;
    w.frash = s.frash;
    w.close_sound = s.close_sound;
    w.edge_sound = s.edge_sound;
    w.click_sound = s.click_sound;
    w.open_sound = s.open_sound;
    w.enter_sound = s.enter_sound;
    w.items = s.items;
    w.subitems = s.subitems;
    w.pos = s.pos;
    w.mus = s.mus;
}

void standard_sounds(menu::Menu& w) {
    w.edge_sound = "sounds\\menuedge.ogg";
    w.click_sound = "sounds\\menuclick.ogg";
    w.enter_sound = "sounds\\menuenter.ogg";
    w.close_sound = "sounds\\menuclose.ogg";
    w.open_sound = "sounds\\menuopen.ogg";
}

bool send_checked(const std::string& command) {
    if (!widgets::safe_to_send(command)) {
        net::write_client_trace("a command holding a packet separator was not sent");
        return false;
    }
    widgets::send(command);
    return true;
}

// Dropped empty lines do not count towards the limit. "a\n\nb" gives three lines with keep_empty
// and two without; an empty text gives one empty line or none.
std::vector<std::string> split_lines(const std::string& text, bool keep_empty, size_t limit) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (keep_empty || !line.empty()) {
            if (lines.size() >= limit) break;
            lines.push_back(std::move(line));
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}

// out keeps its old value on failure, so callers must test the result or set a default first.
bool read_whole(const std::string& text, int64_t& out) {
    const auto n = text::parse_int(text);
    if (!n) return false;
    out = *n;
    return true;
}

}  // namespace detail

}  // namespace menus
