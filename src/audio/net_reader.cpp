// The web reader: libcurl on a thread of its own fills a bounded buffer that the decoder reads.
#include <curl/curl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/stream_decoder.h"

namespace audio::detail {

namespace {

// Shared by all readers, because curl's global setup belongs to the process and not to one
// transfer.
std::once_flag curl_once;

// Folds curl's many results into the player's few codes: name lookup and connection failures
// become nonet, TLS and certificate failures denied, and what is not listed fileopen.
int code_of(CURLcode rc) {
    switch (rc) {
        case CURLE_OPERATION_TIMEDOUT: return err::timeout;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_CONNECT: return err::nonet;
        case CURLE_UNSUPPORTED_PROTOCOL: return err::protocol;
        case CURLE_TOO_MANY_REDIRECTS: return err::redirects;
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CACERT_BADFILE: return err::denied;
        case CURLE_HTTP_RETURNED_ERROR: return err::fileopen;
        default: return err::fileopen;
    }
}

// Two threads meet here: curl's callbacks fill the ring and read drains it. The ring, its
// counters, the flags, the failure and the socket number are all guarded by m_, and cv_ signals
// both ways, for data arriving and for room made.
class web_reader : public byte_reader {
public:
    web_reader(const std::string& url, const network_options& o, const std::atomic<bool>* cancelled)
        : url_(url), opt_(o), cancelled_(cancelled) {
        init_curl();
        // The floor of 16 KiB also keeps capacity_ from being 0, which the modulo arithmetic
        // relies on.
        capacity_ = std::max<size_t>(opt_.buffer_bytes, 16 * 1024);
        ring_.resize(capacity_);
        // Started last, since run may use the ring and the options at once.
        thread_ = std::thread([this] { run(); });
    }

    // The thread uses the members, so it has to be joined before they go. The socket is shut down
    // but not closed: curl still owns the descriptor and closes it through on_close.
    ~web_reader() override {
        {
            std::lock_guard<std::mutex> lock(m_);
            stop_ = true;
            // A transfer waiting on a silent server ends now, not at curl's next look.
            if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
        }
        cv_.notify_all();
        thread_.join();
    }

    // Blocks until there is at least one byte, then returns what is there, which may be less than
    // size. Bytes already buffered are handed out before an end or a failure shows. 0 means no
    // more data, and failure tells whether an error was recorded.
    size_t read(void* dst, size_t size) override {
        std::unique_lock<std::mutex> lock(m_);
        // The stall clock starts anew with each call, so time the decoder spends away from read
        // does not count against the server.
        auto last = std::chrono::steady_clock::now();
        while (count_ == 0 && !done_) {
            if (cancelled()) return 0;
            // Waits in short slices because whoever sets the outside cancel flag does not signal
            // cv_.
            cv_.wait_for(lock, std::chrono::milliseconds(20));
            if (count_ > 0 || done_) break;
            // The decoder needs data and none comes: a hanging server ends the stream.
            if (std::chrono::steady_clock::now() - last >= std::chrono::milliseconds(opt_.stall_timeout_ms)) {
                if (failure_ == 0) {
                    failure_ = err::timeout;
                    detail_ = "no data for " + std::to_string(opt_.stall_timeout_ms) + " ms";
                }
                // Makes the transfer thread give up as well, and run then leaves the timeout
                // recorded above in place.
                stop_ = true;
                if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
                cv_.notify_all();
                return 0;
            }
        }
        const size_t k = std::min(size, count_);
        uint8_t* out = static_cast<uint8_t*>(dst);
        // The run may wrap: with a capacity of 16384 and head_ at 16380, 10 bytes come as 4 from
        // the end and 6 from the start.
        for (size_t i = 0; i < k; ++i) out[i] = ring_[(head_ + i) % capacity_];
        head_ = (head_ + k) % capacity_;
        count_ -= k;
        // on_data may be waiting for this room.
        cv_.notify_all();
        return k;
    }

    int64_t length() const override { return -1; }
    int failure() const override {
        std::lock_guard<std::mutex> lock(m_);
        return failure_;
    }
    std::string failure_detail() const override {
        std::lock_guard<std::mutex> lock(m_);
        return detail_;
    }

private:
    // Call with m_ held, since stop_ is a plain bool; the outside flag is atomic and may be null.
    bool cancelled() const { return stop_ || (cancelled_ && cancelled_->load(std::memory_order_acquire)); }

    // Holds curl inside the callback until all n bytes are stored, so a full ring slows the
    // download instead of growing. Returning a count other than n makes curl end the transfer. The
    // cancel test sits in the loop because on_progress is not called while this one waits.
    static size_t on_data(char* data, size_t, size_t n, void* user) {
        auto* self = static_cast<web_reader*>(user);
        std::unique_lock<std::mutex> lock(self->m_);
        size_t done = 0;
        while (done < n) {
            if (self->cancelled()) return 0;  // ends the transfer
            const size_t room = self->capacity_ - self->count_;
            if (room == 0) {
                // Full: the decoder is ahead of the music; wait for it to take some.
                self->cv_.wait_for(lock, std::chrono::milliseconds(20));
                continue;
            }
            const size_t k = std::min(room, n - done);
            // The write position follows from head_ and count_: head 16000 with 384 bytes held in
            // 16384 gives tail 0.
            size_t tail = (self->head_ + self->count_) % self->capacity_;
            for (size_t i = 0; i < k; ++i) {
                self->ring_[tail] = uint8_t(data[done + i]);
                if (++tail == self->capacity_) tail = 0;
            }
            self->count_ += k;
            done += k;
            self->cv_.notify_all();
        }
        return n;
    }

    // Opens the socket in curl's place so that its number is known to the destructor and to a
    // stalled read, which shut it down to wake curl. Close-on-exec keeps it out of child
    // processes.
    static curl_socket_t on_open(void* user, curlsocktype, curl_sockaddr* a) {
        auto* self = static_cast<web_reader*>(user);
        const curl_socket_t fd = ::socket(a->family, a->socktype | SOCK_CLOEXEC, a->protocol);
        std::lock_guard<std::mutex> lock(self->m_);
        if (fd >= 0) self->fd_ = fd;
        return fd;
    }

    static int on_close(void* user, curl_socket_t fd) {
        auto* self = static_cast<web_reader*>(user);
        {
            std::lock_guard<std::mutex> lock(self->m_);
            // Forgotten before it is closed, so a shutdown cannot hit an unrelated descriptor that
            // has since received the same number. The comparison keeps a newer socket's number
            // when an older one closes.
            if (self->fd_ == fd) self->fd_ = -1;
        }
        return ::close(fd);
    }

    static int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        auto* self = static_cast<web_reader*>(user);
        std::lock_guard<std::mutex> lock(self->m_);
        // A nonzero result makes curl abort the transfer.
        return self->cancelled() ? 1 : 0;
    }

    void run() {
        CURL* c = curl_easy_init();
        // Stays in place if no handle could be made, so that case is reported below like other
        // failures.
        CURLcode rc = CURLE_FAILED_INIT;
        char errbuf[CURL_ERROR_SIZE] = {0};
        if (c) {
            // URL schemes ignore case, so the comparison does too.
            const bool https = url_.size() >= 8 && strncasecmp(url_.c_str(), "https://", 8) == 0;
            curl_easy_setopt(c, CURLOPT_URL, url_.c_str());
            curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
            // Once on https, a redirect may not fall back to plain http.
            curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, https ? "https" : "http,https");
            curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
            curl_easy_setopt(c, CURLOPT_MAXREDIRS, long(opt_.max_redirects));
            curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
            curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
            if (!opt_.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, opt_.ca_file.c_str());
            curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, long(opt_.connect_timeout_ms));
            // Keeps curl from using signals for its timeouts, which do not mix with threads.
            curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
            // An HTTP status of 400 or more fails the transfer, so an error page is not fed to the
            // decoder as audio.
            curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
            curl_easy_setopt(c, CURLOPT_USERAGENT, "Harrowmere");
            curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_data);
            curl_easy_setopt(c, CURLOPT_WRITEDATA, this);
            // Without this curl does not call on_progress.
            curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
            curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
            curl_easy_setopt(c, CURLOPT_XFERINFODATA, this);
            curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
            curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, on_open);
            curl_easy_setopt(c, CURLOPT_OPENSOCKETDATA, this);
            curl_easy_setopt(c, CURLOPT_CLOSESOCKETFUNCTION, on_close);
            curl_easy_setopt(c, CURLOPT_CLOSESOCKETDATA, this);
            rc = curl_easy_perform(c);
            // Cleanup can close the connection through on_close, which takes m_, so it has to come
            // before the lock below.
            curl_easy_cleanup(c);
        }
        std::lock_guard<std::mutex> lock(m_);
        // A transfer ended through stop_ is not a failure of its own, and a failure already
        // recorded is kept.
        if (rc != CURLE_OK && !stop_ && failure_ == 0) {
            failure_ = code_of(rc);
            if (rc == CURLE_TOO_MANY_REDIRECTS)
                detail_ = "stopped after " + std::to_string(opt_.max_redirects);
            else
                detail_ = errbuf[0] ? errbuf : curl_easy_strerror(rc);
        }
        // Set under the same lock as failure_, so a reader that sees the end also sees its reason.
        // Bytes still in the ring remain readable.
        done_ = true;
        cv_.notify_all();
    }

    std::string url_;
    network_options opt_;
    // Not owned: the flag must outlive the reader.
    const std::atomic<bool>* cancelled_;
    mutable std::mutex m_;
    std::condition_variable cv_;
    std::vector<uint8_t> ring_;
    // head_ is the next byte to read and count_ the bytes held; keeping a count tells a full ring
    // from an empty one, where two positions would be equal.
    size_t capacity_ = 0, head_ = 0, count_ = 0;
    bool done_ = false;
    bool stop_ = false;
    int failure_ = 0;
    std::string detail_;
    int fd_ = -1;  // the connection's socket while curl holds one
    std::thread thread_;
};

}  // namespace

// May be called from several threads: call_once makes latecomers wait until the setup has
// finished.
void init_curl() {
    std::call_once(curl_once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The download starts at once on the reader's thread, and destroying the returned reader ends it.
std::unique_ptr<byte_reader> curl_reader(const std::string& url, const network_options& options,
                                         const std::atomic<bool>* cancelled) {
    return std::make_unique<web_reader>(url, options, cancelled);
}

}  // namespace audio::detail
