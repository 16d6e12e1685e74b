/*
 * Scripts the admin menu: each test queues key presses and typed text at rising times, then calls
 * menus::admin_menu, which consumes them while it runs. The journal then holds what was sent and
 * spoken, and the tests judge the run by it. The input must be queued before the call.
 */
#include <gtest/gtest.h>

#include "menus/menus.h"
#include "state/v.h"
#include "widgets/widget_fixture.h"

namespace {

using namespace widget_test;
using Strings = std::vector<std::string>;

class AdminTest : public WidgetTest {
protected:
    // Time of the last queued event. The helpers add 5 before queuing, which keeps events in
    // order; after a run it restarts from now() + 5.
    int64_t t = 5;
    void keys(const std::vector<Key>& ks) {
        for (auto k : ks) press_at((t += 5), k);
    }
    void downs(int n) {
        for (int i = 0; i < n; ++i) press_at((t += 5), DOWN);
    }
    // An empty text means cancelling with Escape, so a Return on an empty prompt can't be scripted
    // here.
    void answer(const std::string& text) {
        if (!text.empty()) type_at((t += 5), text);
        press_at((t += 5), text.empty() ? ESCAPE : RETURN);
    }
    Strings sends() const {
        Strings out;
        for (const auto& e : journal)
            if (e.rfind("send:", 0) == 0 && e != "send:stop_shooting") out.push_back(e.substr(5));
        return out;
    }
};

TEST_F(AdminTest, MoveAsksThreeWholeNumbersAndStopsAtTheFirstIllegalOne) {
    struct Case {
        Strings answers;
        Strings sent;
        size_t prompts;
    };
    // Numbers are normalised before sending: " 007 " goes out as 7 and "+3" as 3.
    const std::vector<Case> cases = {
        {{"10", "-4", "2"}, {"go_player 10 -4 2 alex"}, 3},
        {{" 007 ", "+3", "0"}, {"go_player 7 3 0 alex"}, 3},
        {{"10", "up"}, {}, 2},
        {{"1.5"}, {}, 1},
        {{""}, {}, 1},  // a cancelled prompt is illegal too
    };
    for (const auto& c : cases) {
        journal.clear();
        t = now() + 5;
        downs(2);
        press_at((t += 5), RETURN);
        for (const auto& a : c.answers) answer(a);
        menus::admin_menu("alex");
        EXPECT_EQ(sends(), c.sent);
        EXPECT_EQ(count("say:this input isn't legal."), c.sent.empty() ? 1u : 0u);
        EXPECT_EQ(count("say!:Enter the z. Press enter when you're done."), c.prompts == 3 ? 1u : 0u);
    }
}

TEST_F(AdminTest, ChatBanDurationsAndConfirmedKickAndBan) {
    struct Case {
        std::vector<Key> keys;
        Strings sent;
    };
    // The first DOWN lands on the first entry, so three reach the chat ban. In the kick and ban
    // questions one DOWN confirms and two decline.
    const std::vector<Case> cases = {
        {{DOWN, DOWN, DOWN, RETURN, DOWN, DOWN, DOWN, DOWN, RETURN}, {"mute_chat alex 10800000"}},
        {{DOWN, DOWN, DOWN, RETURN, DOWN, DOWN, RETURN}, {"mute_chat alex 900000"}},
        {{DOWN, DOWN, DOWN, RETURN, ESCAPE}, {}},
        {{DOWN, DOWN, DOWN, DOWN, RETURN, DOWN, RETURN}, {"kick alex"}},
        {{DOWN, DOWN, DOWN, DOWN, RETURN, DOWN, DOWN, RETURN}, {}},
        {{DOWN, DOWN, DOWN, DOWN, RETURN, ESCAPE}, {}},
        {{DOWN, DOWN, DOWN, DOWN, DOWN, RETURN, DOWN, RETURN}, {"ban alex"}},
        {{ESCAPE}, {}},
    };
    for (const auto& c : cases) {
        journal.clear();
        t = now() + 5;
        keys(c.keys);
        menus::admin_menu("alex");
        EXPECT_EQ(sends(), c.sent) << c.keys.size();
        if (c.sent == Strings{"ban alex"}) {
            EXPECT_EQ(count("say:are you sure you want to ban alex?"), 1u);
        }
    }
}

TEST_F(AdminTest, WarningsGoWholeButNeverToOneself) {
    keys({DOWN, RETURN});
    answer("stop spamming please");
    menus::admin_menu("alex");
    EXPECT_EQ(sends(), Strings{"warning alex stop spamming please"});
    journal.clear();
    t = now() + 5;
    // No answer is queued, because the refusal comes before the warning prompt opens.
    keys({DOWN, RETURN});
    menus::admin_menu("tester");
    EXPECT_TRUE(sends().empty());
    EXPECT_EQ(count("say:error: can't send a warning to your self."), 1u);
    EXPECT_FALSE(any_containing("type your warning"));
}

}  // namespace
