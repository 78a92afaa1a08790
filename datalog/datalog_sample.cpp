/*
 * Turns the payloads of datalog samples into little-endian bytes or comma-separated text and back,
 * and makes copies of samples. The write methods build the whole payload in memory and hand it to
 * the file in one call, without touching the header. Readers take fields in the order the writers
 * put them, so each pair has to change together. Fixed-size reads mostly accept short input, while
 * the sync marker and zero-terminated texts can fail. The helpers in the unnamed namespace carry
 * the shared rules for byte order, text limits and absent fields.
 */
#include "datalog/datalog_sample.h"

#include <chrono>

using datalog_format::AppendBytes;
using datalog_format::AssignBytes;
using datalog_format::CleanTextField;
using datalog_format::FormatInteger;
using datalog_format::ParseInteger;
using datalog_format::WriteAll;

namespace {

// Appends the low `bytes` bytes of the value, lowest first: 0x1234 with a count of 2 becomes 34
// 12. Higher bytes are dropped silently, so the count must match the field's width in the format.
void PutLittleEndian(std::string& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(static_cast<unsigned char>(value >> (8 * i))));
}

std::uint64_t GetLittleEndian(const unsigned char* bytes, int count) {
    std::uint64_t value = 0;
    // Each byte is widened before the shift; as a plain int, a shift of 32 or more would be
    // undefined. The count must not exceed 8. The bytes 34 12 give 0x1234.
    for (int i = 0; i < count; ++i) value |= static_cast<std::uint64_t>(bytes[i]) << (8 * i);
    return value;
}

// Reads a zero-terminated text of at most `limit` bytes into `out` (cut to
// maxChars characters); false when no zero byte came within the limit.
bool ReadZeroTerminatedText(clsDatalogInput& input, std::size_t limit, std::size_t maxChars,
                            std::u16string& out) {
    std::string_view bytes;
    if (limit <= clsDatalogInput::kMaxRequest) {
        // `out` is assigned only after the zero byte has been found, here and in the loop below.
        // The string reader relies on this to restore its earlier text.
        if (input.ReadZeroTerminated(limit, bytes) != clsDatalogInput::TextRead::terminated) return false;
        AssignBytes(out, bytes, maxChars);
        return true;
    }
    // An unusually large capacity: take the bytes one by one.
    std::string collected;
    // The limit counts the zero byte too: with a limit of N, at most N - 1 characters can come
    // before it.
    for (std::size_t taken = 0; taken < limit; ++taken) {
        int c = input.Get();
        // A negative result ends the read as a failure, and what was collected is dropped.
        if (c < 0) return false;
        if (c == 0) {
            AssignBytes(out, collected, maxChars);
            return true;
        }
        collected.push_back(static_cast<char>(c));
    }
    return false;
}

// The next field of a text line as a cleaned text, cut to maxChars characters.
void ReadTextField(clsTextFields& fields, std::size_t maxChars, std::u16string& out) {
    std::string_view field;
    // When the line has no further field, `out` keeps what it held, so a short text line leaves
    // the later members as they were.
    if (fields.Next(field)) AssignBytes(out, CleanTextField(field), maxChars);
}

// As with texts, an absent field leaves `value` alone, and a parse result is not reported to the
// caller.
template <typename T>
void ReadIntegerField(clsTextFields& fields, T& value) {
    std::string_view field;
    if (fields.Next(field)) ParseInteger(field, value);
}

// "%u,%u,%u\n" of three unsigned numbers.
bool WriteThreeNumbers(std::FILE* file, std::uint32_t a, std::uint32_t b, std::uint32_t c) {
    // Three 32-bit numbers need at most 10 digits each, so with two commas and the line end 33
    // characters are enough.
    char line[64];
    char* p = FormatInteger(line, a);
    *p++ = ',';
    p = FormatInteger(p, b);
    *p++ = ',';
    p = FormatInteger(p, c);
    *p++ = '\n';
    return WriteAll(file, std::string_view(line, static_cast<std::size_t>(p - line)));
}

}  // namespace

// ---- base ---------------------------------------------------------------------

bool clsDatalogSample::WriteBinary(std::FILE*) const { return false; }
bool clsDatalogSample::WriteText(std::FILE*) const { return false; }
bool clsDatalogSample::ReadBinary(clsDatalogInput&) { return true; }
bool clsDatalogSample::ReadText(clsTextFields&) { return true; }

// ---- sync ---------------------------------------------------------------------

bool clsSyncDatalogSample::WriteBinary(std::FILE* file) const {
    return std::fwrite(kSyncMarker, 1, sizeof kSyncMarker, file) == sizeof kSyncMarker;
}

bool clsSyncDatalogSample::WriteText(std::FILE* file) const {
    // The length is passed explicitly because the marker is an array of raw bytes without a
    // terminating zero.
    std::string line(reinterpret_cast<const char*>(kSyncMarker), sizeof kSyncMarker);
    line.push_back('\n');
    return WriteAll(file, line);
}

bool clsSyncDatalogSample::ReadBinary(clsDatalogInput& input) {
    unsigned char bytes[sizeof kSyncMarker];
    // Unlike the time and version readers, this one checks the read, since a partial marker cannot
    // confirm synchronisation.
    if (!input.Read(bytes, sizeof bytes)) return false;
    return std::memcmp(bytes, kSyncMarker, sizeof kSyncMarker) == 0;
}

bool clsSyncDatalogSample::ReadText(clsTextFields& fields) {
    std::string_view field;
    // The size test must come before the comparison, which would otherwise read past the end of a
    // short field. Extra characters after the marker are accepted.
    if (!fields.Next(field) || field.size() < sizeof kSyncMarker) return false;
    return std::memcmp(field.data(), kSyncMarker, sizeof kSyncMarker) == 0;
}

// ---- time ---------------------------------------------------------------------

bool clsTimeDatalogSample::WriteBinary(std::FILE* file) const {
    std::string bytes;
    PutLittleEndian(bytes, days, 2);
    PutLittleEndian(bytes, millisecondOfDay, 4);
    // The payload is 2 + 4 + 2 = 8 bytes without padding, matching the offsets 0, 2 and 6 used
    // when reading.
    PutLittleEndian(bytes, minutesOffset, 2);
    return WriteAll(file, bytes);
}

bool clsTimeDatalogSample::WriteText(std::FILE* file) const {
    return WriteThreeNumbers(file, days, millisecondOfDay, minutesOffset);
}

bool clsTimeDatalogSample::ReadBinary(clsDatalogInput& input) {
    // The read's result is not checked, so a short input still counts as valid. Starting from
    // zeros gives a defined value to any byte the read does not fill.
    unsigned char bytes[8] = {};
    input.Read(bytes, sizeof bytes);
    days = static_cast<std::uint16_t>(GetLittleEndian(bytes, 2));
    millisecondOfDay = static_cast<std::uint32_t>(GetLittleEndian(bytes + 2, 4));
    minutesOffset = static_cast<std::uint16_t>(GetLittleEndian(bytes + 6, 2));
    return true;
}

bool clsTimeDatalogSample::ReadText(clsTextFields& fields) {
    ReadIntegerField(fields, days);
    ReadIntegerField(fields, millisecondOfDay);
    ReadIntegerField(fields, minutesOffset);
    return true;
}

void clsTimeDatalogSample::SetNow() {
    using namespace std::chrono;
    // The system clock counts from 1970-01-01 universal time.
    std::int64_t seconds = duration_cast<std::chrono::seconds>(system_clock::now().time_since_epoch()).count();
    // 946684800 is the number of seconds from 1970-01-01 to 2000-01-01, which is 10957 days of
    // 86400 seconds.
    std::int64_t since2000 = seconds - 946684800;
    // For 90000 seconds since 2000 this gives day 1, and the remaining 3600 seconds become 3600000
    // milliseconds. The 16-bit day count lasts until the year 2179.
    days = static_cast<std::uint16_t>(since2000 / 86400);
    millisecondOfDay = static_cast<std::uint32_t>((since2000 % 86400) * 1000);
    minutesOffset = 0;
}

// ---- version ------------------------------------------------------------------

bool clsVersionDatalogSample::WriteBinary(std::FILE* file) const {
    std::string bytes;
    PutLittleEndian(bytes, major, 2);
    PutLittleEndian(bytes, minor, 2);
    // The revision takes a single byte, so the payload is 5 bytes and the reader finds it at index
    // 4.
    PutLittleEndian(bytes, revision, 1);
    return WriteAll(file, bytes);
}

bool clsVersionDatalogSample::WriteText(std::FILE* file) const {
    return WriteThreeNumbers(file, major, minor, revision);
}

bool clsVersionDatalogSample::ReadBinary(clsDatalogInput& input) {
    unsigned char bytes[5] = {};
    input.Read(bytes, sizeof bytes);
    major = static_cast<std::uint16_t>(GetLittleEndian(bytes, 2));
    minor = static_cast<std::uint16_t>(GetLittleEndian(bytes + 2, 2));
    revision = bytes[4];
    return true;
}

bool clsVersionDatalogSample::ReadText(clsTextFields& fields) {
    ReadIntegerField(fields, major);
    ReadIntegerField(fields, minor);
    ReadIntegerField(fields, revision);
    return true;
}

// ---- variable definition ------------------------------------------------------

bool clsVariableDefinitionDatalogSample::WriteBinary(std::FILE* file) const {
    std::string bytes;
    PutLittleEndian(bytes, definedId, 4);
    PutLittleEndian(bytes, auxByte, 1);
    AppendBytes(bytes, logName);
    bytes.push_back('\0');
    AppendBytes(bytes, auxText);
    bytes.push_back('\0');
    // Only the low byte of the type is stored in binary, whereas the text form writes the whole
    // number.
    PutLittleEndian(bytes, dataType & 0xFFu, 1);
    PutLittleEndian(bytes, auxNumber, 4);
    return WriteAll(file, bytes);
}

bool clsVariableDefinitionDatalogSample::WriteText(std::FILE* file) const {
    // "%d,%d,\"%s\",\"%s\",%d,%u\n"
    std::string line;
    char number[24];
    // The identifier is printed as a signed number, so 0xFFFF0004 appears as -65532. FormatInteger
    // returns the end of the digits, which closes the range to append.
    line.append(number, FormatInteger(number, static_cast<std::int32_t>(definedId)));
    line.push_back(',');
    line.append(number, FormatInteger(number, static_cast<std::int32_t>(auxByte)));
    line.append(",\"");
    AppendBytes(line, logName);
    line.append("\",\"");
    AppendBytes(line, auxText);
    line.append("\",");
    line.append(number, FormatInteger(number, static_cast<std::int32_t>(dataType)));
    line.push_back(',');
    line.append(number, FormatInteger(number, auxNumber));
    line.push_back('\n');
    return WriteAll(file, line);
}

bool clsVariableDefinitionDatalogSample::ReadBinary(clsDatalogInput& input) {
    // 63 characters of text plus the zero byte.
    constexpr std::size_t kTextLimit = 64;
    unsigned char head[5] = {};
    input.Read(head, sizeof head);
    definedId = static_cast<std::uint32_t>(GetLittleEndian(head, 4));
    auxByte = head[4];
    // The identifier and auxiliary byte are already overwritten here, so a failed read leaves the
    // sample partly changed and its contents should not be used.
    if (!ReadZeroTerminatedText(input, kTextLimit, kMaxText, logName)) return false;
    if (!ReadZeroTerminatedText(input, kTextLimit, kMaxText, auxText)) return false;
    unsigned char tail[5] = {};
    input.Read(tail, sizeof tail);
    // The type byte fills the low byte of the 32-bit field.
    dataType = tail[0];
    auxNumber = static_cast<std::uint32_t>(GetLittleEndian(tail + 1, 4));
    return true;
}

bool clsVariableDefinitionDatalogSample::ReadText(clsTextFields& fields) {
    ReadIntegerField(fields, definedId);
    ReadIntegerField(fields, auxByte);
    ReadTextField(fields, kMaxText, logName);
    ReadTextField(fields, kMaxText, auxText);
    ReadIntegerField(fields, dataType);
    ReadIntegerField(fields, auxNumber);
    return true;
}

// ---- string -------------------------------------------------------------------

clsStringDatalogSample::clsStringDatalogSample(std::uint32_t timeStamp, std::uint32_t variableId,
                                               std::uint32_t capacity, std::u16string_view initialText)
    : clsDatalogSample(kTypeString, timeStamp, variableId), capacity(capacity == 0 ? kDefaultCapacity : capacity) {
    // SetText cuts to `capacity`, which the initialiser list has already set, with 0 replaced by
    // the default.
    SetText(initialText);
}

void clsStringDatalogSample::SetText(std::u16string_view newText) {
    std::size_t n = newText.size();
    while (n > 0 && newText[n - 1] == u' ') --n;
    // Blanks are removed before the cut, so the stored text can still end in one: "ab c" with a
    // capacity of 3 becomes "ab ".
    if (n > capacity) n = capacity;
    text.assign(newText.substr(0, n));
}

bool clsStringDatalogSample::WriteBinary(std::FILE* file) const {
    std::string bytes;
    AppendBytes(bytes, text);
    bytes.push_back('\0');
    return WriteAll(file, bytes);
}

bool clsStringDatalogSample::WriteText(std::FILE* file) const {
    std::string line = "\"";
    AppendBytes(line, text);
    line.append("\"\n");
    return WriteAll(file, line);
}

bool clsStringDatalogSample::ReadBinary(clsDatalogInput& input) {
    // `capacity` is a public member and may be set to 0 after construction; it then counts as 64
    // here too.
    std::size_t limit = capacity == 0 ? kDefaultCapacity : capacity;
    std::u16string read;
    read.swap(text);  // reuse the text's storage; put back on failure
    // The limit includes the zero byte, so a capacity of 64 yields at most 63 characters.
    if (!ReadZeroTerminatedText(input, limit, limit - 1, read)) {
        read.swap(text);
        return false;
    }
    datalog_format::TrimTrailingBlanks(read);
    text.swap(read);
    return true;
}

bool clsStringDatalogSample::ReadText(clsTextFields& fields) {
    std::size_t limit = capacity == 0 ? kDefaultCapacity : capacity;
    // Uses the same length as the binary reader, so both encodings cut at the same point. Without
    // a field the earlier text stays.
    ReadTextField(fields, limit - 1, text);
    return true;
}

// ---- copies -------------------------------------------------------------------

namespace {
// The cast is not checked at run time: T must be the sample's real class, which the switch below
// ensures by pairing each type code with the class that sets it.
template <typename T>
std::unique_ptr<clsDatalogSample> CopyAs(const clsDatalogSample& sample) {
    return std::make_unique<T>(static_cast<const T&>(sample));
}
}  // namespace

std::unique_ptr<clsDatalogSample> CloneSample(const clsDatalogSample& sample) {
    switch (sample.TypeCode()) {
    case kTypeString: return CopyAs<clsStringDatalogSample>(sample);
    case kTypeSignedInt8: return CopyAs<clsSignedInt8DatalogSample>(sample);
    case kTypeUnsignedInt8: return CopyAs<clsUnsignedInt8DatalogSample>(sample);
    case kTypeSignedInt16: return CopyAs<clsSignedInt16DatalogSample>(sample);
    case kTypeUnsignedInt16: return CopyAs<clsUnsignedInt16DatalogSample>(sample);
    case kTypeSignedInt32: return CopyAs<clsSignedInt32DatalogSample>(sample);
    case kTypeUnsignedInt32: return CopyAs<clsUnsignedInt32DatalogSample>(sample);
    case kTypeFloat: return CopyAs<clsFloatDatalogSample>(sample);
    case kTypeDouble: return CopyAs<clsDoubleDatalogSample>(sample);
    case kTypeSync: return CopyAs<clsSyncDatalogSample>(sample);
    case kTypeTime: return CopyAs<clsTimeDatalogSample>(sample);
    case kTypeVersion: return CopyAs<clsVersionDatalogSample>(sample);
    case kTypeVariableDefinition: return CopyAs<clsVariableDefinitionDatalogSample>(sample);
    // Reached by the bare base, whose code is 0. Only the time stamp and variable identifier are
    // carried over, so a new sample class needs its own case above or its copies lose their
    // payload and type.
    default: return std::make_unique<clsDatalogSample>(sample.timeStamp, sample.variableId);
    }
}
