// The URL music player.
#include "media/url_music.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "net/net.h"
#include "platform/platform.h"
#include "widgets/dlg.h"

namespace url_music {

namespace fs = std::filesystem;

namespace {

// The video site's hosts: main domain, short links, music subdomain.
constexpr const char* site_hosts[] = {"youtube.com", "youtu.be", "music.youtube.com"};

// The text ends in a line feed: the download dialog adds another to leave a blank line before its
// hint, and poll() cuts it off again for the trace.
std::string report(const std::exception& e) { return net::error_report(e) + "\n"; }

std::string trim(const std::string& s) {
    // a and b bound the kept part as a half-open range. Text of blanks alone moves a up to b, so
    // the result is empty. The casts keep isspace defined for bytes above 127.
    size_t a = 0, b = s.size();
    while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
    return s.substr(a, b - a);
}

// Removes what the folder holds but not the folder itself. A folder that cannot be opened gives an
// end iterator, so the loop does nothing.
void empty_folder(const std::string& dir) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) fs::remove_all(entry.path(), ec);
}

std::string folder_path() { return platform::folders::cache() + "/harrowmere/url_music"; }

// Empties the private folder when the program ends (also when this run never used it, so a
// crashed run's download does not stay).
struct folder_keeper {
    // Empty until clean_once() has run, afterwards the folder it emptied.
    std::string path;
    // An exception leaving a destructor would end the program abruptly, so whatever is thrown here
    // is dropped.
    ~folder_keeper() {
        try {
            empty_folder(path.empty() ? folder_path() : path);
        } catch (...) {
        }
    }
};
folder_keeper keeper;

// The first stop (map loading stops the player before its first link) or the first download
// of a run empties what an earlier run left.
void clean_once() {
    const std::string dir = folder_path();
    // Later calls must stop here: stop() and private_folder() both come through, and emptying the
    // folder again could delete a file that is in use.
    if (keeper.path == dir) return;
    empty_folder(dir);
    keeper.path = dir;
}

// Both paths are made canonical first, so ".." parts and symbolic links cannot make an outside
// path look like an inside one. A path that cannot be resolved counts as outside.
bool inside(const std::string& folder, const std::string& path) {
    std::error_code ec;
    const fs::path f = fs::weakly_canonical(folder, ec);
    if (ec) return false;
    const fs::path p = fs::weakly_canonical(path, ec);
    if (ec) return false;
    // The closing slash makes the comparison end at a folder boundary: without it
    // ".../url_music2/a.mp3" would pass as lying in ".../url_music". The size test below also
    // refuses the folder itself.
    const std::string fs_ = f.string() + "/";
    const std::string ps = p.string();
    return ps.size() > fs_.size() && ps.compare(0, fs_.size(), fs_) == 0;
}

// The last line of a program's output that is not empty.
std::string last_line(const std::string& out, bool first = false) {
    std::string best;
    size_t start = 0;
    // Start may equal the size, which reads an empty rest after a final line feed. For "a\n" the
    // second pass starts at 2, finds nothing and leaves best at "a"; start then becomes 3 and the
    // loop ends.
    while (start <= out.size()) {
        size_t end = out.find('\n', start);
        if (end == std::string::npos) end = out.size();
        std::string line = trim(out.substr(start, end - start));
        if (!line.empty()) {
            best = line;
            // With first set the earliest filled line wins; otherwise each later one replaces
            // best.
            if (first) return best;
        }
        start = end + 1;
    }
    return best;
}

// The common start of every yt-dlp run: no configuration files, the site's extractor only.
std::vector<std::string> yt_dlp_base() {
    return {"yt-dlp", "--ignore-config", "--use-extractors", "youtube", "--quiet", "--no-warnings", "--no-progress"};
}

// The limits are read at each run, so a change to yt_dlp_limits counts from the next one. The
// captured output and errors are each limited to 65536.
platform::CaptureOptions yt_dlp_options(const std::string& folder) {
    platform::CaptureOptions o;
    o.working_folder = folder;
    o.timeout_ms = yt_dlp_limits.timeout_ms;
    o.max_output = 64 * 1024;
    o.max_errors = 64 * 1024;
    return o;
}

// Builds the exception and leaves the throw to the caller. Status 1 with a last error line "no
// video" gives "yt-dlp ended with status 1: no video".
std::runtime_error yt_dlp_failure(const platform::CaptureResult& r) {
    std::string why = r.error.empty() ? "yt-dlp ended with status " + std::to_string(r.exit_status) : r.error;
    const std::string said = last_line(r.err);
    if (!said.empty()) why += ": " + said;
    return std::runtime_error(why);
}

}  // namespace

std::string private_folder() {
    const std::string dir = folder_path();
    std::error_code ec;
    // A folder that already exists is no error here. The mode is set in a step of its own, because
    // new folders get theirs from the process's umask.
    fs::create_directories(dir, ec);
    if (ec) throw std::runtime_error("cannot make the folder " + dir + ": " + ec.message());
    ::chmod(dir.c_str(), 0700);
    clean_once();
    return dir;
}

double _linear_volume(double db_volume) {
    // The formula alone would still give 0.00001 at -100 dB, so true silence needs its own case.
    // For comparison, -20 dB gives 0.1.
    if (db_volume <= -100) return 0.0;
    return std::pow(10.0, db_volume / 20.0);
}

bool _looks_like_youtube(const std::string& url) {
    // The host part: after a scheme and "//", up to "/", "?" or "#".
    size_t at = 0;
    const size_t colon = url.find(':');
    // A colon counts as the end of a scheme only after a leading letter and legal scheme
    // characters; otherwise at stays 0 and the text must itself begin with "//".
    if (colon != std::string::npos && colon > 0 && std::isalpha(static_cast<unsigned char>(url[0]))) {
        bool scheme = true;
        for (size_t i = 1; i < colon; ++i) {
            const char c = url[i];
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') scheme = false;
        }
        if (scheme) at = colon + 1;
    }
    if (url.compare(at, 2, "//") != 0) return false;
    at += 2;
    const size_t end = url.find_first_of("/?#", at);
    std::string host = url.substr(at, end == std::string::npos ? std::string::npos : end - at);
    // A bracket without its partner is no host at all.
    const bool open = host.find('[') != std::string::npos, close = host.find(']') != std::string::npos;
    if (open != close) return false;
    const size_t user = host.rfind('@');
    if (user != std::string::npos) host = host.substr(user + 1);
    for (char& c : host) c = char(std::tolower(static_cast<unsigned char>(c)));
    for (const char* name : site_hosts) {
        const std::string n = name;
        // The name itself or a subdomain of it: "evilyoutube.com" is another site.
        if (host == n) return true;
        // For "m.youtube.com" (13 characters) against "youtube.com" (11) the tail matches and the
        // character at index 1 is the dot.
        if (host.size() > n.size() && host.compare(host.size() - n.size(), n.size(), n) == 0 &&
            host[host.size() - n.size() - 1] == '.')
            return true;
    }
    return false;
}

// Gives "" on failure, so play() needs only one test; exceptions from any step end in the dialog
// below.
std::string _download_youtube_file(const std::string& url) {
    try {
        if (!platform::is_web_link(url)) throw std::invalid_argument("only http and https links are downloaded");
        const std::string folder = private_folder();
        std::vector<std::string> argv = yt_dlp_base();
        const std::string max_size = std::to_string(yt_dlp_limits.max_download_bytes);
        for (const char* a : {"--no-playlist", "--format", "bestaudio/best", "--extract-audio", "--audio-format", "mp3",
                              "--audio-quality", "192K", "--no-simulate", "--print", "after_move:filepath"})
            argv.push_back(a);
        // The "--" ends the options, so the link cannot be read as one. The output template puts
        // the file in the private folder, where the check on the printed path expects it.
        argv.insert(argv.end(), {"--max-filesize", max_size, "--output", folder + "/harrowmere_url_music_%(id)s.%(ext)s",
                                 "--", url});
        const platform::CaptureResult r = platform::processes().capture(argv, yt_dlp_options(folder));
        if (!r.started) {
            dlg::dlg(install_message);
            return "";
        }
        if (r.timed_out || r.exit_status != 0) throw yt_dlp_failure(r);
        std::string path = last_line(r.out);
        if (path.empty()) return "";
        // Checked before the path is handed out, because play() keeps it in current_file and
        // stop() deletes that file.
        if (!inside(folder, path)) throw std::runtime_error("yt-dlp wrote outside the download folder: " + path);
        // The converted file lies beside the download, with ".mp3" for its extension.
        const fs::path p(path);
        // A printed "x.webm" is looked for as "x.mp3" first; the printed path itself is the second
        // choice.
        fs::path mp3 = p;
        mp3.replace_extension(".mp3");
        std::error_code ec;
        if (fs::exists(mp3, ec)) return mp3.string();
        if (fs::exists(p, ec)) return p.string();
        return "";
    } catch (const std::exception& e) {
        dlg::dlg("url music youtube download error: " + report(e) +
                 "\nIf this is a YouTube link, install ffmpeg and make sure it is in PATH.");
        return "";
    }
}

// Runs yt-dlp like the download does, but only has it print an address, so no file is left for
// stop() to delete.
std::string _resolve_youtube_url(const std::string& url) {
    try {
        if (!platform::is_web_link(url)) throw std::invalid_argument("only http and https links are resolved");
        const std::string folder = private_folder();
        std::vector<std::string> argv = yt_dlp_base();
        argv.insert(argv.end(),
                    {"--format", "bestaudio[ext=m4a]/bestaudio[ext=mp3]/bestaudio", "--get-url", "--", url});
        const platform::CaptureResult r = platform::processes().capture(argv, yt_dlp_options(folder));
        if (!r.started) {
            dlg::dlg(install_message);
            return "";
        }
        if (r.timed_out || r.exit_status != 0) throw yt_dlp_failure(r);
        // The first item's address (a playlist gives one line per item).
        const std::string link = last_line(r.out, true);
        if (link.empty()) return "";
        // The line comes from another program's output, so it must pass the same link test as the
        // player's link before it is opened.
        if (!platform::is_web_link(link)) throw std::runtime_error("yt-dlp gave an address that is not a web link");
        return link;
    } catch (const std::exception& e) {
        dlg::dlg("url music youtube error: " + report(e));
        return "";
    }
}

audio::stream _open_stream(const std::string& url) { return audio::stream::from_url(url); }

bool is_active() { return bool(current_stream); }

void stop() {
    // Must come before anything is played: the first call of a run empties the whole download
    // folder.
    clean_once();
    if (current_stream) {
        // Stop and free are guarded separately, so a failing stop does not keep the stream from
        // being freed.
        try {
            current_stream.stop();
        } catch (...) {
        }
        try {
            current_stream.free();
        } catch (...) {
        }
        current_stream = audio::stream();
    }
    // The file goes only after the stream opened on it has been released. A failed removal is
    // ignored, and the name is forgotten either way.
    if (!current_file.empty()) {
        std::error_code ec;
        fs::remove(current_file, ec);
        current_file.clear();
    }
}

bool play(const std::string& link, double start_volume) {
    // Comes before the link is looked at, so an empty link also ends the music that was playing.
    stop();
    const std::string url = trim(link);
    if (url.empty()) return false;
    std::string first_error;
    try {
        if (_looks_like_youtube(url)) {
            current_file = _download_youtube_file(url);
            // A failed download ends here; the resolved network stream is tried only for a file
            // that arrived but could not be opened.
            if (current_file.empty()) return false;
            current_stream = audio::stream::from_media_file(current_file);
        } else {
            current_stream = _open_stream(url);
        }
    } catch (const std::exception& e) {
        // Kept for now instead of shown: a site link still has its second road below, and only
        // other links report this text.
        first_error = report(e);
    }
    if (!current_stream) {
        if (_looks_like_youtube(url)) {
            const std::string resolved = _resolve_youtube_url(url);
            if (resolved.empty()) return false;
            try {
                current_stream = _open_stream(resolved);
            } catch (const std::exception& e) {
                current_stream = audio::stream();
                dlg::dlg("url music error: " + report(e));
                return false;
            }
        } else {
            current_file.clear();
            dlg::dlg("url music error: " + first_error);
            return false;
        }
    }
    try {
        // -14.7 becomes -14. The volume is stored and set before play(), so the first sound
        // already has the right level and change_volume() steps on from it.
        volume = int(start_volume);  // the fraction cut off toward zero
        current_stream.set_volume(float(_linear_volume(volume)));
        current_stream.play();
        return true;
    } catch (const std::exception& e) {
        // Dropping the stream makes is_active() false. A downloaded file stays named in
        // current_file, and the next stop() deletes it.
        current_stream = audio::stream();
        dlg::dlg("url music error: " + report(e));
        return false;
    }
}

int change_volume(int step) {
    if (!current_stream) return volume;
    // The sum is stepped first and then held in range: -98 with a step of -5 gives -103 and ends
    // at -100.
    volume += step;
    if (volume > 0) volume = 0;
    if (volume < -100) volume = -100;
    try {
        current_stream.set_volume(float(_linear_volume(volume)));
    } catch (...) {
    }
    return volume;
}

void poll() {
    if (!current_stream) return;
    std::optional<audio::error> failed;
    try {
        failed = current_stream.failure();
    } catch (...) {
        // A failed query says nothing about the stream, so it stays current and the next tick asks
        // again.
        return;
    }
    if (!failed) return;
    // The stream gave no sound at all: it is dropped, and said once. This is found in the tick,
    // in the middle of whatever the player is doing (a match among them): it is spoken, never a
    // dialog that would hold the game until it is closed.
    current_stream = audio::stream();
    const std::string text = "url music error: " + report(*failed);
    // The trace gets the text without the line feed that report() adds.
    net::write_client_trace(text.substr(0, text.size() - 1));
    net::speak(text);
}

}  // namespace url_music
