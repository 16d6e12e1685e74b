// The grid menu: choices in columns and rows. Left and Right move between columns, Up and Down
// within the column; Return chooses, Escape leaves, and a menu with a time-out answers by
// itself with its first cell after a countdown sound five seconds earlier.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "state/timer.h"
#include "widgets/menu.h"

namespace square_menu {

// Translates text into the player's language and speaks it; an empty text says nothing.
void speak(const std::string& text);

class square_menu : public menu::Menu {
public:
    square_menu();
    square_menu(const square_menu&) = delete;
    square_menu& operator=(const square_menu&) = delete;

    // Measures the time-out; runs from construction or reset, not from the start of loop.
    timer::timer stoptimer;
    int64_t stoptime = 0;
    bool stopping = false;
    // The countdown sound has played since construction or the last reset.
    bool cowndown = false;
    // The grid: items[x][y] is the text of the cell in column x, row y; "" marks an empty cell.
    // A cell's text is what is spoken, put in sound names and returned, so the results are the
    // very same lists.
    std::vector<std::vector<std::string>> items;
    std::vector<std::vector<std::string>>& subitems = items;
    int x_pos = 0;
    int y_pos = 0;

    void reset() override;
    // maxx new columns of maxy empty cells each; the focus stays.
    void set_cords(int maxx, int maxy);
    // Cell (x, y) gets sub, or what when sub is empty. Throws std::out_of_range outside the grid.
    void add_item(int x, int y, const std::string& what, const std::string& sub = "");
    std::string get_item() override;
    // Every "%name" becomes the focused cell's text; an empty name is handed on too.
    void play_sound(const std::string& name) override;
    // The chosen cell on Return, "" on Escape, cell (0, 0) once the time-out has passed, none
    // when running online and the per-frame tick says to close.
    std::optional<std::string> loop(const std::string& message = "", bool online = false) override;

protected:
    std::string focused_text() const;
    std::string with_focused(const std::string& name) const;

private:
    // A grid has cells, not a list: the list menu's add_item stays out of its interface.
    using menu::Menu::add_item;
    void set_own_defaults();
};

// Sends its interface sounds to the game server as sounds of the own player.
class online_square_menu : public square_menu {
public:
    void play_sound(const std::string& name) override;
};

}  // namespace square_menu
