/*
 * Lets a test build a datalog as raw bytes, run a reader over it and compare the outcome as plain
 * strings. The Put functions append to a byte vector that WriteBytes stores in a TempDir.
 * ReadSampleBySample and Recorder both turn samples into lines through Describe, so pulled and
 * handled samples can be compared directly. CaptureOutput goes around a reading to collect what it
 * prints.
 */
#pragma once
// Helpers of the datalog tests: a temporary folder, byte-level file access, a
// compact description of any sample and a recording consumer.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "datalog/datalog_file.h"

namespace dltest {

using Bytes = std::vector<unsigned char>;

// A folder of its own under the system's temporary folder, removed afterwards.
class TempDir {
public:
    TempDir() {
        std::random_device rd;
        for (int attempt = 0; attempt < 100; ++attempt) {
            path_ = std::filesystem::temp_directory_path() / ("kry_datalog_" + std::to_string(rd()));
            // False means that the folder already exists, so another random name is tried and no
            // existing folder is taken over.
            if (std::filesystem::create_directory(path_)) return;
        }
        throw std::runtime_error("no temporary folder");
    }
    ~TempDir() {
        // With an error code the removal does not throw for a file that cannot be deleted, which
        // would end the program from a destructor.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    std::filesystem::path File(const std::string& name) const { return path_ / name; }
    const std::filesystem::path& Path() const { return path_; }

private:
    std::filesystem::path path_;
};

inline std::u16string U16(const std::filesystem::path& p) { return p.u16string(); }

inline void WriteBytes(const std::filesystem::path& p, const Bytes& bytes) {
    // Binary mode keeps line feeds from being translated, and truncation lets a test write the
    // same path again.
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}
inline void WriteString(const std::filesystem::path& p, const std::string& text) {
    WriteBytes(p, Bytes(text.begin(), text.end()));
}
inline std::string Str(const Bytes& b) { return std::string(b.begin(), b.end()); }
inline Bytes ReadBytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    // The stream buffer iterators skip no white space. A file that cannot be opened gives an empty
    // result.
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
inline std::string ReadString(const std::filesystem::path& p) {
    Bytes b = ReadBytes(p);
    return std::string(b.begin(), b.end());
}

// Little-endian building blocks of binary fixtures.
inline void PutU32(Bytes& b, std::uint32_t v) {
    // The lowest byte goes first: 0x01020304 is stored as 04 03 02 01.
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}
// Eight bytes, the time stamp before the identifier; the payload must follow directly.
inline void PutHeader(Bytes& b, std::uint32_t timeStamp, std::uint32_t id) {
    PutU32(b, timeStamp);
    PutU32(b, id);
}
inline void PutRaw(Bytes& b, std::initializer_list<int> bytes) {
    // Each value is cut to its low eight bits.
    for (int v : bytes) b.push_back(static_cast<unsigned char>(v));
}
inline void PutText(Bytes& b, const std::string& text) {
    b.insert(b.end(), text.begin(), text.end());
    // The closing zero ends the text, so an empty text still takes one byte.
    b.push_back(0);
}
inline void PutSync(Bytes& b, std::uint32_t timeStamp) {
    PutHeader(b, timeStamp, kSyncVariableId);
    b.insert(b.end(), std::begin(kSyncMarker), std::end(kSyncMarker));
}
// The header carries the identifier reserved for definitions; id is the variable being defined.
// The name "Speed" gives 25 bytes: 8 header, 4 id, 1 auxiliary byte, 6 name, 1 empty text, 1 type
// and 4 auxiliary number.
inline void PutDefinition(Bytes& b, std::uint32_t timeStamp, std::uint32_t id, const std::string& name,
                          std::uint8_t type) {
    PutHeader(b, timeStamp, kDefinitionVariableId);
    PutU32(b, id);
    b.push_back(0);
    PutText(b, name);
    PutText(b, "");
    b.push_back(type);
    PutU32(b, 0);
}

inline std::string Narrow(std::u16string_view text) {
    std::string out;
    for (char16_t c : text) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else {
            char hex[12];
            std::snprintf(hex, sizeof hex, "\\u%04X", static_cast<unsigned>(c));
            out += hex;
        }
    }
    return out;
}

// One line that tells a sample's class, header and payload.
inline std::string Describe(const clsDatalogSample& s) {
    std::string head = std::to_string(s.timeStamp) + "/" + std::to_string(s.variableId) + " ";
    char buf[128];
    // The type code decides the cast, so it must match the sample's real class.
    switch (s.TypeCode()) {
    case kTypeString: {
        const auto& t = static_cast<const clsStringDatalogSample&>(s);
        return head + "text \"" + Narrow(t.text) + "\"";
    }
    case kTypeSync: return head + "sync";
    case kTypeTime: {
        const auto& t = static_cast<const clsTimeDatalogSample&>(s);
        std::snprintf(buf, sizeof buf, "time %u %u %u", unsigned(t.days), unsigned(t.millisecondOfDay),
                      unsigned(t.minutesOffset));
        return head + buf;
    }
    case kTypeVersion: {
        const auto& v = static_cast<const clsVersionDatalogSample&>(s);
        std::snprintf(buf, sizeof buf, "version %u %u %u", unsigned(v.major), unsigned(v.minor),
                      unsigned(v.revision));
        return head + buf;
    }
    case kTypeVariableDefinition: {
        const auto& d = static_cast<const clsVariableDefinitionDatalogSample&>(s);
        std::snprintf(buf, sizeof buf, "define %u aux %u type %u num %u", unsigned(d.definedId), unsigned(d.auxByte),
                      unsigned(d.dataType), unsigned(d.auxNumber));
        return head + buf + " \"" + Narrow(d.logName) + "\" \"" + Narrow(d.auxText) + "\"";
    }
    default:
        if (IsNumericTypeCode(s.TypeCode())) {
            // Seventeen significant digits keep different doubles apart, and the type code keeps
            // equal values of different types apart.
            std::snprintf(buf, sizeof buf, "n%u %.17g", unsigned(s.TypeCode()),
                          static_cast<const clsNumberSample&>(s).GetValue());
            return head + buf;
        }
        return head + "base";
    }
}

// A consumer that writes down every handler call.
struct Recorder {
    std::vector<std::string> calls;
    // The context must be the Recorder itself. The sample becomes text during the call, so nothing
    // refers to it later.
    static void Handle(const clsDatalogSample& sample, void* context) {
        static_cast<Recorder*>(context)->calls.push_back(Describe(sample));
    }
};

// Reads a file with ReadNextSample until the stream gives out.
inline std::vector<std::string> ReadSampleBySample(clsDatalogFile& file, int limit = 1000) {
    std::vector<std::string> out;
    // The limit ends the loop for a reader that never returns null; a longer file is cut off there
    // without notice.
    for (int i = 0; i < limit; ++i) {
        auto sample = file.ReadNextSample();
        if (!sample) break;
        out.push_back(Describe(*sample));
    }
    return out;
}

// Writes samples with a file class of the given encoding.
template <typename File>
inline void WriteSamples(const std::filesystem::path& p, const std::vector<const clsDatalogSample*>& samples) {
    File file;
    // A failed assertion leaves only this function; the calling test goes on.
    ASSERT_TRUE(file.OpenForWrite(U16(p)));
    for (const clsDatalogSample* s : samples) ASSERT_TRUE(file.WriteSample(*s));
    file.Close();
}

// Captures standard output while a callable runs.
template <typename F>
inline std::string CaptureOutput(F&& f) {
    // Text still buffered from earlier would otherwise land in the capture.
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    f();
    // Pushes out what the callable left in the buffer before the capture ends.
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

}  // namespace dltest
