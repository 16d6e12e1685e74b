/*
 * Asks the update server for its version and, if the player agrees, fetches the package, checks it
 * and starts a helper program to install it. check_for_updates leads the way: version text,
 * question, signed manifest, install location, download, unpacking, helper. On that path
 * verify_manifest supplies the size and digest that the download and the unpacking depend on, so
 * it has to come before both. Failures travel up as exceptions to check_for_updates, which shows
 * them in a dialog and lets the game go on. The hooks, the install location and ssl_context are
 * shared state that the functions read at the moment of use.
 */
#include "media/updater.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <vector>

#include "menus/menus.h"
#include "platform/https.h"
#include "platform/platform.h"
#include "platform/signing.h"
#include "platform/update_io.h"
#include "platform/zip_archive.h"
#include "sound_pool/sound.h"
#include "sound_pool/sound_pool.h"
#include "state/text.h"
#include "state/v.h"
#include "widgets/dlg.h"

namespace fs = std::filesystem;

namespace updater {

// Read anew for each request by request_options, so a changed ca_file counts from the next request
// on.
tls_context ssl_context;

namespace {

// The paths begin with "/" because base_address strips the slashes at the end of the setting.
constexpr char kVersionPath[] = "/downloads/harrowmere_version.txt";
constexpr char kPackagePath[] = "/downloads/harrowmere_ful_package.zip";
constexpr char kManifestPath[] = "/downloads/harrowmere_ful_package.manifest";
constexpr char kSignaturePath[] = "/downloads/harrowmere_ful_package.sig";
constexpr char kProgram[] = "harrowmere";
constexpr char kProgramFolder[] = "harrowmere.dist";
constexpr char kSettingsFile[] = "harrowmere.conf";
constexpr int kRequestTimeout = 10;
constexpr size_t kPiece = 1024;
constexpr int kSpaceKeycode = 32;  // SDLK_SPACE
// 4294967296 bytes, the largest size verify_manifest accepts. The cast comes before the shift
// because 4 << 30 does not fit a 32-bit int.
constexpr uint64_t kMaxPackageBytes = uint64_t(4) << 30;

hooks default_hooks() {
    hooks h;
    // The returned pointer owns the sound, so the caller decides how long it lives.
    // shared_ptr<void> still destroys it as a sound_pool::sound, since the deleter is fixed when
    // it is made.
    h.announce = [](const std::string& name) -> std::shared_ptr<void> {
        auto s = std::make_shared<sound_pool::sound>();
        s->load(name, true);
        s->play();
        return s;
    };
    h.beep = [](const std::string& name, double pitch) {
        // Thrown rather than skipped; the download's progress step catches it, logs it and goes
        // on.
        if (!v::msp) throw std::runtime_error("the sound pool is not loaded");
        v::msp->play_stationary_extended(name, 0, 0, 0, pitch, false, false);
    };
    h.log = [](const std::string& line) {
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    };
    return h;
}

hooks& current_hooks() {
    // Built on first use, so no order of static initialisation between source files matters.
    static hooks h = default_hooks();
    return h;
}

install_location& location() {
    static install_location l;
    return l;
}

void log(const std::string& line) { current_hooks().log(line); }

platform::https::options request_options(uint64_t max_bytes) {
    platform::https::options o;
    o.ca_file = ssl_context.ca_file;
    o.timeout_seconds = kRequestTimeout;
    o.max_bytes = max_bytes;
    return o;
}

// The update server's base address, without a trailing "/".
std::string base_address() {
    std::string base = platform::install_settings::get("update_url").value_or("");
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base;
}

// A version text is short and plain: an error page or an empty file is no version.
void check_version_text(const std::string& latest) {
    if (latest.empty()) throw std::runtime_error("the update server offers an empty version text");
    // The "<" catches an HTML page sent in place of the version file; the length limit catches
    // other long text.
    if (text::length(latest) > 32 || latest.find('<') != std::string::npos)
        throw std::runtime_error("the update server's version file does not hold a version");
}

std::string percent_text(double percentage) {
    // printf rounds the exact binary value, ties to even: 6.25 gives 6.2, 18.75 gives 18.8.
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1f%%", percentage);
    return buf;
}

std::string archive_message(const platform::zip::refused& r) {
    using platform::zip::refusal;
    switch (r.kind) {
        case refusal::damaged: return "The downloaded update is damaged: " + r.member;
        case refusal::unsafe_path: return "The update contains an unsafe path.";
        case refusal::duplicate: return "The update holds the same path twice.";
        case refusal::too_large: return "The update is too large to unpack.";
    }
    // Reached only by a kind that has no case above.
    return "The update cannot be unpacked.";
}

// Runs f, giving a refused archive the player's message.
template <class F>
void with_archive_messages(F f) {
    // Only a refused archive is translated; other exceptions, such as those thrown by the callers'
    // own checks inside f, pass through unchanged.
    try {
        f();
    } catch (const platform::zip::refused& r) {
        throw std::runtime_error(archive_message(r));
    }
}

// Made absolute first: the parent of a bare "a.zip" would otherwise be an empty path instead of
// the current folder.
std::string parent_of(const std::string& path) { return fs::absolute(fs::path(path)).parent_path().string(); }

// The game's folder and the helper, checked: the helper must be there and the player must be
// able to write the folder and the folder that holds it (the new folder is built beside it).
install_location checked_location() {
    // A copy is filled in, so the stored location keeps its empty fields and the defaults are
    // worked out again on the next call. The folder comes first because the helper's default path
    // is built from it.
    install_location where = location();
    if (where.folder.empty()) where.folder = platform::update_io::executable_folder();
    if (where.helper.empty()) where.helper = where.folder + "/harrowmere_update_helper";
    if (!platform::update_io::can_write(where.folder) || !platform::update_io::can_write(parent_of(where.folder)))
        throw std::runtime_error("The game's folder " + where.folder + " cannot be written.");
    if (!platform::update_io::is_regular_file(where.helper))
        throw std::runtime_error("The update helper " + where.helper + " is missing.");
    return where;
}

}  // namespace

hooks set_hooks(hooks h) {
    hooks previous = current_hooks();
    hooks d = default_hooks();
    // An empty hook is replaced by its default, because calling an empty std::function throws. The
    // hooks in force before are returned, so a caller can put them back.
    if (!h.announce) h.announce = d.announce;
    if (!h.beep) h.beep = d.beep;
    if (!h.log) h.log = d.log;
    current_hooks() = std::move(h);
    return previous;
}

install_location set_install_location(install_location where) {
    // Empty fields are allowed here; checked_location fills them when they are needed.
    install_location previous = location();
    location() = std::move(where);
    return previous;
}

void speak(const std::string& text) { platform::speech().speak(text, false); }

std::string version_url() {
    std::string base = base_address();
    // An empty result means that no server is set, and check_for_updates takes it as the check
    // being off.
    return base.empty() ? std::string() : base + kVersionPath;
}

// ---- the download ----------------------------------------------------------------------------

void download_file(const std::string& url, const std::string& destination, uint64_t max_bytes) {
    int beep_frequency = 1;
    int retries = 5;
    // symlink_status looks at the link and not at its target, so a link left at this path, even a
    // broken one, is found and removed while its target stays.
    if (fs::exists(fs::symlink_status(destination))) fs::remove(destination);
    uint64_t downloaded_size = 0;
    int64_t total_size = 0;
    try {
        // The size is asked for ahead of the download because the progress is worked out from it.
        auto response = platform::https::head(url, request_options(0));
        std::string length = response.header("Content-Length").value_or("0");
        auto n = text::parse_int(length);
        if (!n) throw std::runtime_error("the Content-Length \"" + length + "\" is not a whole number");
        total_size = *n;
    } catch (const std::exception& e) {
        log(std::string("Failed to retrieve file size: ") + e.what());
        total_size = 0;
    }
    // Beyond this check total_size is at least 1, so progress_step can divide by it.
    if (int64_t(downloaded_size) >= total_size)
        throw std::runtime_error("No such file or directory: '" + destination + "'");

    auto progress_step = [&] {
        double percentage_complete = double(downloaded_size) / double(total_size) * 100.0;
        platform::Event e;
        // Empties the whole event queue after each piece; key presses other than space are
        // dropped.
        while (platform::events().poll(e))
            if (e.type == platform::Event::Type::key_down && e.keycode == kSpaceKeycode)
                speak(percent_text(percentage_complete));
        // At most one beep a piece, each one step higher in pitch. For 102400 bytes a piece is 1%:
        // the first gives 1.0, which is not above 1; the second gives 2.0 and beeps at 51; the
        // third gives 3.0 and beeps at 52.
        if (percentage_complete > beep_frequency) {
            try {
                current_hooks().beep("sounds\\\\progressbeep.ogg", beep_frequency + 50);
            } catch (const std::exception& err) {
                log(std::string("Error playing progress beep: ") + err.what());
            }
            // Raised after a failed beep too, so the same step is not tried again.
            ++beep_frequency;
        }
    };

    // Five attempts in all, with the log counting down from 4 to 0. The pause of 5 seconds follows
    // each failure, the last included, so a download that fails throughout spends 25 seconds
    // waiting before it throws.
    while (retries > 0) {
        try {
            // Each attempt starts the file, the count and the beeps again: a failed attempt's
            // bytes never stay in front of the next one's.
            downloaded_size = 0;
            beep_frequency = 1;
            std::ofstream out(destination, std::ios::binary | std::ios::trunc);
            if (!out) throw std::runtime_error("cannot open " + destination + " for writing");
            std::string pending;
            auto write_piece = [&](std::string_view piece) {
                out.write(piece.data(), std::streamsize(piece.size()));
                // A throw in here also leaves the running request and is counted as a failed
                // attempt.
                if (!out) throw std::runtime_error("cannot write " + destination);
                downloaded_size += piece.size();
                progress_step();
            };
            // Pieces of 1024 bytes, as a blocking read of 1024 would give them; the rest at the end.
            platform::https::get(url, request_options(max_bytes), [&](std::string_view data) {
                pending.append(data);
                size_t off = 0;
                // With 2500 bytes pending, two pieces go out, off ends at 2048 and 452 bytes wait
                // for the next call.
                for (; pending.size() - off >= kPiece; off += kPiece)
                    write_piece(std::string_view(pending).substr(off, kPiece));
                // Erased once after the loop, because the pieces are views into pending and off
                // counts from its start.
                pending.erase(0, off);
            });
            if (!pending.empty()) write_piece(pending);
            // Closing writes out what the stream still buffers, so a full disk may show only now;
            // hence the check after it.
            out.close();
            if (!out) throw std::runtime_error("cannot write " + destination);
            return;
        } catch (const std::exception& e) {
            --retries;
            log("Retrying download... (" + std::to_string(retries) + " left) Error: " + e.what());
            platform::clock().sleep_ms(5000);
        }
    }
    log("Download failed.");
    throw std::runtime_error("Download failed.");
}

// ---- the signed manifest -----------------------------------------------------------------------

verified_manifest verify_manifest(const std::string& manifest, const std::string& signature,
                                  const std::string& public_key_text, const std::string& expected_version) {
    auto key = platform::signing::public_key_from_text(public_key_text);
    if (!key) throw std::runtime_error("The installation setting update_public_key is not an Ed25519 public key.");
    // The signature covers the manifest's exact bytes, so it is checked on the raw text before
    // line ends are trimmed or a field is read.
    if (!platform::signing::verify_ed25519(*key, manifest, signature))
        throw std::runtime_error("The update carries no valid signature.");

    // Parse every line, then check once.
    const std::string unreadable = "The update's signed description cannot be read.";
    std::map<std::string, std::string> fields;
    for (const std::string& raw : text::split_on(manifest, "\n")) {
        std::string line = raw;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        // Split at the first "=", so a value may hold further ones. A line without any is refused,
        // while a blank line is skipped.
        size_t eq = line.find('=');
        if (eq == std::string::npos) throw std::runtime_error(unreadable);
        // emplace does not overwrite: a key given twice makes the manifest unreadable instead of
        // letting one of the two values win.
        if (!fields.emplace(line.substr(0, eq), line.substr(eq + 1)).second) throw std::runtime_error(unreadable);
    }
    // Only these three fields are required; others are read and ignored.
    if (!fields.count("version") || !fields.count("size") || !fields.count("sha256"))
        throw std::runtime_error(unreadable);
    const std::string& size = fields["size"];
    std::string sha = fields["sha256"];
    // Twelve digits are at most 999999999999, far below the limit of uint64_t, so std::stoull
    // below can neither overflow nor meet a sign or a space.
    bool digits = !size.empty() && size.size() <= 12 && size.find_first_not_of("0123456789") == std::string::npos;
    // install_update_zip compares the digest as text, so letter case must not matter. The cast is
    // needed because std::tolower is undefined for negative char values.
    for (char& ch : sha) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    // A SHA-256 digest has 32 bytes, which makes 64 hex digits.
    if (!digits || sha.size() != 64 || sha.find_first_not_of("0123456789abcdef") != std::string::npos)
        throw std::runtime_error(unreadable);
    verified_manifest m;
    m.version_ = fields["version"];
    m.size_ = std::stoull(size);
    m.sha256_ = sha;
    if (m.size_ == 0 || m.size_ > kMaxPackageBytes) throw std::runtime_error(unreadable);
    // Compared as text with the version the player was offered, so "1.2" and "1.2.0" do not match.
    // It keeps a correctly signed manifest of another release from being used for this one.
    if (m.version_ != expected_version)
        throw std::runtime_error("The update's signature is for version " + m.version_ + ", not for version " +
                                 expected_version + ".");
    return m;
}

// ---- the installation --------------------------------------------------------------------------

void install_update_zip(const std::string& zip_filename, const verified_manifest& manifest) {
    // Checked again although check_for_updates has done so, since the folder may have changed
    // during the download and callers may come here directly.
    const install_location where = checked_location();

    // Nothing of the archive is opened before its size and digest match what was signed.
    platform::signing::file_digest d = platform::signing::digest_file(zip_filename);
    if (d.size != manifest.size() || d.sha256 != manifest.sha256())
        throw std::runtime_error("The downloaded update does not match its signature.");

    const std::string work = parent_of(zip_filename);
    const std::string extract_folder = work + "/harrowmere_update_files";
    // Leftovers of an earlier unpacking would otherwise mix with the new files and be handed to
    // the helper.
    platform::update_io::remove_tree(extract_folder);
    fs::create_directory(extract_folder);

    with_archive_messages([&] {
        platform::zip::archive a(zip_filename);
        std::vector<platform::zip::entry> entries = platform::zip::check(a);
        const std::string settings = std::string(kProgramFolder) + "/" + kSettingsFile;
        const std::string program = std::string(kProgramFolder) + "/" + kProgram;
        bool has_program = false;
        for (const auto& e : entries) {
            // rfind with position 0 is a test for a prefix. The added "/" also catches entries
            // below a folder of that name, but leaves a name such as harrowmere.conf.bak alone.
            if (e.path == settings || e.path.rfind(settings + "/", 0) == 0)
                throw std::runtime_error("The update would replace the installation settings file " +
                                         std::string(kSettingsFile) + ".");
            // A folder called harrowmere does not count as the program.
            if (e.path == program && !e.is_dir) has_program = true;
        }
        if (!has_program) throw std::runtime_error("The downloaded update does not contain harrowmere.");
        // The programs run whatever modes the archive gave them.
        for (auto& e : entries)
            if (e.path == program || e.path == std::string(kProgramFolder) + "/harrowmere_update_helper") e.mode |= 0755;
        platform::zip::unpack(a, entries, extract_folder, false);
    });
    const std::string source = extract_folder + "/" + kProgramFolder;
    // The test above read the archive's list; this one looks at what is really on disk before the
    // helper is told to use it.
    if (!platform::update_io::is_regular_file(source + "/" + kProgram))
        throw std::runtime_error("The downloaded update does not contain harrowmere.");

    // The helper gets this process's id, the game's folder and the unpacked tree. The work folder
    // has to outlive this call because the source lies inside it.
    std::vector<std::string> argv = {where.helper,
                                     "--wait-pid", std::to_string(platform::update_io::process_id()),
                                     "--install", where.folder,
                                     "--source", source,
                                     "--program", kProgram,
                                     "--work", work,
                                     "--log", platform::folders::cache() + "/harrowmere/update.log"};
    platform::ProcessResult r = platform::processes().run(argv, false);
    // Only the start is checked; how the installation went is not known here.
    if (!r.started) throw std::runtime_error(r.error.empty() ? "cannot start the update helper" : r.error);
}

// ---- extraction beside the archive ---------------------------------------------------------------

void extract_and_replace(const std::string& zip_filename) {
    // Made absolute so that the parent folder is known even for a bare file name.
    const fs::path zip_path = fs::absolute(fs::path(zip_filename));
    const fs::path destination_folder = zip_path.parent_path();
    with_archive_messages([&] {
        platform::zip::archive a(zip_path.string());
        std::vector<platform::zip::entry> entries = platform::zip::check(a);
        platform::zip::unpack(a, entries, destination_folder.string(), true);
    });
    // The archive's name less its extension; a name whose only dots lead it has none.
    std::string zip_folder = zip_path.filename().string();
    // "update.zip" gives "update" and "a.tar.gz" gives "a.tar". For ".zip" the last dot is at 0
    // and the first other character at 1, so the name stays whole.
    size_t dot = zip_folder.rfind('.');
    if (dot != std::string::npos && zip_folder.find_first_not_of('.') < dot) zip_folder.resize(dot);
    const fs::path source_folder = destination_folder / zip_folder;
    // symlink_status does not follow links, so a link to a folder is refused here.
    if (!fs::is_directory(fs::symlink_status(source_folder)))
        throw std::runtime_error("the archive has no folder " + zip_folder + " at its top");

    for (const fs::directory_entry& entry : fs::directory_iterator(source_folder)) {
        const fs::path source_path = entry.path();
        fs::path destination_path = destination_folder / source_path.filename();
        fs::file_status st = fs::symlink_status(destination_path);
        // An existing file or link makes way for the new entry; for a link only the link itself
        // goes.
        if (fs::is_regular_file(st) || fs::is_symlink(st)) {
            fs::remove(destination_path);
        } else if (fs::is_directory(st)) {
            // An existing folder is not replaced: the entry moves inside it under its own name, so
            // "maps" becomes "maps/maps". If that is taken too, the call throws, and entries moved
            // before it stay moved.
            destination_path /= source_path.filename();
            if (fs::exists(fs::symlink_status(destination_path)))
                throw std::runtime_error("cannot move " + source_path.string() + ": " + destination_path.string() +
                                         " already exists");
        }
        // Source and destination lie under the same parent folder, so a rename is normally enough
        // and no data is copied.
        fs::rename(source_path, destination_path);
    }
    fs::remove_all(source_folder);
}

// ---- the check -----------------------------------------------------------------------------------

check_result check_for_updates(const std::string& url) {
    // An installation without an update server (a trial folder, a build of one's own) has the
    // check off: a line in the log, nothing for the player to close.
    if (url.empty()) {
        log("The update check is off: the installation setting update_url is not set.");
        return check_result::go_on;
    }
    std::shared_ptr<void> announcement;  // stops when the check ends
    try {
        log("Verbinding maken met de updateserver...");
        // The reply is limited to 65536 bytes, ample for a version text.
        std::string body = platform::https::get_all(url, request_options(64 * 1024));
        // Comes before the text is used, because it ends up in a dialog.
        if (!text::valid_utf8(body)) throw std::runtime_error("the version file is not valid UTF-8 text");
        const std::string latest_version(text::strip(body));
        // Only equality counts: whatever differs from v::version is offered, with no comparing of
        // older and newer.
        if (latest_version == v::version) return check_result::go_on;
        check_version_text(latest_version);

        announcement = current_hooks().announce("sounds\\\\updatefound.ogg");
        // Gives the announcement two seconds before the dialog opens.
        platform::clock().sleep_ms(2000);
        dlg::dlg("There is a new update available. Your version: " + v::version +
                 ". Latest version: " + latest_version);
        // Anything but a clear yes goes on with the game, and nothing has been downloaded yet.
        if (menus::yesno("Do you want to update now?", false) != 1) return check_result::go_on;

        // Declared outside the inner try so that its handler can see it. It stays empty until the
        // folder exists, which tells the handler whether there is anything to remove.
        std::string work;
        try {
            const std::string base = base_address();
            if (base.empty()) throw std::runtime_error("The installation setting update_url is not set.");
            auto key = platform::install_settings::get("update_public_key");
            if (!key) throw std::runtime_error("The installation setting update_public_key is not set.");
            // verify_manifest checks the key as well; doing it here reports a bad setting before
            // anything more is requested.
            if (!platform::signing::public_key_from_text(*key))
                throw std::runtime_error("The installation setting update_public_key is not an Ed25519 public key.");
            const std::string manifest = platform::https::get_all(base + kManifestPath, request_options(4096));
            const std::string signature = platform::https::get_all(base + kSignaturePath, request_options(1024));
            const verified_manifest signed_manifest = verify_manifest(manifest, signature, *key, latest_version);
            checked_location();  // before a download that could not be installed

            work = platform::update_io::make_work_folder();
            const std::string download_path = work + "/harrowmere_update.zip";
            // The signed size is also the limit for the transfer, so the server cannot send more
            // than was signed for.
            download_file(base + kPackagePath, download_path, signed_manifest.size());
            dlg::dlg("The update has been downloaded. The game will restart to install it.");
            install_update_zip(download_path, signed_manifest);
            // The work folder is kept on this way out, since the helper still needs the files in
            // it. The caller has to end the game now.
            return check_result::exit_now;
        } catch (const std::exception& e) {
            // Removes the download and whatever was unpacked, as both lie in the work folder.
            if (!work.empty()) platform::update_io::remove_tree(work);
            dlg::dlg(std::string("Error downloading the file: ") + e.what());
            return check_result::go_on;
        }
    } catch (const std::exception& e) {
        // Takes failures from before the player's yes, such as an unreachable server or an
        // unusable version text; later ones are handled by the inner handler.
        dlg::dlg(std::string("Error checking for updates: ") + e.what());
        return check_result::go_on;
    }
}

}  // namespace updater
