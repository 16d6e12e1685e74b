// Background music from one web link that the map text names. One player for the whole
// process.
//
// A link of the video site is downloaded with yt-dlp (its audio converted to mp3 by ffmpeg)
// into a private folder and played from there; only when that file cannot be opened is the link
// resolved to its audio stream and played from the network. Any other http or https link
// streams. A network stream connects and decodes on threads of its own: play returns at once,
// and a failure that shows later (no connection, not audio) is spoken by poll(), which the
// per-frame tick calls.
#pragma once

#include <cstdint>
#include <string>

#include "audio/engine.h"

namespace url_music {

// Stops the current link's music, then plays `url` (trimmed; nothing when empty) at
// start_volume dB (its fraction cut off). True when a stream was opened and started; failures
// are shown in the message dialog ("url music error: ...").
bool play(const std::string& url, double start_volume = -15);
// Stops and frees the current stream and deletes its downloaded file.
void stop();
// True while a web-link stream is current.
bool is_active();
// Steps the volume by whole dB within -100..0 and returns it; unchanged without a stream.
int change_volume(int step);
// Speaks the failure of the current network stream, once (translated, and in the client trace
// log), and drops the stream. The per-frame tick calls it, so it never opens a dialog: the game
// goes on at once.
void poll();

// ---- The player's state ----
inline audio::stream current_stream;
inline std::string current_file;
inline int volume = -15;

// ---- Its parts ----
// 0.0 at -100 dB and below, else 10^(dB/20).
double _linear_volume(double db_volume);
// A link whose host is the video site's (or one of its subdomains, at a dot boundary).
bool _looks_like_youtube(const std::string& url);
// Downloads the link's audio into the private folder; the path of the file, or empty.
std::string _download_youtube_file(const std::string& url);
// The address of the link's audio stream, or empty.
std::string _resolve_youtube_url(const std::string& url);
// Opens a network stream on an address.
audio::stream _open_stream(const std::string& url);

// The private download folder: $XDG_CACHE_HOME/harrowmere/url_music, mode 0700, emptied when
// first used and when the program ends.
std::string private_folder();

// Limits of one yt-dlp run.
struct limits {
    int64_t timeout_ms = 120 * 1000;
    int64_t max_download_bytes = int64_t(50) << 20;
};
inline limits yt_dlp_limits;

// The message that names how to install yt-dlp.
inline constexpr const char* install_message =
    "url music error: YouTube links need yt-dlp. Install it with: sudo apt install yt-dlp ffmpeg";

}  // namespace url_music
