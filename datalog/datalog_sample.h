#pragma once
// Datalog samples: a header (time stamp on the console's log clock, variable
// identifier) and a payload whose layout the sample's data type decides. Each
// class reads and writes its payload in the binary and in the text encoding; the
// header belongs to the file classes (datalog_file.h).
//
// Binary payloads are little-endian; texts are 8-bit bytes ended by a zero byte.
// Text payloads are the comma-separated fields after the header on one line.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "datalog/datalog_format.h"
#include "datalog/datalog_input.h"

// Reserved variable identifiers; each carries its own data type.
inline constexpr std::uint32_t kSyncVariableId = 0xFFFF0000u;
inline constexpr std::uint32_t kTimeVariableId = 0xFFFF0001u;
inline constexpr std::uint32_t kVersionVariableId = 0xFFFF0002u;
inline constexpr std::uint32_t kReservedVariableId3 = 0xFFFF0003u;
inline constexpr std::uint32_t kDefinitionVariableId = 0xFFFF0004u;
inline constexpr std::uint32_t kReservedVariableId5 = 0xFFFF0005u;

// Data type codes.
enum DatalogTypeCode : std::uint32_t {
    kTypeString = 3,
    kTypeSignedInt8 = 4,
    kTypeUnsignedInt8 = 5,
    kTypeSignedInt16 = 6,
    kTypeUnsignedInt16 = 7,
    kTypeSignedInt32 = 8,
    kTypeUnsignedInt32 = 9,
    kTypeFloat = 12,
    kTypeDouble = 13,
    kTypeSync = 20,
    kTypeTime = 21,
    kTypeVersion = 22,
    kTypeReserved23 = 23,
    kTypeVariableDefinition = 24,
    kTypeReserved25 = 25,
};

// The sync marker: "SYNC" followed by 6D B6 6D B6.
inline constexpr unsigned char kSyncMarker[8] = {0x53, 0x59, 0x4E, 0x43, 0x6D, 0xB6, 0x6D, 0xB6};

// True for the numeric codes 4 to 9, 12 and 13.
constexpr bool IsNumericTypeCode(std::uint32_t code) {
    return (code >= kTypeSignedInt8 && code <= kTypeUnsignedInt32) || code == kTypeFloat || code == kTypeDouble;
}
// True for the codes that have a sample class.
constexpr bool HasSampleClass(std::uint32_t code) {
    return code == kTypeString || IsNumericTypeCode(code) || code == kTypeSync || code == kTypeTime ||
           code == kTypeVersion || code == kTypeVariableDefinition;
}

// The base of every sample. On its own it has no payload: its writes return
// false and its reads return true without touching the input.
class clsDatalogSample {
public:
    clsDatalogSample(std::uint32_t timeStamp, std::uint32_t variableId)
        : timeStamp(timeStamp), variableId(variableId), typeCode_(0) {}
    virtual ~clsDatalogSample() = default;

    // Writes the payload in the binary encoding; true on success.
    virtual bool WriteBinary(std::FILE* file) const;
    // Writes the payload in the text encoding and ends the line; true on success.
    virtual bool WriteText(std::FILE* file) const;
    // Reads the payload in the binary encoding; true when the payload is valid.
    virtual bool ReadBinary(clsDatalogInput& input);
    // Takes the payload from the remaining fields of the current text line; true
    // when the payload is valid.
    virtual bool ReadText(clsTextFields& fields);

    // The data type code of the sample's class (0 for the bare base).
    std::uint32_t TypeCode() const { return typeCode_; }

    std::uint32_t timeStamp;
    std::uint32_t variableId;

protected:
    clsDatalogSample(std::uint32_t typeCode, std::uint32_t timeStamp, std::uint32_t variableId)
        : timeStamp(timeStamp), variableId(variableId), typeCode_(typeCode) {}
    clsDatalogSample(const clsDatalogSample&) = default;
    clsDatalogSample& operator=(const clsDatalogSample&) = default;

private:
    std::uint32_t typeCode_;
};

// The base of the numeric samples.
class clsNumberSample : public clsDatalogSample {
public:
    // The value as a double: signed kinds with their sign, unsigned ones as
    // non-negative values, a float widened exactly.
    virtual double GetValue() const = 0;

protected:
    using clsDatalogSample::clsDatalogSample;
};

// One numeric sample class per payload type.
template <typename T, std::uint32_t Code, int Initial>
class clsNumericDatalogSample final : public clsNumberSample {
public:
    using ValueType = T;
    static constexpr std::uint32_t kTypeCode = Code;
    static constexpr T kInitialValue = static_cast<T>(Initial);

    clsNumericDatalogSample(std::uint32_t timeStamp, std::uint32_t variableId, T value = kInitialValue)
        : clsNumberSample(Code, timeStamp, variableId), value(value) {}
    clsNumericDatalogSample(const clsNumericDatalogSample&) = default;
    clsNumericDatalogSample& operator=(const clsNumericDatalogSample&) = default;

    bool WriteBinary(std::FILE* file) const override {
        unsigned char bytes[sizeof(T)];
        Store(bytes);
        return std::fwrite(bytes, 1, sizeof(T), file) == sizeof(T);
    }

    bool WriteText(std::FILE* file) const override {
        char line[datalog_format::kNumberRoom];
        char* end;
        if constexpr (std::is_floating_point_v<T>) {
            end = datalog_format::FormatFixed(line, static_cast<double>(value));
        } else if constexpr (std::is_signed_v<T>) {
            end = datalog_format::FormatInteger(line, static_cast<std::int32_t>(value));
        } else {
            end = datalog_format::FormatInteger(line, static_cast<std::uint32_t>(value));
        }
        *end++ = '\n';
        return datalog_format::WriteAll(file, std::string_view(line, static_cast<std::size_t>(end - line)));
    }

    // Takes sizeof(T) bytes, whatever the input delivers.
    bool ReadBinary(clsDatalogInput& input) override {
        unsigned char bytes[sizeof(T)] = {};
        input.Read(bytes, sizeof(T));
        Load(bytes);
        return true;
    }

    bool ReadText(clsTextFields& fields) override {
        std::string_view field;
        if (fields.Next(field)) {
            if constexpr (std::is_floating_point_v<T>) {
                double parsed = static_cast<double>(value);
                if (datalog_format::ParseDouble(field, parsed)) value = datalog_format::NarrowReal<T>(parsed);
            } else {
                datalog_format::ParseInteger(field, value);
            }
        }
        return true;
    }

    double GetValue() const override { return static_cast<double>(value); }

    void ResetPayload() { value = kInitialValue; }

    // Aligned to 8 so that every numeric class has 8 bytes of room from the
    // value's start to the object's end: the reader's fast path copies a whole
    // 8-byte word of payload there and reads the value from its low bytes.
    alignas(8) T value;

private:
    using Bits = std::conditional_t<sizeof(T) == 1, std::uint8_t,
                 std::conditional_t<sizeof(T) == 2, std::uint16_t,
                 std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>>>;

    void Store(unsigned char* bytes) const {
        Bits bits;
        std::memcpy(&bits, &value, sizeof(T));
        for (std::size_t i = 0; i < sizeof(T); ++i) bytes[i] = static_cast<unsigned char>(bits >> (8 * i));
    }
    void Load(const unsigned char* bytes) {
        Bits bits;
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(&bits, bytes, sizeof(T));
        } else {
            bits = 0;
            for (std::size_t i = 0; i < sizeof(T); ++i) bits |= static_cast<Bits>(Bits(bytes[i]) << (8 * i));
        }
        std::memcpy(&value, &bits, sizeof(T));
    }
};

using clsSignedInt8DatalogSample = clsNumericDatalogSample<std::int8_t, kTypeSignedInt8, -1>;
using clsUnsignedInt8DatalogSample = clsNumericDatalogSample<std::uint8_t, kTypeUnsignedInt8, 0>;
using clsSignedInt16DatalogSample = clsNumericDatalogSample<std::int16_t, kTypeSignedInt16, -1>;
using clsUnsignedInt16DatalogSample = clsNumericDatalogSample<std::uint16_t, kTypeUnsignedInt16, 0>;
using clsSignedInt32DatalogSample = clsNumericDatalogSample<std::int32_t, kTypeSignedInt32, -1>;
using clsUnsignedInt32DatalogSample = clsNumericDatalogSample<std::uint32_t, kTypeUnsignedInt32, 0>;
using clsFloatDatalogSample = clsNumericDatalogSample<float, kTypeFloat, 0>;
using clsDoubleDatalogSample = clsNumericDatalogSample<double, kTypeDouble, 0>;

// The sync sample: its payload is the 8-byte marker.
class clsSyncDatalogSample final : public clsDatalogSample {
public:
    static constexpr std::uint32_t kTypeCode = kTypeSync;
    explicit clsSyncDatalogSample(std::uint32_t timeStamp)
        : clsDatalogSample(kTypeSync, timeStamp, kSyncVariableId) {}
    clsSyncDatalogSample(const clsSyncDatalogSample&) = default;
    clsSyncDatalogSample& operator=(const clsSyncDatalogSample&) = default;

    bool WriteBinary(std::FILE* file) const override;
    bool WriteText(std::FILE* file) const override;
    // Takes 8 bytes; true only if they are the marker.
    bool ReadBinary(clsDatalogInput& input) override;
    // True when the field's first 8 characters are the marker's bytes.
    bool ReadText(clsTextFields& fields) override;

    void ResetPayload() {}
};

// The time sample: date and time of the console at the sample's time stamp.
class clsTimeDatalogSample final : public clsDatalogSample {
public:
    static constexpr std::uint32_t kTypeCode = kTypeTime;
    explicit clsTimeDatalogSample(std::uint32_t timeStamp)
        : clsDatalogSample(kTypeTime, timeStamp, kTimeVariableId) {}
    clsTimeDatalogSample(const clsTimeDatalogSample&) = default;
    clsTimeDatalogSample& operator=(const clsTimeDatalogSample&) = default;

    bool WriteBinary(std::FILE* file) const override;
    bool WriteText(std::FILE* file) const override;
    bool ReadBinary(clsDatalogInput& input) override;
    bool ReadText(clsTextFields& fields) override;

    // Sets the date and time from the current universal time (whole seconds) and
    // the offset to 0.
    void SetNow();

    void ResetPayload() { days = 0; millisecondOfDay = 0; minutesOffset = 0; }

    std::uint16_t days = 0;              // days since 2000-01-01
    std::uint32_t millisecondOfDay = 0;  // milliseconds since midnight
    std::uint16_t minutesOffset = 0;     // minutes added to reach universal time
};

// The version sample of the console's log format.
class clsVersionDatalogSample final : public clsDatalogSample {
public:
    static constexpr std::uint32_t kTypeCode = kTypeVersion;
    explicit clsVersionDatalogSample(std::uint32_t timeStamp)
        : clsDatalogSample(kTypeVersion, timeStamp, kVersionVariableId) {}
    clsVersionDatalogSample(const clsVersionDatalogSample&) = default;
    clsVersionDatalogSample& operator=(const clsVersionDatalogSample&) = default;

    bool WriteBinary(std::FILE* file) const override;
    bool WriteText(std::FILE* file) const override;
    bool ReadBinary(clsDatalogInput& input) override;
    bool ReadText(clsTextFields& fields) override;

    void ResetPayload() { major = 0; minor = 1; revision = 0; }

    std::uint16_t major = 0;
    std::uint16_t minor = 1;
    std::uint8_t revision = 0;
};

// A variable definition: binds `definedId` to a data type and a log name.
class clsVariableDefinitionDatalogSample final : public clsDatalogSample {
public:
    static constexpr std::uint32_t kTypeCode = kTypeVariableDefinition;
    // Longest log name or auxiliary text a definition holds.
    static constexpr std::size_t kMaxText = 63;

    explicit clsVariableDefinitionDatalogSample(std::uint32_t timeStamp)
        : clsDatalogSample(kTypeVariableDefinition, timeStamp, kDefinitionVariableId) {}
    clsVariableDefinitionDatalogSample(const clsVariableDefinitionDatalogSample&) = default;
    clsVariableDefinitionDatalogSample& operator=(const clsVariableDefinitionDatalogSample&) = default;

    bool WriteBinary(std::FILE* file) const override;
    bool WriteText(std::FILE* file) const override;
    // False when a text runs 64 bytes without its zero byte (or the input ends
    // inside it).
    bool ReadBinary(clsDatalogInput& input) override;
    bool ReadText(clsTextFields& fields) override;

    // True when `dataType` is 4, 5, 6, 7, 8, 9 or 12 (a double, 13, is not).
    bool IsNumeric() const {
        return (dataType >= kTypeSignedInt8 && dataType <= kTypeUnsignedInt32) || dataType == kTypeFloat;
    }

    void ResetPayload() {
        definedId = 0;
        auxByte = 0;
        logName.clear();
        auxText.clear();
        dataType = kTypeUnsignedInt32;
        auxNumber = 0;
    }

    std::uint32_t definedId = 0;
    std::uint8_t auxByte = 0;
    std::u16string logName;
    std::u16string auxText;
    std::uint32_t dataType = kTypeUnsignedInt32;
    std::uint32_t auxNumber = 0;
};

// A text sample. Texts are held as 16-bit characters and stored in files as
// 8-bit bytes.
class clsStringDatalogSample final : public clsDatalogSample {
public:
    static constexpr std::uint32_t kTypeCode = kTypeString;
    static constexpr std::uint32_t kDefaultCapacity = 64;

    // A capacity of 0 means 64. The initial text is stored without its trailing
    // blanks, cut to `capacity` characters.
    clsStringDatalogSample(std::uint32_t timeStamp, std::uint32_t variableId,
                           std::uint32_t capacity = kDefaultCapacity, std::u16string_view initialText = {});
    clsStringDatalogSample(const clsStringDatalogSample&) = default;
    clsStringDatalogSample& operator=(const clsStringDatalogSample&) = default;

    bool WriteBinary(std::FILE* file) const override;
    bool WriteText(std::FILE* file) const override;
    // Takes at most `capacity` bytes up to the zero byte; false when the limit is
    // reached (or the input ends) without one, the earlier text then kept.
    bool ReadBinary(clsDatalogInput& input) override;
    bool ReadText(clsTextFields& fields) override;

    // Stores a text as construction does: trailing blanks removed, cut to `capacity`.
    void SetText(std::u16string_view newText);

    void ResetPayload() { text.clear(); }

    std::u16string text;
    std::uint32_t capacity;
};

// A heap copy of any sample, of its own class.
std::unique_ptr<clsDatalogSample> CloneSample(const clsDatalogSample& sample);
