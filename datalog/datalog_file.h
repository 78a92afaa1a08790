#pragma once
// Datalog files: a sequence of samples with no header, padding or checksum of
// their own, in the binary encoding (what the console records) or the text
// encoding (one sample per line). The file object reads the samples one by one,
// keeps the data type of every variable identifier, finds its way back after a
// damaged stretch by searching the next sync marker, and hands each sample to the
// handler its consumer registered for the identifier; it can also write samples.
//
// Samples that share a time stamp go out in a fixed order: immediate samples as
// they are read; the held ones when a handled sample of another time stamp
// arrives or the file ends: a job switch to a new job first, then the string
// values (the last read first), the accumulator readings, and a "STOPPED " job
// switch last.
//
// A sample whose header or payload the end of the file cuts short is incomplete
// and is dropped unseen; so is a sample whose payload read reports it invalid
// (a sync marker that does not match, a text without its zero byte), which also
// makes the reader search for the next sync marker. A stream that reports an
// error ends the reading as the end of the file does.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "datalog/datalog_handler.h"
#include "datalog/datalog_id_table.h"
#include "datalog/datalog_input.h"
#include "datalog/datalog_sample.h"
#include "datalog/sensor_data.h"

class clsDatalogFile {
public:
    virtual ~clsDatalogFile();

    // Writes one sample (header and payload) and flushes the stream; true when
    // the stream took all of it.
    virtual bool WriteSample(const clsDatalogSample& sample) = 0;

    clsDatalogFile(const clsDatalogFile&) = delete;
    clsDatalogFile& operator=(const clsDatalogFile&) = delete;

    // Opens a datalog for reading ("rt" for a text file, "rb" otherwise); true
    // when it is open. A stream opened earlier is closed first.
    bool Open(std::u16string_view path);
    // Opens a datalog for writing ("wt" or "wb"); true when it is open.
    bool OpenForWrite(std::u16string_view path);
    // Closes the stream if one is open; always true.
    bool Close();

    // The consumer's object, passed to every handler call.
    void SetContext(void* context) { context_ = context; }
    void* Context() const { return context_; }

    // Sets the handler of an identifier; a later registration replaces it.
    // Handlers may register further handlers while the file is being read.
    void RegisterHandler(std::uint32_t variableId, DatalogHandler handler, DatalogHandlerKind kind);

    // Where the binary reader may store sensor readings itself: the sensor data,
    // the base time to store them under and the time stamp of the last one stored,
    // both kept by the consumer. Null: every sample goes to its handler.
    void SetSensorSink(clsSensorData* data, const std::int64_t* baseTime, std::uint32_t* lastTime);
    // Tells that the immediate handler just registered for an identifier does no
    // more with a numeric sample than store its value into the sink's sensor
    // `sensorIndex` (and note its time stamp), so that the fast path may do that
    // itself. The next registration of the identifier forgets it.
    void RegisterSensor(std::uint32_t variableId, std::uint32_t sensorIndex);

    // Builds the next sample from the stream, or none: for an identifier of no
    // known type, an unsupported type code (reported on standard output), an
    // invalid payload or a sample cut short by the end of the file. Numeric
    // samples of a variable whose handler is of kind stringValue come back as
    // string samples; a variable definition enters the type table.
    std::unique_ptr<clsDatalogSample> ReadNextSample();

    // Reads the whole stream and dispatches every sample.
    void ReadAll();
    // Walks the whole stream as ReadAll does when every identifier of a known type
    // has an immediate handler, but builds no sample for a handler and calls none:
    // returns how many samples that reading would hand out. The framing, the
    // resynchronisation (and its report), the end and LastGoodPosition() are
    // ReadAll's; definitions enter the type table as they are read.
    std::uint64_t CountAll();

    // Searches the stream, from the last good position on, for the next sync
    // marker, and reports the search on standard output. Reading goes on with
    // the sample after the sync sample: in the text encoding the line end that
    // follows the marker is taken too.
    void Resync();

    // Passes the bytes the reading takes from the stream to a tap, each once and in
    // file order (clsDatalogInput::SetTap): set it before the reading starts. Text
    // streams on Windows pass their bytes with the line ends the C runtime translated.
    void SetTap(clsDatalogInput::Tap tap, void* context) { input_.SetTap(tap, context); }
    // How many bytes from the start of the stream the tap has been passed (until Close).
    std::int64_t TappedBytes() const { return input_.Tapped(); }

    bool IsText() const { return isText_; }
    bool IsOpen() const { return stream_ != nullptr; }
    // Position just after the last sample built or the last sync marker found.
    std::int64_t LastGoodPosition() const { return lastGoodPosition_; }
    // The data type code known for an identifier.
    std::optional<std::uint32_t> FindType(std::uint32_t variableId) const;
    // The handler registered for an identifier.
    bool FindHandler(std::uint32_t variableId, DatalogHandler& handler, DatalogHandlerKind& kind) const;

protected:
    explicit clsDatalogFile(bool isText);

    std::FILE* Stream() const { return stream_; }

private:
    // What the reader knows of the identifier of the sample it just built.
    struct BuiltSample {
        clsDatalogSample* sample = nullptr;  // a reusable sample owned by the file
        DatalogHandler handler = nullptr;
        DatalogHandlerKind kind = DatalogHandlerKind::immediate;
    };

    void SeedTypes();
    void SetType(std::uint32_t variableId, std::uint32_t typeCode);
    void UpdateFastPath(std::uint32_t variableId);
    void PrepareFastPath();
    bool RunFastPath(std::uint32_t& groupTimeStamp);
    bool CountFastPath(std::uint64_t& count);
    bool HasHeld() const {
        return heldJobSwitch_ != nullptr || !heldStrings_.empty() || !heldAccumulators_.empty();
    }
    bool OpenStream(std::u16string_view path, const char* mode);
    BuiltSample BuildNext();
    bool ReadHeader(std::uint32_t& timeStamp, std::uint32_t& variableId, clsTextFields& fields,
                    std::string_view& line);
    template <typename T>
    clsDatalogSample* BuildAs(std::uint32_t timeStamp, std::uint32_t variableId, clsTextFields& fields,
                              bool& valid);
    clsDatalogSample* ToStringSample(const clsNumberSample& number, std::uint32_t typeCode);

    // Held samples of the current time stamp and the recycling of sample objects.
    void Hold(std::uint32_t typeCode, std::vector<std::unique_ptr<clsDatalogSample>>& list);
    void HoldJobSwitch(std::uint32_t typeCode);
    void Recycle(std::unique_ptr<clsDatalogSample> sample);
    void Dispatch(const BuiltSample& built);
    void CallHandlerFor(const clsDatalogSample& sample);
    void FlushGroup();
    void DropHeld();

    static constexpr std::uint32_t kTypeSlots = 26;

    std::FILE* stream_ = nullptr;
    bool isText_;
    std::int64_t lastGoodPosition_ = 0;
    void* context_ = nullptr;
    clsDatalogIdTable ids_;
    clsDatalogInput input_;

    // One reusable sample per data type code: the reader builds into it, and
    // hands it to a holding list by swapping in a spare one.
    std::unique_ptr<clsDatalogSample> current_[kTypeSlots];
    std::vector<std::unique_ptr<clsDatalogSample>> spare_[kTypeSlots];

    // The fast path of binary reading: where a numeric sample's value starts,
    // the same in every numeric class; off when the classes do not allow it.
    bool fastPath_ = false;
    std::size_t valueOffset_ = 0;
    // The numeric samples of the fast path, one per code; never handed to a list.
    std::unique_ptr<clsDatalogSample> fastSamples_[kTypeSlots];
    // Where the fast path stores the readings of registered sensors.
    clsSensorData* sink_ = nullptr;
    const std::int64_t* sinkBaseTime_ = nullptr;
    std::uint32_t* sinkLastTime_ = nullptr;
    void StoreSensor(const DatalogIdEntry& entry, std::uint32_t timeStamp, const unsigned char* payload);

    std::unique_ptr<clsDatalogSample> heldJobSwitch_;
    std::vector<std::unique_ptr<clsDatalogSample>> heldStrings_;
    std::vector<std::unique_ptr<clsDatalogSample>> heldAccumulators_;
};

class clsBinaryDatalogFile final : public clsDatalogFile {
public:
    clsBinaryDatalogFile() : clsDatalogFile(false) {}
    // Writes timeStamp (4 bytes), variableId (4 bytes), then the binary payload.
    bool WriteSample(const clsDatalogSample& sample) override;
};

class clsTextDatalogFile final : public clsDatalogFile {
public:
    clsTextDatalogFile() : clsDatalogFile(true) {}
    // Writes "timeStamp,variableId," then the text payload and its line end.
    bool WriteSample(const clsDatalogSample& sample) override;
};
