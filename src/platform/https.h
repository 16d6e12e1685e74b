// HTTPS requests (libcurl) for the updater: GET and HEAD over verified TLS only, with a time-out
// on every wait for the network, an optional limit on the whole transfer and on the body's size.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::https {

// A failed request: no connection, TLS refused, time-out, an error status, a cut-off or
// oversized body. what() is the reason in the client's own words.
struct error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct options {
    // The certificate authorities to trust (a PEM file); empty: the system's root certificates.
    std::string ca_file;
    // Bounds the connection and every wait for data (no byte for this long ends the transfer).
    long timeout_seconds = 10;
    // Bounds the whole transfer; 0: no bound.
    long total_seconds = 0;
    // A body larger than this fails the request; 0: no bound.
    uint64_t max_bytes = 0;
    int max_redirects = 5;
};

struct head_response {
    long status = 0;
    // Headers of the final response, names as sent.
    std::vector<std::pair<std::string, std::string>> headers;
    // The first header of that name, compared without regard to case; the value trimmed.
    std::optional<std::string> header(std::string_view name) const;
};

// Body pieces, in order, as they arrive. An exception thrown here ends the transfer and leaves
// get() as it is.
using data_fn = std::function<void(std::string_view piece)>;
// Called now and then while the transfer runs (also while no data arrives): bytes so far and
// the announced total (0 when unknown). Returning false ends the transfer with an error.
using progress_fn = std::function<bool(uint64_t received, uint64_t total)>;

// Only https:// addresses; redirections are followed to https:// addresses only. A final status
// outside 200..299 fails the request.
head_response head(const std::string& url, const options& opts);
void get(const std::string& url, const options& opts, const data_fn& on_data,
         const progress_fn& on_progress = {});
// The whole body (opts.max_bytes bounds it).
std::string get_all(const std::string& url, const options& opts);

}  // namespace platform::https
