#include "menus/menus.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string_view>

#include "state/v.h"

namespace menus {

menu::Menu m;
menu::online_menu om;

void speak(const std::string& text) { v::speak(text); }

int yesno(const std::string& message, bool online) {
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

bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool digit(char c) { return c >= '0' && c <= '9'; }

// The natural-order key of a name: its leading letters and the number right after them (none
// stands for "no number", which sorts after every number). The digits are kept as text without
// leading zeros, so numbers of any length compare by value.
struct sort_key {
    std::string_view letters;
    std::optional<std::string_view> number;
};

sort_key key_of(std::string_view name) {
    if (name.empty() || !ascii_letter(name[0])) return {name, std::nullopt};
    size_t i = 0;
    while (i < name.size() && ascii_letter(name[i])) ++i;
    size_t j = i;
    while (j < name.size() && digit(name[j])) ++j;
    if (j == i) return {name.substr(0, i), std::nullopt};
    std::string_view digits = name.substr(i, j - i);
    while (digits.size() > 1 && digits[0] == '0') digits.remove_prefix(1);
    return {name.substr(0, i), digits};
}

bool number_less(const std::optional<std::string_view>& a, const std::optional<std::string_view>& b) {
    if (!a) return false;
    if (!b) return true;
    if (a->size() != b->size()) return a->size() < b->size();
    return *a < *b;
}

}  // namespace

std::vector<std::string> custom_sort(const std::vector<std::string>& word_list) {
    std::vector<std::string> sorted = word_list;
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

}  // namespace menus
