#include "e2e_fixture.h"

#include <algorithm>

namespace e2e {
namespace {

// A new player: the language menu, the rules, the main menu without "log in"; an account
// made against the server; the program ended from the menu and started again, which offers the
// saved name and keeps the language.
TEST_F(EndToEnd, FirstStartCreatesAnAccountThatTheNextStartOffers) {
    server->accept().expect_word("create_account").send("loggedin").wait_client_close();
    server->start();

    start();
    STEP(pass_the_update_check());
    STEP(choose_english_and_agree_to_the_rules());
    STEP(create_an_account("amy lee", "s3cret"));
    ASSERT_TRUE(server->finish()) << server->failure();
    const auto sent = server->received();
    ASSERT_EQ(sent.size(), 1u);
    // The blank inside the name travels as "_"; the machine identifier stands between the
    // password and the version.
    EXPECT_EQ(sent[0].rfind("create_account amy_lee s3cret ", 0), 0u) << sent[0];
    EXPECT_EQ(sent[0].substr(sent[0].size() - 7), " 1.57.3") << sent[0];

    STEP(expect_said(kMainMenu));
    STEP(press("End"));
    STEP(expect_said("exit"));
    STEP(press("Return"));
    EXPECT_EQ(game->wait_exit(ts::generous_wait), 0);

    // The second start reads the saved settings: no language menu, no rules, "log in" first.
    start();
    STEP(pass_the_update_check());
    STEP(expect_said(kMainMenu));
    STEP(press("Down"));
    STEP(expect_said("log in"));
    STEP(press("Escape"));
    EXPECT_EQ(game->wait_exit(ts::generous_wait), 0);
    const auto second = game->spoken();
    EXPECT_EQ(std::count(second.begin(), second.end(), "select a language"), 0);
    EXPECT_EQ(std::count(second.begin(), second.end(), kRulesIntro), 0);
}

}  // namespace
}  // namespace e2e
