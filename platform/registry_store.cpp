// The registry store file: its text form, reading it whole and replacing it
// atomically under a lock.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/detail_registry.h"
#include "platform/detail_text.h"

namespace kry_platform {

// ---- tree ------------------------------------------------------------------

RegKey* RegKey::find(std::u16string_view n) const {
    // The map is keyed by the folded name and the original spelling lives in RegKey::name, so
    // lookups have to fold first.
    auto it = subkeys.find(foldAscii(n));
    return it == subkeys.end() ? nullptr : it->second.get();
}

RegKey* RegKey::findOrAdd(std::u16string_view n, bool* added) {
    auto folded = foldAscii(n);
    auto it = subkeys.find(folded);
    // An existing key keeps the spelling it was created with, even when n differs in case.
    if (it != subkeys.end()) {
        if (added) *added = false;
        return it->second.get();
    }
    auto key = std::make_unique<RegKey>();
    key->name = std::u16string(n);
    // Taken before ownership moves into the map. The key lives on the heap, so the pointer stays
    // valid when other subkeys are added.
    RegKey* raw = key.get();
    subkeys.emplace(std::move(folded), std::move(key));
    if (added) *added = true;
    return raw;
}

const RegValue* RegKey::findValue(std::u16string_view n) const {
    // A linear search, because values are a list in the order they were first set. The returned
    // pointer is good until that list is changed.
    for (const auto& v : values)
        if (equalsAsciiNoCase(v.name, n)) return &v;
    return nullptr;
}

RegValue* RegKey::findValue(std::u16string_view n) {
    for (auto& v : values)
        if (equalsAsciiNoCase(v.name, n)) return &v;
    return nullptr;
}

bool isTextType(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ; }

namespace {

const char* const kHeader = "KRYQEL REGISTRY 1";
// The position in this list is the index into RegTree::roots for both writing and parsing, so
// reordering the names would load a file's keys under a different root.
const char* const kRootNames[kRootCount] = {"HKEY_LOCAL_MACHINE", "HKEY_CURRENT_USER", "HKEY_USERS"};

const char kHex[] = "0123456789abcdef";

void appendHex4(std::string& out, char16_t c) {
    for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(c >> shift) & 0xF];
}

// Code points of a UTF-16 text, with unpaired surrogates reported as such.
template <class F>
void forEachCodePoint(std::u16string_view s, F f) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        char16_t c = s[i];
        // A high surrogate counts as half of a pair when a low one follows directly. D83D DE00
        // gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, and the second unit is then skipped.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            f(0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) + (s[i + 1] - 0xDC00), false);
            ++i;
        } else {
            f(c, c >= 0xD800 && c <= 0xDFFF);
        }
    }
}

// '\' separates the names of a path; one inside a name (a store can spell it
// %005C) is escaped like '%', or the name would come back as two keys.
void appendKeyName(std::string& out, std::u16string_view name) {
    forEachCodePoint(name, [&out](char32_t cp, bool lone) {
        if (lone || cp < 0x20 || cp == 0x7F || cp == u'%' || cp == u'\\') {
            out += '%';
            appendHex4(out, static_cast<char16_t>(cp));
        } else {
            appendUtf8(out, cp);
        }
    });
}

void appendQuoted(std::string& out, std::u16string_view text) {
    out += '"';
    forEachCodePoint(text, [&out](char32_t cp, bool lone) {
        switch (cp) {
        case u'\\': out += "\\\\"; return;
        case u'"': out += "\\\""; return;
        case u'\n': out += "\\n"; return;
        case u'\r': out += "\\r"; return;
        case u'\t': out += "\\t"; return;
        default: break;
        }
        // Must come after the switch, which has already returned for the control characters that
        // have short escapes.
        if (lone || cp < 0x20 || cp == 0x7F) {
            out += "\\u";
            appendHex4(out, static_cast<char16_t>(cp));
        } else {
            appendUtf8(out, cp);
        }
    });
    out += '"';
}

std::u16string textOf(const RegValue& v) {
    // Copies the bytes into a real char16_t string, because the byte vector can't simply be read
    // as one. An odd last byte would be left out.
    std::u16string text(v.data.size() / 2, u'\0');
    if (!text.empty()) std::memcpy(text.data(), v.data.data(), text.size() * 2);
    return text;
}

void appendValue(std::string& out, const RegValue& v) {
    if (v.name.empty())
        out += '@';
    else
        appendQuoted(out, v.name);
    out += '=';
    if (isTextType(v.type)) {
        out += v.type == REG_SZ ? "sz:" : "expand_sz:";
        appendQuoted(out, textOf(v));
    } else if (v.type == REG_DWORD && v.data.size() == 4) {
        DWORD d;
        std::memcpy(&d, v.data.data(), 4);
        out += "dword:";
        // Writes the number from its highest digit down, so 42 becomes 0000002a.
        for (int shift = 28; shift >= 0; shift -= 4) out += kHex[(d >> shift) & 0xF];
    } else {
        // Empty data leaves nothing after the colon, which the parser reads back as an empty
        // value.
        out += "hex(" + std::to_string(v.type) + "):";
        for (std::size_t i = 0; i < v.data.size(); ++i) {
            if (i) out += ',';
            out += kHex[v.data[i] >> 4];
            out += kHex[v.data[i] & 0xF];
        }
    }
    out += '\n';
}

void appendKey(std::string& out, const RegKey& key, std::string& path, bool isRoot) {
    // A root exists without being listed, so its line is needed just to carry values. Other keys
    // get a line even when empty, or they would vanish on the next load.
    if (!isRoot || !key.values.empty()) {
        out += '[';
        out += path;
        out += "]\n";
        // Values go out before the subkeys because a value line belongs to the nearest key line
        // above it.
        for (const auto& v : key.values) appendValue(out, v);
    }
    for (const auto& [folded, sub] : key.subkeys) {
        // One path buffer serves the whole recursion: it grows by "\" and the escaped name, then
        // is cut back to this length. HKEY_USERS becomes HKEY_USERS\A and then HKEY_USERS again
        // before the next sibling.
        std::size_t mark = path.size();
        path += '\\';
        appendKeyName(path, sub->name);
        appendKey(out, *sub, path, false);
        path.resize(mark);
    }
}

// ---- parsing ---------------------------------------------------------------

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool readHex4(std::u16string_view s, std::size_t at, char16_t* out) {
    if (at + 4 > s.size()) return false;
    unsigned v = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        // Checked before the narrowing cast, which would otherwise turn a character such as U+0130
        // into 0x30 and accept it as the digit 0.
        if (s[at + i] > 0x7F) return false;
        int h = hexValue(static_cast<char>(s[at + i]));
        if (h < 0) return false;
        v = v * 16 + static_cast<unsigned>(h);
    }
    *out = static_cast<char16_t>(v);
    return true;
}

// A quoted text starting at s[i]; leaves i after the closing quote.
bool readQuoted(std::u16string_view s, std::size_t& i, std::u16string* out, std::string* error) {
    out->clear();
    // The comma expression stores the message and then returns false; the parsers below report
    // errors in the same way.
    if (i >= s.size() || s[i] != u'"') return *error = "expected a quoted text", false;
    for (++i; i < s.size(); ++i) {
        char16_t c = s[i];
        if (c == u'"') {
            ++i;
            return true;
        }
        if (c != u'\\') {
            *out += c;
            continue;
        }
        // A backslash as the last character has nothing to escape, so the text counts as
        // unterminated.
        if (++i >= s.size()) break;
        switch (s[i]) {
        case u'\\': *out += u'\\'; break;
        case u'"': *out += u'"'; break;
        case u'n': *out += u'\n'; break;
        case u'r': *out += u'\r'; break;
        case u't': *out += u'\t'; break;
        case u'u': {
            char16_t unit;
            // The four digits follow the 'u'. Adding 4 lands on the last of them and the loop's
            // own step moves past it. Each escape yields one UTF-16 unit, so unpaired surrogates
            // come back as they were.
            if (!readHex4(s, i + 1, &unit)) return *error = "bad \\u escape", false;
            *out += unit;
            i += 4;
            break;
        }
        default: return *error = "unknown escape", false;
        }
    }
    *error = "unterminated quoted text";
    return false;
}

bool parseKeyLine(std::u16string_view inner, RegTree* tree, RegKey** current, std::string* error) {
    std::vector<std::u16string> names;
    std::u16string name;
    for (std::size_t i = 0; i <= inner.size(); ++i) {
        // The loop runs one step past the end so that the last name is finished by the same code
        // as those before a '\'. It follows that names holds at least one entry below.
        if (i == inner.size() || inner[i] == u'\\') {
            if (name.empty()) return *error = "empty key name", false;
            names.push_back(std::move(name));
            // A moved-from string has an unspecified content, so it is emptied before the next
            // name is collected.
            name.clear();
        } else if (inner[i] == u'%') {
            char16_t unit;
            if (!readHex4(inner, i + 1, &unit)) return *error = "bad % escape in key name", false;
            name += unit;
            i += 4;
        } else {
            name += inner[i];
        }
    }
    RegKey* key = nullptr;
    for (int r = 0; r < kRootCount; ++r) {
        std::u16string rootName(kRootNames[r], kRootNames[r] + std::strlen(kRootNames[r]));
        // Root names must match exactly, case included, unlike the key names below them.
        if (names[0] == rootName) key = &tree->roots[r];
    }
    if (!key) return *error = "unknown root key", false;
    for (std::size_t n = 1; n < names.size(); ++n) {
        if (names[n].size() > 255) return *error = "key name longer than 255 characters", false;
        // Missing parents are created on the way, so key lines may come in any order, and a
        // repeated key line continues the same key.
        key = key->findOrAdd(names[n], nullptr);
    }
    *current = key;
    return true;
}

bool parseValueLine(std::u16string_view line, RegKey* key, std::string* error) {
    // current is still null until the first key line has been parsed.
    if (!key) return *error = "value before any key", false;
    RegValue value;
    std::size_t i = 0;
    if (line[0] == u'@') {
        i = 1;
    } else if (!readQuoted(line, i, &value.name, error)) {
        return false;
    }
    if (i >= line.size() || line[i] != u'=') return *error = "expected '=' after the value name", false;
    std::u16string_view data = line.substr(i + 1);
    auto startsWith = [&data](std::u16string_view p) { return data.substr(0, p.size()) == p; };
    if (startsWith(u"sz:") || startsWith(u"expand_sz:")) {
        value.type = startsWith(u"sz:") ? REG_SZ : REG_EXPAND_SZ;
        // The lengths of "sz:" and "expand_sz:", which is where the opening quote has to be.
        std::size_t at = value.type == REG_SZ ? 3 : 10;
        std::u16string text;
        if (!readQuoted(data, at, &text, error)) return false;
        if (at != data.size()) return *error = "text after the quoted value", false;
        value.data.resize(text.size() * 2);
        if (!text.empty()) std::memcpy(value.data.data(), text.data(), value.data.size());
    } else if (startsWith(u"dword:")) {
        // Six characters of "dword:" plus exactly eight digits.
        if (data.size() != 14) return *error = "dword needs 8 hex digits", false;
        DWORD d = 0;
        for (std::size_t k = 6; k < 14; ++k) {
            int h = data[k] > 0x7F ? -1 : hexValue(static_cast<char>(data[k]));
            if (h < 0) return *error = "dword needs 8 hex digits", false;
            d = d * 16 + static_cast<DWORD>(h);
        }
        value.type = REG_DWORD;
        value.data.resize(4);
        std::memcpy(value.data.data(), &d, 4);
    } else if (startsWith(u"hex(")) {
        std::size_t k = 4;
        unsigned long type = 0;
        std::size_t digits = 0;
        // Ten digits are enough for the largest DWORD, 4294967295. The range check after the loop
        // turns away larger ten-digit numbers, and an eleventh digit fails the "):" test.
        for (; k < data.size() && data[k] >= u'0' && data[k] <= u'9' && digits < 10; ++k, ++digits)
            type = type * 10 + (data[k] - u'0');
        if (!digits || type > 0xFFFFFFFFul || k + 1 >= data.size() + 1 || data.substr(k, 2) != u"):")
            return *error = "bad hex(type): prefix", false;
        value.type = static_cast<DWORD>(type);
        k += 2;
        while (k < data.size()) {
            if (k + 2 > data.size() || data[k] > 0x7F || data[k + 1] > 0x7F) return *error = "bad hex byte", false;
            int hi = hexValue(static_cast<char>(data[k])), lo = hexValue(static_cast<char>(data[k + 1]));
            if (hi < 0 || lo < 0) return *error = "bad hex byte", false;
            value.data.push_back(static_cast<BYTE>(hi * 16 + lo));
            k += 2;
            if (k < data.size()) {
                // A comma must be followed by another byte, so "01,ff" is accepted and "01," is
                // not.
                if (data[k] != u',' || k + 1 == data.size()) return *error = "bad hex byte list", false;
                ++k;
            }
        }
        // A text type may also be given in hex form, but it has to consist of whole UTF-16 units,
        // which the rest of the code relies on.
        if (isTextType(value.type) && value.data.size() % 2) return *error = "odd length of a text value", false;
    } else {
        return *error = "unknown value type", false;
    }
    // When a name occurs twice under a key, the later line wins but takes the place of the earlier
    // one in the order.
    if (RegValue* existing = key->findValue(value.name))
        *existing = std::move(value);
    else
        key->values.push_back(std::move(value));
    return true;
}

}  // namespace

std::string serializeStore(const RegTree& tree) {
    std::string out = kHeader;
    out += '\n';
    for (int r = 0; r < kRootCount; ++r) {
        std::string path = kRootNames[r];
        // path is a fresh string per root because appendKey extends it while it descends.
        appendKey(out, tree.roots[r], path, true);
    }
    return out;
}

bool parseStore(std::string_view bytes, RegTree* tree, std::string* error) {
    *tree = RegTree();
    // A byte order mark, as some editors add, would otherwise make the header comparison fail.
    if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
    // A blank file is an empty registry and needs no header. A missing file ends up here too,
    // since loadTree passes on empty bytes for it.
    if (bytes.find_first_not_of(" \t\r\n") == std::string_view::npos) return true;  // an empty file
    RegKey* current = nullptr;
    std::size_t lineNo = 0;
    bool sawHeader = false;
    while (!bytes.empty()) {
        std::size_t end = bytes.find('\n');
        std::string_view raw = bytes.substr(0, end);
        // The last line may lack its newline; the rest then becomes empty and the loop ends.
        bytes = end == std::string_view::npos ? std::string_view() : bytes.substr(end + 1);
        ++lineNo;
        // Accepts files saved with CRLF line ends.
        if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
        auto fail = [&](const std::string& why) {
            *error = "line " + std::to_string(lineNo) + ": " + why;
            return false;
        };
        if (!sawHeader) {
            // The header has to be the very first line; even a comment or an empty line before it
            // is refused.
            if (raw != kHeader) return fail("not a registry store (expected \"" + std::string(kHeader) + "\")");
            sawHeader = true;
            continue;
        }
        if (raw.empty() || raw[0] == '#') continue;
        std::u16string line;
        // Decoding is strict so that broken bytes stop the load, instead of being altered and then
        // written back by the next change.
        if (!decodeUtf8Strict(raw, &line)) return fail("invalid UTF-8");
        std::string why;
        if (line[0] == u'[') {
            if (line.size() < 3 || line.back() != u']') return fail("a key line must end with ']'");
            if (!parseKeyLine(std::u16string_view(line).substr(1, line.size() - 2), tree, &current, &why))
                return fail(why);
        } else if (line[0] == u'@' || line[0] == u'"') {
            if (!parseValueLine(line, current, &why)) return fail(why);
        } else {
            return fail("neither a key nor a value");
        }
    }
    return true;
}

// ---- the file ----------------------------------------------------------------

namespace {

// One message per thread, so a failure on one thread does not overwrite what another is about to
// read.
thread_local std::string storeError;
bool crashBeforeReplace = false;

// Guards the three cache variables below, which describe one loaded file and have to be replaced
// together.
std::mutex cacheMutex;
std::string cachedPath;
std::string cachedBytes;
std::shared_ptr<const RegTree> cachedTree;

std::mutex writeMutex;  // one writer per process; the file lock orders processes

std::string errnoText(int err) { return std::strerror(err); }

std::string storePath() {
    // The environment is consulted on each call, so the store can change while the process runs;
    // the cache compares its path for that reason.
    const char* explicitPath = std::getenv("KRYQEL_REGISTRY");
    if (explicitPath && *explicitPath) return explicitPath;
    const char* data = std::getenv("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is ignored and the HOME location is used.
    if (data && data[0] == '/') return std::string(data) + "/kryqel/registry";
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : ".") + "/.local/share/kryqel/registry";
}

enum class ReadResult { Ok, Missing, Failed };

ReadResult readFile(const std::string& path, std::string* bytes, int* err) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *err = errno;
        // A missing file is kept apart from other failures because it means an empty registry,
        // while an unreadable one must stop the call.
        return errno == ENOENT ? ReadResult::Missing : ReadResult::Failed;
    }
    bytes->clear();
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        // errno is saved before close, which may overwrite it.
        if (n < 0) {
            *err = errno;
            ::close(fd);
            return ReadResult::Failed;
        }
        if (n == 0) break;
        bytes->append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return ReadResult::Ok;
}

// The store at path as a tree; null with the store error set on failure.
std::shared_ptr<const RegTree> loadTree(const std::string& path, LSTATUS* status) {
    std::string bytes;
    int err = 0;
    ReadResult r = readFile(path, &bytes, &err);
    if (r == ReadResult::Failed) {
        setStoreError("registry store " + path + " cannot be read: " + errnoText(err));
        *status = ERROR_BADDB;
        return nullptr;
    }
    {
        std::lock_guard<std::mutex> lock(cacheMutex);
        // The file is read in full on each call and compared with the cached bytes, so changes by
        // other processes are noticed without relying on timestamps. A match saves the parsing.
        if (cachedTree && cachedPath == path && cachedBytes == bytes) return cachedTree;
    }
    auto tree = std::make_shared<RegTree>();
    std::string why;
    if (!parseStore(bytes, tree.get(), &why)) {
        setStoreError("registry store " + path + " is damaged (" + why + "); it is left as it is");
        *status = ERROR_BADDB;
        return nullptr;
    }
    // Parsing ran without the lock, so two threads may have parsed the same file; each returns its
    // own tree and the last one stays cached. Trees already handed out live on through their
    // shared pointers.
    std::lock_guard<std::mutex> lock(cacheMutex);
    cachedPath = path;
    cachedBytes = std::move(bytes);
    cachedTree = tree;
    return tree;
}

bool makeParents(const std::string& path) {
    // Starting at 1 skips the leading '/'. For "/a/b/reg" this makes "/a" and "/a/b" and leaves
    // out the file name itself. Folders that already exist are fine.
    for (std::size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
        std::string dir = path.substr(0, at);
        if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    return true;
}

std::string folderOf(const std::string& path) {
    auto at = path.rfind('/');
    if (at == std::string::npos) return ".";
    // "/reg" lies in "/", which a plain substr would turn into an empty string.
    return at == 0 ? "/" : path.substr(0, at);
}

bool writeAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // write may take fewer bytes than asked, so the loop goes on from done. A result of 0
        // counts as failure, which avoids looping forever.
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Writes bytes to path + ".tmp" and renames it over path.
LSTATUS replaceFile(const std::string& path, const std::string& bytes) {
    std::string temp = path + ".tmp";
    mode_t mode = 0644;
    struct stat st{};
    // The temporary file becomes the store through the rename, so it is created with the
    // permission bits of the file it replaces.
    if (::stat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) {
        setStoreError("registry store " + temp + " cannot be created: " + errnoText(errno));
        return ERROR_CANTWRITE;
    }
    // The contents must reach the disk before the rename; otherwise a power loss could leave the
    // new name on an incomplete file.
    bool ok = writeAll(fd, bytes) && ::fsync(fd) == 0;
    int err = errno;
    // close stands first in the expression so that it runs even when writing has failed.
    ok = (::close(fd) == 0) && ok;
    if (!ok) {
        ::unlink(temp.c_str());
        setStoreError("registry store " + temp + " cannot be written: " + errnoText(err));
        return ERROR_CANTWRITE;
    }
    if (crashBeforeReplace) ::_exit(86);
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        err = errno;
        ::unlink(temp.c_str());
        setStoreError("registry store " + path + " cannot be replaced: " + errnoText(err));
        return ERROR_CANTWRITE;
    }
    // Syncing the folder makes the rename itself durable. Failure here is ignored because the
    // store has already been replaced.
    int dir = ::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return ERROR_SUCCESS;
}

// Subkeys are held by unique pointers, so a tree can't be copied by assignment and is rebuilt key
// by key.
void copyKey(const RegKey& from, RegKey* to) {
    to->name = from.name;
    to->values = from.values;
    to->subkeys.clear();
    for (const auto& [folded, sub] : from.subkeys) {
        auto copy = std::make_unique<RegKey>();
        copyKey(*sub, copy.get());
        to->subkeys.emplace(folded, std::move(copy));
    }
}

class FileLock {
public:
    explicit FileLock(const std::string& path) {
        // The lock is on a file of its own because the store is replaced by rename: a lock on the
        // old store file would not stop a process that opens the new one.
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd_ < 0) return;
        while (::flock(fd_, LOCK_EX) != 0) {
            if (errno != EINTR) {
                ::close(fd_);
                // Makes held() report the failure and keeps the destructor from closing the
                // descriptor again.
                fd_ = -1;
                return;
            }
        }
    }
    ~FileLock() {
        if (fd_ >= 0) ::close(fd_);  // closing releases the lock
    }
    // A copy would close the same descriptor twice and release the lock early.
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

}  // namespace

void setStoreError(std::string text) { storeError = std::move(text); }
void clearStoreError() { storeError.clear(); }

std::shared_ptr<const RegTree> readStore(LSTATUS* status) {
    // Reading takes no file lock: writers swap the file by rename, so a reader opens either the
    // old or the new store whole. status is written on failure alone, so callers initialise it.
    clearStoreError();
    return loadTree(storePath(), status);
}

LSTATUS changeStore(const std::function<LSTATUS(RegTree&, bool* modified)>& change) {
    clearStoreError();
    std::string path = storePath();
    // Held until the function returns, so the change callback must not call changeStore itself:
    // the mutex is not recursive. The file lock is declared later and therefore released first.
    std::lock_guard<std::mutex> processLock(writeMutex);
    if (!makeParents(path)) {
        setStoreError("folder of registry store " + path + " cannot be created: " + errnoText(errno));
        return ERROR_CANTWRITE;
    }
    FileLock fileLock(path + ".lock");
    if (!fileLock.held()) {
        setStoreError("registry store lock " + path + ".lock cannot be taken: " + errnoText(errno));
        return ERROR_CANTWRITE;
    }
    // Re-read under the lock: another process may have changed the store.
    LSTATUS status = ERROR_SUCCESS;
    auto current = loadTree(path, &status);
    if (!current) return status;
    // Work on a private copy (the cached tree is shared with readers).
    RegTree tree;
    for (int r = 0; r < kRootCount; ++r) copyKey(current->roots[r], &tree.roots[r]);
    bool modified = false;
    status = change(tree, &modified);
    // A failed callback, or one that changed nothing, leaves both file and cache alone; whatever
    // it did to the private copy is dropped.
    if (status != ERROR_SUCCESS || !modified) return status;
    std::string after = serializeStore(tree);
    status = replaceFile(path, after);
    if (status != ERROR_SUCCESS) return status;
    // Caching the tree with the exact bytes just written lets the next read match them and skip
    // parsing. This happens after the replacement succeeded, so the cache does not show a change
    // that was not stored.
    auto fresh = std::make_shared<RegTree>(std::move(tree));
    std::lock_guard<std::mutex> lock(cacheMutex);
    cachedPath = path;
    cachedBytes = std::move(after);
    cachedTree = std::move(fresh);
    return ERROR_SUCCESS;
}

}  // namespace kry_platform

std::string KryRegistryPath() { return kry_platform::storePath(); }
std::string KryRegistryLastError() { return kry_platform::storeError; }
void KryRegistryCrashBeforeReplace(bool enable) { kry_platform::crashBeforeReplace = enable; }
