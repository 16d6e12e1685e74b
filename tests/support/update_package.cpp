/*
 * Builds zip archives, keys, signatures and manifests by writing inputs to files and running
 * python3 and openssl on them. For archives, the members become a hex list that a small Python
 * script reads back in a scratch folder. For signatures, the private key stays on disk and
 * SigningKey carries its path into sign(). The commands run through must(), so a tool that fails
 * raises an exception with its output.
 */
#include "support/update_package.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/command.h"
#include "support/temp_dir.h"

namespace test_support {
namespace {

// The high half comes first, so "A" (0x41) gives "41". The unsigned type keeps bytes from 0x80 up
// from becoming negative indexes.
std::string hex(const std::string& data) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : data) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Error output is merged into r.out, which puts the tool's own message into the exception.
CommandResult must(const std::string& command) {
    CommandResult r = run_command(command + " 2>&1");
    if (r.status != 0) throw std::runtime_error("`" + command + "` failed: " + r.out);
    return r;
}

// Reads lines of two kinds: "@" and a hex path opens an archive, and the others are its members as
// name, data, octal mode and stored flag. A file "a" holding "hi" with mode 0644 is "61 6869 644
// 0". Hex keeps spaces and newlines out of the fields, and split(" ") keeps the empty field of an
// empty member. The mode goes into the upper 16 bits of external_attr, where Unix zip tools look
// for it.
const char* kZipWriter = R"PY(
import sys, zipfile, warnings
warnings.simplefilter("ignore")
archives = []
for line in open(sys.argv[1]).read().split("\n"):
    if not line:
        continue
    if line.startswith("@"):
        archives.append((bytes.fromhex(line[1:]).decode(), []))
        continue
    archives[-1][1].append(line.split(" "))
for out, members in archives:
    with zipfile.ZipFile(out, "w") as z:
        for name_hex, data_hex, mode, stored in members:
            info = zipfile.ZipInfo(bytes.fromhex(name_hex).decode("utf-8", "surrogateescape"), (2024, 1, 2, 3, 4, 6))
            info.create_system = 3
            info.external_attr = int(mode, 8) << 16
            if info.filename.endswith("/"):
                info.external_attr |= 0x10
            info.compress_type = zipfile.ZIP_STORED if stored == "1" else zipfile.ZIP_DEFLATED
            z.writestr(info, bytes.fromhex(data_hex))
)PY";

}  // namespace

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const std::string& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
    if (!out) throw std::runtime_error("cannot write " + path);
}

void write_zip(const std::string& path, const std::vector<ZipMember>& members) { write_zips({{path, members}}); }

void write_zips(const std::vector<std::pair<std::string, std::vector<ZipMember>>>& archives) {
    TempDir scratch;
    std::string script = (scratch / "zipwriter.py").string();
    std::string list = (scratch / "members.txt").string();
    write_file(script, kZipWriter);
    std::string text;
    for (const auto& [path, members] : archives) {
        text += "@" + hex(path) + "\n";
        for (const ZipMember& m : members) {
            char mode[16];
            std::snprintf(mode, sizeof mode, "%o", m.mode);
            text += hex(m.name) + " " + hex(m.data) + " " + mode + " " + (m.stored ? "1" : "0") + "\n";
        }
    }
    write_file(list, text);
    must("python3 " + script + " " + list);
}

void damage_file(const std::string& path, const std::string& inside) {
    std::string data = read_file(path);
    size_t at = data.find(inside);
    if (at == std::string::npos) throw std::runtime_error("damage_file: text not found in " + path);
    // Changes the middle byte and leaves the length alone: in "abcd" it is index 2, where "c"
    // (0x63) becomes "C" (0x43).
    data[at + inside.size() / 2] ^= 0x20;
    write_file(path, data);
}

SigningKey make_signing_key(const std::string& folder, const std::string& name) {
    SigningKey k;
    k.private_pem = folder + "/" + name + ".pem";
    must("openssl genpkey -algorithm ed25519 -out '" + k.private_pem + "'");
    CommandResult pub = must("openssl pkey -in '" + k.private_pem + "' -pubout");
    std::istringstream lines(pub.out);
    std::string line;
    // Drops the BEGIN and END lines and joins what is left of the PEM text.
    while (std::getline(lines, line))
        if (!line.empty() && line.rfind("-----", 0) != 0) k.public_text += line;
    return k;
}

std::string sign(const SigningKey& key, const std::string& data) {
    TempDir scratch;
    std::string in = (scratch / "data").string(), out = (scratch / "sig").string();
    write_file(in, data);
    // Ed25519 signs the message itself, not a digest made beforehand, hence -rawin. The signature
    // is raw bytes, so it travels through a file.
    must("openssl pkeyutl -sign -rawin -inkey '" + key.private_pem + "' -in '" + in + "' -out '" + out + "'");
    return read_file(out);
}

std::string manifest_for(const std::string& version, const std::string& package_path) {
    CommandResult d = must("openssl dgst -sha256 -r '" + package_path + "'");
    // With -r the output is the digest, a space and the file name; the cut keeps the digest.
    std::string digest = d.out.substr(0, d.out.find(' '));
    return "version=" + version + "\nsize=" + std::to_string(read_file(package_path).size()) + "\nsha256=" + digest + "\n";
}

}  // namespace test_support
