#include "publisher/job_file.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <utility>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "host/checked_call.h"
#include "host/com_values.h"

namespace {

constexpr unsigned char kHeader[9] = {'H', 'R', 'V', 'X', '3', 1, 0, 0, 0};
constexpr std::uint32_t kRecordTag = 1;

// A text slot holds at most 15 bytes and its NUL.
constexpr std::size_t kSlotSize = 16;
constexpr std::size_t kTextLimit = kSlotSize - 1;

// How many names the writer tries for its new file before it gives up.
constexpr int kTemporaryNameAttempts = 1000;

// A walk up the node hierarchy that has not reached the top after this many nodes is
// going round a loop in the host's data.
constexpr int kMaxLevelWalk = 4096;

// Raises an HRESULT error whose error information carries a description of our own.
[[noreturn]] void RaiseWithDescription(HRESULT hr, const char16_t* description) {
    CComRef<IErrorInfo> info;
    CComRef<ICreateErrorInfo> create;
    if (SUCCEEDED(CreateErrorInfo(create.Out())) && create) {
        create->SetGUID(GUID_NULL);
        create->SetDescription(const_cast<LPOLESTR>(reinterpret_cast<const OLECHAR*>(description)));
        if (FAILED(create->QueryInterface(IID_IErrorInfo, info.OutVoid()))) info.Reset();
    }
    throw CHResultError(hr, GUID_NULL, info.Get());
}

// A failed write, flush or rename, with the system's reason after the description
// ("The job file could not be written. No space left on device."): the errno of the C
// runtime's call, or on Windows the system's error of a failed system call.
[[noreturn]] void RaiseWriteFailure(std::u16string reason) {
    std::u16string description(kJobFileWriteFailed);
    if (!reason.empty()) {
        while (!reason.empty() && (reason.back() == u'\n' || reason.back() == u'\r' || reason.back() == u' '))
            reason.pop_back();
        if (!reason.empty() && reason.back() != u'.') reason += u'.';
        description += u' ';
        description += reason;
    }
    RaiseWithDescription(HRESULT_FROM_WIN32(ERROR_WRITE_FAULT), description.c_str());
}

std::u16string ErrnoReason(int error) {
    return error ? KryUtf16FromUtf8(std::strerror(error)) : std::u16string();
}

#ifdef _WIN32
std::u16string SystemReason(DWORD error) {
    char16_t* text = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, error, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    std::u16string reason = n && text ? std::u16string(text, n) : std::u16string();
    LocalFree(text);
    return reason;
}
#endif

// The path as the C runtime takes it (the file name's bytes, through the platform's
// lossless mapping); false when the text cannot name a file: empty, holding a zero code
// unit (which would cut it short) or a lone surrogate that stands for no byte.
bool ToFilePath(std::u16string_view path, std::string& out) {
    out.clear();
    return !path.empty() && KryPathToNative(path, &out);
}

#ifdef _WIN32
std::u16string WidePath(const std::string& path) { return KryPathFromNative(path); }
#endif

void RemoveFile(const std::string& path) {
#ifdef _WIN32
    DeleteFileW(KrySysText(WidePath(path).c_str()));
#else
    std::remove(path.c_str());
#endif
}

// Moves `from` over `to`, replacing the file there (rename does not on Windows).
bool ReplaceFile(const std::string& from, const std::string& to) {
#ifdef _WIN32
    return MoveFileExW(KrySysText(WidePath(from).c_str()), KrySysText(WidePath(to).c_str()),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
#else
    return std::rename(from.c_str(), to.c_str()) == 0;
#endif
}

// The new file the job file is built in, under a name of its own beside the job file.
// Unless it was moved into place, it is closed and removed when this goes.
class CPendingFile {
public:
    CPendingFile() = default;
    CPendingFile(const CPendingFile&) = delete;
    CPendingFile& operator=(const CPendingFile&) = delete;
    ~CPendingFile() {
        if (file_) std::fclose(file_);
        if (!path_.empty() && !placed_) RemoveFile(path_);
    }

    // Creates the file under the first free name "<target>.<n>.tmp"; false when none
    // can be created.
    bool Create(const std::string& target, JobFileOpener open) {
        for (int n = 1; n <= kTemporaryNameAttempts; ++n) {
            std::string candidate = target + "." + std::to_string(n) + ".tmp";
            errno = 0;
            if (std::FILE* file = open(candidate)) {
                file_ = file;
                path_ = std::move(candidate);
                return true;
            }
            if (errno != EEXIST) return false;
        }
        return false;
    }

    void Write(const void* data, std::size_t size) {
        errno = 0;
        if (std::fwrite(data, 1, size, file_) != size) RaiseWriteFailure(ErrnoReason(errno ? errno : EIO));
    }

    // Flushes and closes the file and renames it over target.
    void PlaceAs(const std::string& target) {
        errno = 0;
        const bool flushed = std::fflush(file_) == 0 && std::ferror(file_) == 0;
        int error = flushed ? 0 : errno ? errno : EIO;
        errno = 0;
        const bool closed = std::fclose(std::exchange(file_, nullptr)) == 0;
        if (!closed && !error) error = errno ? errno : EIO;
        if (error) RaiseWriteFailure(ErrnoReason(error));
        errno = 0;
        if (!ReplaceFile(path_, target)) {
#ifdef _WIN32
            RaiseWriteFailure(SystemReason(GetLastError()));
#else
            RaiseWriteFailure(ErrnoReason(errno ? errno : EIO));
#endif
        }
        placed_ = true;
    }

private:
    std::FILE* file_ = nullptr;
    std::string path_;
    bool placed_ = false;
};

// One record while it is built: the tag and five text slots, zeroed for every record.
class CRecord {
public:
    enum Slot { Name, RefName, FarmName, FieldName, Level100Name, SlotCount };

    void Clear() {
        std::memset(slots_, 0, sizeof slots_);
        std::fill(std::begin(lengths_), std::end(lengths_), 0);
    }

    // Converts text to the ANSI code page and keeps its first 15 bytes. The text ends
    // at a zero code unit, as the console's texts do: a NUL inside a field would split
    // the record for a reader that scans for NUL bytes.
    void Set(Slot slot, std::u16string_view text, std::string& scratch) {
        if (std::size_t end = text.find(u'\0'); end != std::u16string_view::npos) text = text.substr(0, end);
        lengths_[slot] = 0;
        std::memset(slots_[slot], 0, kSlotSize);
        if (text.empty()) return;
        // A character the code page cannot hold becomes its default character: no best
        // fit (which would make an omega an 'O'), and a character outside the 16-bit
        // range is one character (the system would replace each half of its pair). A
        // UTF-8 code page holds everything and takes no flags.
        const bool utf8 = GetACP() == CP_UTF8;
        const DWORD flags = utf8 ? 0 : WC_NO_BEST_FIT_CHARS;
        if (!utf8) text = OnePerCharacter(text, pairs_);
        const int units = static_cast<int>(std::min<std::size_t>(text.size(), INT_MAX));
        const LPCWCH wide = KrySysText(text.data());
        // A short text fits a small buffer in any code page (at most 4 bytes a unit).
        char local[64];
        const char* bytes = local;
        int size = 0;
        if (units <= 16) {
            size = WideCharToMultiByte(CP_ACP, flags, wide, units, local, sizeof local, nullptr, nullptr);
        } else {
            const int needed = WideCharToMultiByte(CP_ACP, flags, wide, units, nullptr, 0, nullptr, nullptr);
            if (needed > 0) {
                scratch.resize(static_cast<std::size_t>(needed));
                size = WideCharToMultiByte(CP_ACP, flags, wide, units, scratch.data(), needed, nullptr, nullptr);
                bytes = scratch.data();
            }
        }
        if (size <= 0) return;  // a text the code page cannot convert at all stays empty
        const std::size_t kept = std::min<std::size_t>(static_cast<std::size_t>(size), kTextLimit);
        std::memcpy(slots_[slot], bytes, kept);
        lengths_[slot] = kept;
    }

    // The text with each surrogate pair as U+FFFD, one character the code page cannot
    // hold; the text itself when it has none (kept in `buffer` otherwise).
    static std::u16string_view OnePerCharacter(std::u16string_view text, std::u16string& buffer) {
        auto isHigh = [](char16_t c) { return c >= 0xD800 && c <= 0xDBFF; };
        auto isLow = [](char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; };
        std::size_t i = 0;
        while (i + 1 < text.size() && !(isHigh(text[i]) && isLow(text[i + 1]))) ++i;
        if (i + 1 >= text.size()) return text;
        buffer.assign(text.substr(0, i));
        for (; i < text.size(); ++i) {
            if (i + 1 < text.size() && isHigh(text[i]) && isLow(text[i + 1])) {
                buffer.push_back(u'\uFFFD');
                ++i;
            } else {
                buffer.push_back(text[i]);
            }
        }
        return buffer;
    }

    // The record as it goes to the file: the tag, then each text and its NUL.
    std::size_t Pack(unsigned char (&out)[4 + SlotCount * kSlotSize]) const {
        out[0] = static_cast<unsigned char>(kRecordTag & 0xFF);
        out[1] = static_cast<unsigned char>((kRecordTag >> 8) & 0xFF);
        out[2] = static_cast<unsigned char>((kRecordTag >> 16) & 0xFF);
        out[3] = static_cast<unsigned char>((kRecordTag >> 24) & 0xFF);
        std::size_t at = 4;
        for (int slot = 0; slot < SlotCount; ++slot) {
            std::memcpy(out + at, slots_[slot], lengths_[slot]);
            at += lengths_[slot];
            out[at++] = 0;
        }
        return at;
    }

private:
    unsigned char slots_[SlotCount][kSlotSize] = {};
    std::u16string pairs_;  // a text with its surrogate pairs replaced, reused
    std::size_t lengths_[SlotCount] = {};
};

class CJobFileWriter {
public:
    CJobFileWriter(IqePublishSource* source, CPendingFile& file) : source_(source), file_(file) {}

    void WriteEntries() {
        CComRef<IqeEntryList> entries;
        Check(source_, source_->get_Entries(entries.Out()));
        if (!entries) return;
        for (LONG i = 1; i <= Count(entries); ++i) {
            CComRef<IqeEntry> entry;
            Check(entries, entries->get_Item(CVariant::Long(i).Get(), entry.Out()));
            Required(entry);
            VARIANT_BOOL selected = VARIANT_FALSE;
            Check(entry, entry->get_Selected(&selected));
            if (selected == VARIANT_FALSE) continue;

            record_.Clear();
            CBstr text;
            Check(entry, entry->get_Name(text.Out()));
            record_.Set(CRecord::Name, text.View(), scratch_);

            Check(entry, entry->get_NodeKey(text.Out()));
            CComRef<IqeNodeMap> nodes;
            Check(source_, source_->get_Nodes(nodes.Out()));
            Required(nodes);
            CComRef<IqeNode> node;
            Check(nodes, nodes->get_Item(CVariant::Text(text.View()).Get(), node.Out()));
            WalkUp(std::move(node));

            Check(entry, entry->get_RefKey(text.Out()));
            CComRef<IqeRefMap> refs;
            Check(source_, source_->get_Refs(refs.Out()));
            Required(refs);
            CComRef<IqeRef> ref;
            Check(refs, refs->get_Item(CVariant::Text(text.View()).Get(), ref.Out()));
            SetRefName(ref);

            WriteRecord();
        }
    }

    void WriteOwnersWithoutEntries() {
        CComRef<IqeOwnerList> owners;
        Check(source_, source_->get_Owners(owners.Out()));
        if (!owners) return;
        for (LONG j = 1; j <= Count(owners); ++j) {
            CComRef<IUnknown> item;
            Check(owners, owners->get_Item(CVariant::Long(j).Get(), item.Out()));
            Required(item);
            CComRef<IqeOwner> owner;
            const HRESULT asked = item->QueryInterface(KryIidOf<IqeOwner>(), owner.OutVoid());
            if (asked == E_NOINTERFACE) throw CHResultError(E_POINTER);
            if (FAILED(asked)) throw CHResultError(asked, KryIidOf<IqeOwner>());
            Required(owner);

            CBstr key;
            Check(owner, owner->get_Key(key.Out()));
            CComRef<IqeEntryList> ownEntries;
            Check(source_, source_->EntriesOf(key.Get(), ownEntries.Out()));
            if (ownEntries && Count(ownEntries) > 0) continue;

            record_.Clear();
            CComRef<IqeAliasMap> aliases;
            Check(source_, source_->get_Aliases(aliases.Out()));
            Required(aliases);
            CComRef<IqeAlias> alias;
            Check(aliases, aliases->get_Item(CVariant::Text(key.View()).Get(), alias.Out()));
            CBstr name;
            if (alias) Check(alias, alias->get_Name(name.Out()));
            if (name.View().empty()) Check(owner, owner->get_Name(name.Out()));
            record_.Set(CRecord::Name, name.View(), scratch_);

            CComRef<IqeNode> node;
            Check(owner, owner->get_Node(node.Out()));
            WalkUp(std::move(node));

            CComRef<IqeRef> ref;
            Check(owner, owner->get_Ref(ref.Out()));
            SetRefName(ref);

            WriteRecord();
        }
    }

private:
    template <class List>
    static LONG Count(const CComRef<List>& list) {
        LONG count = 0;
        Check(list, list->get_Count(&count));
        return count;
    }

    // Fills the farm, field and level 0x100 names from node and the nodes above it; a
    // higher node of the same level overwrites a lower one's name.
    void WalkUp(CComRef<IqeNode> node) {
        for (int visited = 0; node; ++visited) {
            if (visited == kMaxLevelWalk) {
                RaiseWithDescription(E_UNEXPECTED, u"The node hierarchy of the data set has a loop.");
            }
            LONG level = 0;
            // A node whose level cannot be read contributes nothing.
            if (SUCCEEDED(node->get_Level(&level))) {
                CRecord::Slot slot = CRecord::SlotCount;
                if (level == kNodeLevelFarm) slot = CRecord::FarmName;
                else if (level == kNodeLevelField) slot = CRecord::FieldName;
                else if (level == kNodeLevel100) slot = CRecord::Level100Name;
                if (slot != CRecord::SlotCount) {
                    CBstr name;
                    Check(node, node->get_Name(name.Out()));
                    record_.Set(slot, name.View(), scratch_);
                }
            }
            CComRef<IqeNode> parent;
            Check(node, node->get_Parent(parent.Out()));
            node = std::move(parent);
        }
    }

    void SetRefName(const CComRef<IqeRef>& ref) {
        if (!ref) return;
        CBstr name;
        Check(ref, ref->get_Name(name.Out()));
        record_.Set(CRecord::RefName, name.View(), scratch_);
    }

    void WriteRecord() {
        unsigned char packed[4 + CRecord::SlotCount * kSlotSize];
        file_.Write(packed, record_.Pack(packed));
    }

    IqePublishSource* source_;
    CPendingFile& file_;
    CRecord record_;
    std::string scratch_;  // conversion buffer for long texts, reused
};

}  // namespace

std::FILE* OpenNewJobFile(const std::string& path) {
#ifdef _WIN32
    // CREATE_NEW: fail rather than open a file that exists already (errno EEXIST).
    HANDLE handle = CreateFileW(KrySysText(WidePath(path).c_str()), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        errno = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ? EEXIST : EACCES;
        return nullptr;
    }
    const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
    if (descriptor < 0) {
        CloseHandle(handle);
        return nullptr;
    }
    std::FILE* file = _fdopen(descriptor, "wb");
    if (!file) _close(descriptor);
    return file;
#else
    // "x": fail rather than open a file that exists already.
    return std::fopen(path.c_str(), "wbx");
#endif
}

std::u16string JobFilePath(std::u16string_view folder) {
    std::u16string path(folder);
    path += u'/';
    path += kJobFileName;
    return path;
}

bool WriteJobFile(std::u16string_view folder, IqePublishSource* source, JobFileOpener open) {
    std::string target;
    if (!ToFilePath(JobFilePath(folder), target)) return false;
    CPendingFile file;
    if (!file.Create(target, open)) return false;
    file.Write(kHeader, sizeof kHeader);
    if (!source) throw std::invalid_argument("no publish source");
    CJobFileWriter writer(source, file);
    writer.WriteEntries();
    writer.WriteOwnersWithoutEntries();
    file.PlaceAs(target);
    return true;
}
