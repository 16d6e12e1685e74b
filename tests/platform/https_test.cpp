/*
 * Runs the HTTPS client against a local test server and checks what the caller gets back: bodies,
 * headers, redirects, refusals, time-outs and the effect of its callbacks. Each test sets up
 * routes on its own HttpsServer and then makes requests, as a rule with the options from
 * trusted(). Failures arrive as https::error, and outcome() turns them into text to compare. The
 * server's own count tells which requests really reached it.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "platform/https.h"
#include "support/https_server.h"

namespace {

using test_support::HttpsServer;
namespace https = platform::https;

// The requests below end as soon as their answer or refusal comes; a busy machine only makes it
// come later, so the time-out is generous.
https::options trusted(long timeout = 60) {
    https::options o;
    // Without this file the test server's certificate is refused, as the test with the system's
    // own roots shows.
    o.ca_file = test_support::test_certificates().ca_file;
    o.timeout_seconds = timeout;
    return o;
}

// The failure text of a request, or "ok".
template <class F>
std::string outcome(F f) {
    // Only https::error becomes text. An exception of another type passes through and fails the
    // test, so it cannot be mistaken for a refusal.
    try {
        f();
        return "ok";
    } catch (const https::error& e) {
        return e.what();
    }
}

TEST(Https, GetReadsTheWholeBodyInOrderAcrossPieces) {
    HttpsServer server;
    std::string body;
    // The alphabet repeats every 26 bytes and 777 is 29 times 26 plus 23, so neighbouring pieces
    // start at different letters and a swapped or lost piece changes the text.
    for (int i = 0; i < 50000; ++i) body += char('a' + i % 26);
    server.route("/f", {.body = body, .piece = 777});
    std::string got;
    size_t pieces = 0;
    https::get(server.base() + "/f", trusted(), [&](std::string_view p) {
        got.append(p);
        ++pieces;
    });
    EXPECT_EQ(got, body);
    EXPECT_GE(pieces, 2u);
    EXPECT_EQ(server.count("GET", "/f"), 1u);
}

TEST(Https, HeadGivesTheFinalHeadersByNameInAnyCase) {
    HttpsServer server;
    // The blanks around the value are dropped and the one inside stays, so the lookup below gives
    // just the two words.
    server.route("/f", {.body = std::string(1234, 'x'), .headers = {{"X-Thing", "  two words "}}});
    https::head_response r = https::head(server.base() + "/f", trusted());
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("content-length"), "1234");
    EXPECT_EQ(r.header("CONTENT-LENGTH"), "1234");
    EXPECT_EQ(r.header("x-thing"), "two words");
    EXPECT_EQ(r.header("missing"), std::nullopt);
    EXPECT_EQ(server.count("HEAD", "/f"), 1u);
    EXPECT_EQ(server.count("GET", "/f"), 0u);
}

TEST(Https, RedirectionsAreFollowedWithinTheSameServer) {
    HttpsServer server;
    server.route("/old", {.status = 302, .headers = {{"Location", server.base() + "/new"}}});
    server.route("/new", {.body = "moved here"});
    EXPECT_EQ(https::get_all(server.base() + "/old", trusted()), "moved here");
}

TEST(Https, FailuresCarryTheirReason) {
    HttpsServer server;
    server.route("/missing", {.status = 404, .body = "<html>gone</html>"});
    server.route("/error-empty", {.status = 500, .body = ""});
    // The body breaks off after 1000 of its 4000 bytes; the request must fail rather than hand out
    // the part as the whole.
    server.route("/short", {.body = std::string(4000, 'x'), .cut_after = 1000});
    server.route("/big", {.body = std::string(5000, 'x')});
    server.route("/plain-redirect", {.status = 302, .headers = {{"Location", "http://127.0.0.1:1/x"}}});
    server.route("/loop", {.status = 302, .headers = {{"Location", server.base() + "/loop"}}});
    https::options small = trusted();
    small.max_bytes = 4096;

    EXPECT_EQ(outcome([&] { https::get_all(server.base() + "/missing", trusted()); }),
              "the server answered with HTTP status 404");
    EXPECT_EQ(outcome([&] { https::head(server.base() + "/missing", trusted()); }),
              "the server answered with HTTP status 404");
    EXPECT_EQ(outcome([&] { https::get_all(server.base() + "/error-empty", trusted()); }),
              "the server answered with HTTP status 500");
    // Here and for the plain redirect only the failure is required, not its wording.
    EXPECT_NE(outcome([&] { https::get_all(server.base() + "/short", trusted()); }), "ok");
    EXPECT_EQ(outcome([&] { https::get_all(server.base() + "/big", small); }),
              "the response is larger than 4096 bytes");
    EXPECT_NE(outcome([&] { https::get_all(server.base() + "/plain-redirect", trusted()); }), "ok");
    EXPECT_EQ(outcome([&] { https::get_all(server.base() + "/loop", trusted()); }),
              "too many redirects (stopped after 5)");
    EXPECT_EQ(server.count("GET", "/loop"), 6u);  // the first request and five redirects
    EXPECT_EQ(outcome([&] { https::get_all("http://127.0.0.1:1/x", trusted()); }),
              "not an https:// address: http://127.0.0.1:1/x");
}

TEST(Https, ACertificateOfAnUntrustedAuthorityOrAnotherHostIsRefused) {
    HttpsServer server;
    server.route("/f", {.body = "secret"});
    https::options system_roots;  // the test authority is not among them
    system_roots.timeout_seconds = 60;
    std::string untrusted = outcome([&] { https::get_all(server.base() + "/f", system_roots); });
    EXPECT_NE(untrusted.find("certificate"), std::string::npos) << untrusted;

    // The trusted options accept the test authority, so this refusal comes from the host alone,
    // and its text has to name the address that was asked for.
    HttpsServer other(true);
    other.route("/f", {.body = "secret"});
    std::string wrong_host = outcome([&] { https::get_all(other.base() + "/f", trusted()); });
    EXPECT_NE(wrong_host, "ok");
    EXPECT_NE(wrong_host.find("127.0.0.1"), std::string::npos) << wrong_host;
    EXPECT_EQ(other.count("GET", "/f"), 0u);  // nothing was asked of the wrong host
}

// The server would answer only after two minutes: the request fails at its time-out long before
// that (the test server stops waiting when it is destroyed). The same time-out bounds the connection
// and its handshake, which a busy machine can stretch past a second: a request that timed out
// before it was sent shows nothing of the silent server and is made again with twice the time.
TEST(Https, ASilentServerEndsTheRequestAfterTheTimeOut) {
    HttpsServer server;
    server.route("/slow", {.body = "late", .delay_ms = 120000});
    std::string r;
    // The tries allow 1, 2, 4 and 8 seconds, and the first failure that says "too slow" ends the
    // loop. If none of the four says so, the check after the loop fails.
    for (long timeout = 1; timeout <= 8 && r.find("too slow") == std::string::npos; timeout *= 2) {
        SCOPED_TRACE(timeout);
        auto start = std::chrono::steady_clock::now();
        r = outcome([&] { https::get_all(server.base() + "/slow", trusted(timeout)); });
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_NE(r, "ok");
        EXPECT_GE(seconds, double(timeout));
        EXPECT_LT(seconds, 120.0);
    }
    EXPECT_NE(r.find("too slow"), std::string::npos) << r;
}

TEST(Https, TheProgressCallbackSeesTheTotalAndCanEndTheTransfer) {
    HttpsServer server;
    server.route("/f", {.body = std::string(200000, 'x'), .piece = 5000});
    uint64_t last = 0, total = 0;
    // The body callback is left empty, so progress has to be reported without one. Both numbers
    // are kept from the last call, which must come when all 200000 bytes are in.
    https::get(server.base() + "/f", trusted(), {}, [&](uint64_t received, uint64_t t) {
        last = received;
        total = t;
        return true;
    });
    EXPECT_EQ(total, 200000u);
    EXPECT_EQ(last, 200000u);
    EXPECT_EQ(outcome([&] {
                  https::get(server.base() + "/f", trusted(), {}, [](uint64_t received, uint64_t) {
                      // The first report of 10000 bytes or more returns false, and the request
                      // then ends as an https::error with a text of its own.
                      return received < 10000;
                  });
              }),
              "the transfer was cancelled");
}

TEST(Https, AnErrorOfTheCallerEndsTheTransferAndPassesOut) {
    HttpsServer server;
    server.route("/f", {.body = std::string(100000, 'x'), .piece = 1000});
    size_t seen = 0;
    EXPECT_THROW(https::get(server.base() + "/f", trusted(),
                            [&](std::string_view p) {
                                seen += p.size();
                                // The exception must come out of get with its type unchanged, not
                                // turned into an https::error.
                                throw std::logic_error("stop");
                            }),
                 std::logic_error);
    EXPECT_GT(seen, 0u);
    // The callback throws on its first call, so seen holds the first piece only; the full size
    // would mean that delivery went on after the error or came in a single piece.
    EXPECT_LT(seen, 100000u);
}

}  // namespace
