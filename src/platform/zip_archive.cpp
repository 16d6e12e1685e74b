/*
 * Reads a zip archive through libzip and unpacks it into a folder in three steps. Opening copies
 * what the directory says of each member into a list; check() then judges the whole list,
 * decompresses every member once and returns the entries with the paths they unpack to; unpack()
 * writes those entries to disk. An entry's index leads back to its member, and read() serves both
 * later steps. unpack() takes the paths as they come, so its entries must be the result of check()
 * on the same archive.
 */
#include "platform/zip_archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <set>

namespace platform::zip {
namespace {

zip_t* z(void* p) { return static_cast<zip_t*>(p); }

[[noreturn]] void fs_fail(const std::string& what, const std::string& path, int err) {
    throw std::runtime_error(what + " " + path + ": " + std::strerror(err));
}

// Owns one descriptor and closes it when the scope ends, also when an exception passes through.
// Copying is deleted so that no descriptor is closed twice.
struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

bool unsafe_characters(const std::string& name) {
    // Taken as unsigned, bytes from 0x80 up are not below 0x20, so UTF-8 names pass.
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7f || c == '\\') return true;
    return false;
}

// The path a stored name unpacks to, or refused(unsafe_path). Resolving ".." lexically must
// never leave the folder; the written path then drops empty, "." and ".." parts.
std::string relative_path(const std::string& name) {
    if (name.empty() || unsafe_characters(name) || name[0] == '/' ||
        (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0]))))
        throw refused(refusal::unsafe_path, name);
    // resolved follows how deep the name stands, kept collects the parts that are written.
    // "a/../b" is accepted and unpacks to "a/b"; "a/../../b" finds resolved empty at its second
    // ".." and is refused.
    std::vector<std::string> resolved, kept;
    size_t pos = 0;
    while (pos <= name.size()) {
        size_t slash = name.find('/', pos);
        if (slash == std::string::npos) slash = name.size();
        std::string part = name.substr(pos, slash - pos);
        pos = slash + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (resolved.empty()) throw refused(refusal::unsafe_path, name);
            resolved.pop_back();
            continue;
        }
        resolved.push_back(part);
        kept.push_back(part);
    }
    std::string out;
    for (const auto& p : kept) out += (out.empty() ? "" : "/") + p;
    return out;
}

}  // namespace

refused::refused(refusal k, std::string m) : std::runtime_error("refused archive member: " + m), kind(k), member(std::move(m)) {}

archive::archive(const std::string& path) {
    int err = 0;
    zip_t* a = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
    // The reader refuses an archive that names one member twice.
    if (!a && err == ZIP_ER_EXISTS) throw refused(refusal::duplicate, "");
    if (!a) {
        zip_error_t e;
        zip_error_init_with_code(&e, err);
        std::string text = zip_error_strerror(&e);
        zip_error_fini(&e);
        throw error("cannot open the archive " + path + ": " + text);
    }
    zip_ = a;
    zip_int64_t n = zip_get_num_entries(a, 0);
    for (zip_int64_t i = 0; i < n; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(a, zip_uint64_t(i), ZIP_FL_ENC_RAW, &st) != 0) {
            // The text is copied before zip_close frees the archive that holds it. The archive is
            // closed by hand because no destructor runs for a constructor that throws.
            std::string text = zip_strerror(a);
            zip_close(a);
            zip_ = nullptr;
            throw error("cannot read the archive " + path + ": " + text);
        }
        member m;
        const char* raw = zip_get_name(a, zip_uint64_t(i), ZIP_FL_ENC_RAW);
        m.name = raw ? raw : "";
        // A member without a stored size counts as 0, so read() refuses it as damaged as soon as
        // it yields a byte.
        m.size = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
        m.is_dir = !m.name.empty() && m.name.back() == '/';
        zip_uint8_t opsys = 0;
        zip_uint32_t attributes = 0;
        if (zip_file_get_external_attributes(a, zip_uint64_t(i), 0, &opsys, &attributes) == 0 &&
            opsys == ZIP_OPSYS_UNIX) {
            // Unix archives keep the file mode in the upper 16 bits: 0x81ED0000 gives 0100755, a
            // regular file with mode 0755. A type of 0 means none was recorded and is not treated
            // as special.
            unsigned mode = attributes >> 16;
            unsigned type = mode & S_IFMT;
            m.mode = mode & 07777;
            m.is_link = type == S_IFLNK;
            m.is_special = type != 0 && type != S_IFREG && type != S_IFDIR && type != S_IFLNK;
        }
        members_.push_back(std::move(m));
    }
}

archive::~archive() {
    if (zip_) zip_discard(z(zip_));
}

// Hands the data to sink in pieces of up to 64 KiB. Damage may show only at the end, after sink
// has already taken earlier pieces.
void archive::read(size_t i, const std::function<void(std::string_view)>& sink) {
    const member& m = members_.at(i);
    zip_file_t* f = zip_fopen_index(z(zip_), zip_uint64_t(i), 0);
    if (!f) throw refused(refusal::damaged, m.name);
    char buf[65536];
    uint64_t total = 0;
    for (;;) {
        zip_int64_t n = zip_fread(f, buf, sizeof buf);
        if (n < 0) {
            zip_fclose(f);
            throw refused(refusal::damaged, m.name);
        }
        if (n == 0) break;
        total += uint64_t(n);
        // Stops once the data outgrows the declared size, since check() added up declared sizes
        // only.
        if (total > m.size) {
            zip_fclose(f);
            throw refused(refusal::damaged, m.name);
        }
        if (sink) sink(std::string_view(buf, size_t(n)));
    }
    // The CRC-32 is compared when the data ends; closing reports a mismatch too.
    if (zip_fclose(f) != 0 || total != m.size) throw refused(refusal::damaged, m.name);
}

std::vector<entry> check(archive& a, const limits& lim) {
    const auto& ms = a.members();
    // Names the first member past the limit: with a limit of 3 and four members, that is ms[3].
    if (ms.size() > lim.max_members) throw refused(refusal::too_large, ms[lim.max_members].name);
    uint64_t total = 0;
    for (const member& m : ms) {
        total += m.size;
        if (total > lim.max_total_bytes) throw refused(refusal::too_large, m.name);
    }
    // With an empty sink the data is decompressed and dropped, so a damaged member is found before
    // unpack() has written anything.
    for (size_t i = 0; i < ms.size(); ++i) a.read(i, {});

    std::vector<entry> out;
    std::map<std::string, bool> seen;  // path -> is a folder
    for (size_t i = 0; i < ms.size(); ++i) {
        const member& m = ms[i];
        if (m.is_link || m.is_special) throw refused(refusal::unsafe_path, m.name);
        std::string path = relative_path(m.name);
        // "./" comes out empty and is skipped as the folder itself; "." without the slash would be
        // a file with no name and is refused.
        if (path.empty()) {
            if (m.is_dir) continue;  // the folder itself
            throw refused(refusal::unsafe_path, m.name);
        }
        out.push_back({i, path, m.is_dir, m.mode});
    }
    // Every folder on the way to a file, whether stored or implied.
    std::set<std::string> folders;
    // "a/b/c" adds "a" and "a/b".
    for (const entry& e : out) {
        for (size_t s = e.path.find('/'); s != std::string::npos; s = e.path.find('/', s + 1))
            folders.insert(e.path.substr(0, s));
        if (e.is_dir) folders.insert(e.path);
    }
    for (const entry& e : out) {
        if (e.is_dir) continue;
        auto [it, fresh] = seen.emplace(e.path, false);
        // Compares unpacked paths, not stored names, so the files "a/b" and "a//b" collide, as do
        // a file "a" and a file "a/b". Folders may repeat.
        if (!fresh || folders.count(e.path)) throw refused(refusal::duplicate, ms[e.index].name);
    }
    return out;
}

void unpack(archive& a, const std::vector<entry>& entries, const std::string& folder, bool overwrite) {
    Fd root(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (root.fd < 0) fs_fail("cannot open the folder", folder, errno);

    // Opens (making it when missing) each folder on the way, never following a link.
    auto open_dir = [&](const std::string& path, bool make_last) -> int {
        // Starts from a copy of the root descriptor, so each step can close the folder it leaves
        // while root stays open. The caller owns the descriptor returned.
        int dir = ::dup(root.fd);
        if (dir < 0) fs_fail("cannot open the folder", folder, errno);
        size_t pos = 0;
        while (pos < path.size()) {
            size_t slash = path.find('/', pos);
            bool last = slash == std::string::npos;
            // For a file the last part is its own name, so the walk ends at its parent:
            // "a/b/c.txt" returns "a/b".
            if (last && !make_last) break;
            std::string part = path.substr(pos, last ? std::string::npos : slash - pos);
            if (::mkdirat(dir, part.c_str(), 0755) != 0 && errno != EEXIST) {
                int err = errno;
                ::close(dir);
                fs_fail("cannot create the folder", folder + "/" + path, err);
            }
            int next = ::openat(dir, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            // Saved first, because close may change errno.
            int err = errno;
            ::close(dir);
            if (next < 0) fs_fail("cannot open the folder", folder + "/" + path, err);
            dir = next;
            if (last) break;
            pos = slash + 1;
        }
        return dir;
    };

    for (const entry& e : entries) {
        if (e.is_dir) {
            ::close(open_dir(e.path, true));
            continue;
        }
        size_t slash = e.path.rfind('/');
        Fd dir(open_dir(e.path, false));
        std::string base = slash == std::string::npos ? e.path : e.path.substr(slash + 1);
        std::string full = folder + "/" + e.path;
        // Unlinking removes the name only: a link there is replaced, not written through, and a
        // program still using the old file keeps its contents. Without overwrite, O_EXCL below
        // makes an existing name an error.
        if (overwrite && ::unlinkat(dir.fd, base.c_str(), 0) != 0 && errno != ENOENT)
            fs_fail("cannot replace", full, errno);
        // One execute bit is enough for 0755, so 0744 becomes 0755 and 0600 becomes 0644, both
        // before the umask. Set-user-ID and similar bits are dropped.
        mode_t mode = (e.mode & 0111) ? 0755 : 0644;
        Fd out(::openat(dir.fd, base.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (out.fd < 0) fs_fail("cannot create", full, errno);
        a.read(e.index, [&](std::string_view piece) {
            size_t done = 0;
            // write may take only part of a piece, so the loop goes on from where it stopped.
            while (done < piece.size()) {
                ssize_t n = ::write(out.fd, piece.data() + done, piece.size() - done);
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) fs_fail("cannot write", full, errno);
                done += size_t(n);
            }
        });
    }
}

}  // namespace platform::zip
