/*
 * Runs a spoken form whose items are held by value in one variant list. The caller fills the list
 * with add_item and then calls loop, which speaks the message and handles key events until a
 * button, Escape or the per-frame tick ends it. Tab moves pos; the other keys go to the item at
 * pos through the visitor helpers. Check box states stay in items after loop returns, where
 * get_check_box reads them.
 */
#include "widgets/mega_menu.h"

#include <utility>

#include "platform/platform.h"
#include "state/key_constants.h"
#include "state/v.h"
#include "widgets/ui.h"

namespace mega_menu {

namespace kc = key_constants;

void speak(const std::string& text) {
    platform::speech().speak(v::vertaal_tekst(text, v::language), false);
}

// sort is worked out in the body because it depends on onoff, which is set by then.
check_box::check_box(std::string t, int on) : text(std::move(t)), onoff(on) { refresh_sort(); }

// The result is spoken after the label when Tab reaches the box, so each change of onoff needs
// this call, as in change_check_box.
void check_box::refresh_sort() { sort = std::string("check_box: ") + (onoff == 0 ? "unchecked" : "checked"); }

void check_box::update(const std::string& key) {
    if (key == "space") {
        // The sound starts before the word is spoken.
        if (onoff == 0) {
            widgets::play_ui_sound("sounds\\checkboxcheck.ogg");
            speak("checked");
            onoff = 1;
        } else {
            widgets::play_ui_sound("sounds\\checkboxuncheck.ogg");
            speak("unchecked");
            // Any value other than 0 counts as on, so a box set to 2 goes to 0 here and to 1 on
            // the next Space.
            onoff = 0;
        }
    }
    refresh_sort();
}

dlg::dlg(std::string t) : text(std::move(t)) {}

void dlg::update(const std::string& key) {
    if (key == "left" || key == "right" || key == "up" || key == "down") speak(text);
}

button::button(std::string t) : text(std::move(t)) {}

void mega_menu::reset() {
    pos = 0;
    items.clear();
}

// The text is also the item's identity: check boxes are looked up by it, and loop returns it for a
// pressed button. Two buttons with the same text can't be told apart by the caller.
void mega_menu::add_item(const std::string& what, const std::string& text) {
    if (what == "check_box")
        items.emplace_back(check_box(text));
    else if (what == "dlg")
        items.emplace_back(dlg(text));
    else if (what == "button")
        items.emplace_back(button(text));
}

void mega_menu::change_check_box(const std::string& name, int value) {
    for (auto& it : items) {
        if (auto* box = std::get_if<check_box>(&it); box && box->text == name) {
            box->onoff = value;
            box->refresh_sort();
        }
    }
}

int mega_menu::get_check_box(const std::string& name) const {
    for (const auto& it : items)
        if (auto* box = std::get_if<check_box>(&it); box && box->text == name) return box->onoff;
    return -1;
}

namespace {
// Returns a reference into the item, valid only while the item stays in place. A type added to the
// variant needs text, sort and update for these three helpers to compile.
const std::string& text_of(const item& it) {
    return std::visit([](const auto& i) -> const std::string& { return i.text; }, it);
}
const std::string& sort_of(const item& it) {
    return std::visit([](const auto& i) -> const std::string& { return i.sort; }, it);
}
void update_item(item& it, const std::string& key) {
    std::visit([&](auto& i) { i.update(key); }, it);
}
}  // namespace

std::optional<std::string> mega_menu::loop(const std::string& message, bool online) {
    speak(message);
    for (;;) {
        if (online) {
            auto r = widgets::tick();
            if (r && *r == 1) return std::nullopt;
        }
        // Taken before the keys are read below, so a Shift first found held in this pass turns Tab
        // around from the next pass on.
        shift = lshift || rshift;
        if (platform::events().key_held(widgets::keycode::LSHIFT)) lshift = true;
        if (platform::events().key_held(widgets::keycode::RSHIFT)) rshift = true;

        const int count = static_cast<int>(items.size());
        platform::Event ev;
        // focused is worked out again for each event, so a Space released after a Tab in the same
        // batch acts on the item that Tab reached.
        while (platform::events().poll(ev)) {
            // A key that needs a focused item finds none in a form without items (or with
            // the focus outside it): the form then ends as Escape ends it.
            item* focused = (pos >= 0 && pos < count) ? &items[pos] : nullptr;
            if (ev.type == platform::Event::Type::key_down) {
                if (ev.scancode != kc::K_TAB) continue;
                // Without this check an empty form would go on to read items[pos] from an empty
                // list.
                if (count == 0) {
                    widgets::drop_pending_events();
                    return std::string();
                }
                pos += shift ? -1 : 1;
                // Wraps at both ends: with three items, 2 goes on to 3 and becomes 0, while 0 goes
                // back to -1 and becomes 2.
                if (pos >= count) pos = 0;
                if (pos < 0) pos = count - 1;
                speak(text_of(items[pos]) + ", " + sort_of(items[pos]));
            } else if (ev.type == platform::Event::Type::key_up) {
                const int key = ev.scancode;
                if (key == kc::K_LSHIFT) lshift = false;
                if (key == kc::K_RSHIFT) rshift = false;
                if (key == kc::K_ESCAPE) {
                    widgets::drop_pending_events();
                    return std::string();
                }
                const bool needs_item = key == kc::K_RETURN || key == kc::K_SPACE || key == kc::K_RIGHT ||
                                        key == kc::K_LEFT || key == kc::K_UP || key == kc::K_DOWN;
                // Protects each use of *focused below. A new key that acts on the item must be
                // added to needs_item too.
                if (needs_item && !focused) {
                    widgets::drop_pending_events();
                    return std::string();
                }
                // sort serves as the kind test as well as spoken text, so a button's sort must
                // stay exactly "button". Return on any other item does nothing.
                if (key == kc::K_RETURN && sort_of(*focused) == "button") {
                    widgets::drop_pending_events();
                    return text_of(*focused);
                }
                if (key == kc::K_SPACE) {
                    if (sort_of(*focused) == "button") {
                        widgets::drop_pending_events();
                        return text_of(*focused);
                    }
                    update_item(*focused, "space");
                }
                // Only a dlg item answers the arrows, by speaking its text; a check box just
                // refreshes sort and a button ignores them.
                if (key == kc::K_RIGHT) update_item(*focused, "right");
                if (key == kc::K_LEFT) update_item(*focused, "left");
                if (key == kc::K_UP) update_item(*focused, "up");
                if (key == kc::K_DOWN) update_item(*focused, "down");
            }
        }
        // An offline form runs no tick, so idle_pass ends each of its passes instead.
        if (!online) widgets::idle_pass();
    }
}

}  // namespace mega_menu
