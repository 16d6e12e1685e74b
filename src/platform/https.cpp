/*
 * Runs blocking HTTPS requests through libcurl, with one new easy handle for each request. head
 * and get build a Transfer on the stack and hand it to perform, which checks the address, sets the
 * options and waits for libcurl to finish. Meanwhile libcurl calls the static functions of
 * Transfer, which collect status and headers, pass body pieces on and report progress. A callback
 * that wants to stop stores its reason in the Transfer and returns an abort value; perform turns
 * that reason into an exception afterwards. get_all is get with a function that gathers the
 * pieces.
 */
#include "platform/https.h"

#include <curl/curl.h>

#include <cctype>
#include <exception>
#include <memory>
#include <mutex>

namespace platform::https {
namespace {

// curl_global_init must run before the first handle is made; call_once lets requests start on
// several threads and still run it a single time.
void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The casts matter: tolower is undefined for a negative char, which bytes above 127 can be.
bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Header lines arrive with their CR LF, so the line that closes the headers trims to an empty
// string.
std::string trim(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r' || s[b] == '\n')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n')) --e;
    return std::string(s.substr(b, e - b));
}

bool is_https(const std::string& url) {
    return url.size() > 8 && iequals(std::string_view(url).substr(0, 8), "https://");
}

struct EasyFree {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

// One transfer: libcurl calls back into it; an exception from the caller's function is kept
// and raised again once libcurl has returned (it must never cross the C library).
struct Transfer {
    // A reference, as on_data and on_progress are pointers: what the caller passed must outlive
    // the transfer, which holds because perform returns only when it is over.
    const options& opts;
    const data_fn* on_data = nullptr;
    const progress_fn* on_progress = nullptr;
    std::exception_ptr failure;
    std::string own_error;  // a reason of ours (status, size) that ended the transfer
    long status = 0;
    bool headers_done = false;
    uint64_t received = 0;
    std::vector<std::pair<std::string, std::string>> headers;

    explicit Transfer(const options& o) : opts(o) {}

    // Called with one header line at a time, not NUL-terminated. Returning anything but the full
    // byte count would make libcurl fail the transfer.
    static size_t on_header(char* data, size_t size, size_t count, void* self_ptr) {
        auto* self = static_cast<Transfer*>(self_ptr);
        std::string_view line(data, size * count);
        if (line.substr(0, 5) == "HTTP/") {
            // A new response (after a redirection or a 100 Continue): its own headers only.
            self->headers.clear();
            self->headers_done = false;
            size_t sp = line.find(' ');
            // For "HTTP/1.1 200 OK" the space is at 8 and the three characters from 9 give 200;
            // "HTTP/2 200" works the same way. A line without a space gives 0, which on_body
            // refuses.
            self->status = sp == std::string_view::npos ? 0 : std::atol(std::string(line.substr(sp + 1, 3)).c_str());
        } else if (trim(line).empty()) {
            self->headers_done = true;
        } else if (size_t colon = line.find(':'); colon != std::string_view::npos) {
            self->headers.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
        }
        return size * count;
    }

    static size_t on_body(char* data, size_t size, size_t count, void* self_ptr) {
        auto* self = static_cast<Transfer*>(self_ptr);
        size_t n = size * count;
        // Tested before anything is delivered, so the text of an error page never reaches the
        // caller's function.
        if (self->status < 200 || self->status > 299) {
            self->own_error = "the server answered with HTTP status " + std::to_string(self->status);
            return CURL_WRITEFUNC_ERROR;
        }
        self->received += n;
        // The piece is counted before it is passed on: with a limit of 100 and 90 bytes received,
        // a piece of 20 makes 110 and is not delivered. Earlier pieces already were.
        if (self->opts.max_bytes && self->received > self->opts.max_bytes) {
            self->own_error = "the response is larger than " + std::to_string(self->opts.max_bytes) + " bytes";
            return CURL_WRITEFUNC_ERROR;
        }
        if (!self->on_data || !*self->on_data) return n;
        try {
            (*self->on_data)(std::string_view(data, n));
        } catch (...) {
            self->failure = std::current_exception();
            return CURL_WRITEFUNC_ERROR;
        }
        return n;
    }

    static int on_xfer(void* self_ptr, curl_off_t dltotal, curl_off_t dlnow, curl_off_t, curl_off_t) {
        auto* self = static_cast<Transfer*>(self_ptr);
        if (!self->on_progress || !*self->on_progress) return 0;
        try {
            // Negative counts are raised to 0 first, since the cast to unsigned would turn them
            // into huge numbers.
            if (!(*self->on_progress)(uint64_t(dlnow < 0 ? 0 : dlnow), uint64_t(dltotal < 0 ? 0 : dltotal))) {
                self->own_error = "the transfer was cancelled";
                return 1;
            }
        } catch (...) {
            self->failure = std::current_exception();
            return 1;
        }
        return 0;
    }
};

// Runs one request; raises error (or the caller's own exception) when it does not end with a
// whole body and a 2xx status.
void perform(const std::string& url, Transfer& t, bool nobody) {
    if (!is_https(url)) throw error("not an https:// address: " + url);
    // c_str() would end at the NUL, so libcurl would request a shorter address than the one given.
    if (url.find('\0') != std::string::npos) throw error("the address holds a NUL character");
    global_init();
    std::unique_ptr<CURL, EasyFree> easy(curl_easy_init());
    if (!easy) throw error("cannot start an HTTPS request");
    CURL* c = easy.get();
    char errbuf[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, long(t.opts.max_redirects));
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!t.opts.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, t.opts.ca_file.c_str());
    // Signals left on: libcurl then keeps SIGPIPE away while it runs, so a server that hangs up
    // never ends the game (its resolver runs on a thread, so no alarm signal is used).
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 0L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, t.opts.timeout_seconds);
    // No byte at all for the time-out ends the transfer: a bound on every wait for data.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, t.opts.timeout_seconds);
    if (t.opts.total_seconds > 0) curl_easy_setopt(c, CURLOPT_TIMEOUT, t.opts.total_seconds);
    // Refuses at the start a body whose announced length is too large; on_body catches one that
    // announces no length.
    if (t.opts.max_bytes) curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(t.opts.max_bytes));
    curl_easy_setopt(c, CURLOPT_USERAGENT, "Harrowmere");
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    // Progress calls are off by default in libcurl; without this line on_xfer would never run and
    // could not cancel.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &Transfer::on_xfer);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
    if (nobody) curl_easy_setopt(c, CURLOPT_NOBODY, 1L);

    CURLcode rc = curl_easy_perform(c);
    // The stored reasons come before rc: after a callback stops the transfer, rc says only that it
    // was stopped, not why.
    if (t.failure) std::rethrow_exception(t.failure);
    if (!t.own_error.empty()) throw error(t.own_error);
    if (rc != CURLE_OK) {
        if (rc == CURLE_FILESIZE_EXCEEDED)
            throw error("the response is larger than " + std::to_string(t.opts.max_bytes) + " bytes");
        if (rc == CURLE_TOO_MANY_REDIRECTS)
            throw error("too many redirects (stopped after " + std::to_string(t.opts.max_redirects) + ")");
        std::string reason = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
        throw error(reason);
    }
    long code = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
    // on_body sees the status only when body bytes arrive. A HEAD request or an error answer with
    // an empty body ends with CURLE_OK and is caught here.
    if (code < 200 || code > 299) throw error("the server answered with HTTP status " + std::to_string(code));
}

}  // namespace

std::optional<std::string> head_response::header(std::string_view name) const {
    for (const auto& [k, v] : headers)
        if (iequals(k, name)) return v;
    return std::nullopt;
}

head_response head(const std::string& url, const options& opts) {
    Transfer t(opts);
    perform(url, t, true);
    head_response r;
    r.status = t.status;
    r.headers = std::move(t.headers);
    return r;
}

void get(const std::string& url, const options& opts, const data_fn& on_data, const progress_fn& on_progress) {
    Transfer t(opts);
    t.on_data = &on_data;
    t.on_progress = &on_progress;
    perform(url, t, false);
}

// When get throws, the part gathered so far is lost with body, so a caller never receives a
// cut-off text.
std::string get_all(const std::string& url, const options& opts) {
    std::string body;
    get(url, opts, [&](std::string_view piece) { body.append(piece); });
    return body;
}

}  // namespace platform::https
