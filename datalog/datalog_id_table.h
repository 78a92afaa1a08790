#pragma once
// What a datalog file knows about each variable identifier: its data type and the
// handler its consumer registered. Identifiers are looked up once per sample, so
// the table is flat: small identifiers index an array directly, the others go
// through an open-addressing hash table.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "datalog/datalog_handler.h"

struct DatalogIdEntry {
    std::uint32_t type = 0;
    DatalogHandler handler = nullptr;
    DatalogHandlerKind kind = DatalogHandlerKind::immediate;
    bool hasType = false;
    bool hasHandler = false;
    // Payload size of a numeric sample that goes to an immediate handler, which
    // the reader decodes on its fast path into fastSample; 0 for every other sample.
    std::uint8_t fastSize = 0;
    // How a walk that hands no sample over steps over a sample of the identifier,
    // whatever its handler (a code of the file's, from the type; 0: it builds it).
    std::uint8_t walkStep = 0;
    clsDatalogSample* fastSample = nullptr;
    // The sensor the fast path stores the value into, with no handler call
    // (kNoSensor: the handler takes it); set with the handler, cleared by the next
    // registration.
    std::uint32_t sensor = kNoSensor;
    static constexpr std::uint32_t kNoSensor = 0xFFFFFFFFu;
};

class clsDatalogIdTable {
public:
    // Identifiers below this bound are held in the direct array.
    static constexpr std::uint32_t kDirectLimit = 4096;

    // The entry of an identifier, or none. The pointer is valid until the next Insert.
    const DatalogIdEntry* Find(std::uint32_t id) const {
        if (id < direct_.size()) {
            const DatalogIdEntry& e = direct_[id];
            return (e.hasType || e.hasHandler) ? &e : nullptr;
        }
        if (id < kDirectLimit || slots_.empty()) return nullptr;
        return FindHashed(id);
    }

    // The entry of an identifier or none, without telling an unused direct entry
    // from an absent one (all its fields are then 0).
    const DatalogIdEntry* FindAny(std::uint32_t id) const {
        if (id < directCount_) return directData_ + id;
        if (id < kDirectLimit || slots_.empty()) return nullptr;
        return FindHashed(id);
    }

    // The fast-path payload size of an identifier (0: not on the fast path). The
    // sizes of the direct identifiers sit in a byte array of their own, so that
    // finding where the next sample starts costs one short load.
    std::size_t FastSize(std::uint32_t id) const {
        if (id < directCount_) return fastSizes_[id];
        const DatalogIdEntry* e = FindAny(id);
        return e ? e->fastSize : 0;
    }
    void SetFast(std::uint32_t id, std::uint8_t size, clsDatalogSample* sample);

    // The walk step of an identifier (0: none), the direct ones from a byte array of
    // their own as FastSize.
    std::uint8_t WalkStep(std::uint32_t id) const {
        if (id < directCount_) return walkSteps_[id];
        const DatalogIdEntry* e = FindAny(id);
        return e ? e->walkStep : 0;
    }
    void SetWalkStep(std::uint32_t id, std::uint8_t step);
    // The walk steps of the direct identifiers (valid until the next Insert), for a
    // loop that looks up many: it keeps them in registers.
    const std::uint8_t* DirectWalkSteps(std::uint32_t& count) const {
        count = directCount_;
        return walkSteps_;
    }

    // The entry of an identifier, made when absent. Valid until the next Insert.
    DatalogIdEntry& Insert(std::uint32_t id);

private:
    struct Slot {
        std::uint32_t key = 0;
        bool used = false;
        DatalogIdEntry entry;
    };

    static std::size_t Hash(std::uint32_t id, std::size_t mask) {
        return static_cast<std::size_t>((id * 0x9E3779B1u) >> 7) & mask;
    }
    const DatalogIdEntry* FindHashed(std::uint32_t id) const;
    void Grow();

    std::vector<DatalogIdEntry> direct_;
    std::vector<std::uint8_t> fastSizeStore_;
    const std::uint8_t* fastSizes_ = nullptr;
    std::vector<std::uint8_t> walkStepStore_;
    const std::uint8_t* walkSteps_ = nullptr;
    const DatalogIdEntry* directData_ = nullptr;
    std::uint32_t directCount_ = 0;
    std::vector<Slot> slots_;
    std::size_t used_ = 0;
};
