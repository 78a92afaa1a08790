/*
 * Stores and finds what is known per identifier. Identifiers below kDirectLimit index an array
 * that grows on demand; the others go to a hash table with linear probing. The setters go through
 * Insert, then mirror their byte into the compact arrays the header's inline lookups read.
 */
#include "datalog/datalog_id_table.h"

const DatalogIdEntry* clsDatalogIdTable::FindHashed(std::uint32_t id) const {
    std::size_t mask = slots_.size() - 1;
    // Ends at a free slot, which exists because Insert keeps the table at most half full; an empty
    // table would never get here through Find.
    for (std::size_t i = Hash(id, mask);; i = (i + 1) & mask) {
        const Slot& slot = slots_[i];
        if (!slot.used) return nullptr;
        if (slot.key == id) return &slot.entry;
    }
}

DatalogIdEntry& clsDatalogIdTable::Insert(std::uint32_t id) {
    if (id < kDirectLimit) {
        if (id >= direct_.size()) {
            direct_.resize(static_cast<std::size_t>(id) + 1);
            fastSizeStore_.resize(direct_.size());
            // Resizing may move the storage, so the cached pointers are taken again.
            fastSizes_ = fastSizeStore_.data();
            walkStepStore_.resize(direct_.size());
            walkSteps_ = walkStepStore_.data();
            directData_ = direct_.data();
            directCount_ = static_cast<std::uint32_t>(direct_.size());
        }
        return direct_[id];
    }
    // Keep the table at most half full so that probes stay short.
    if ((used_ + 1) * 2 > slots_.size()) Grow();
    std::size_t mask = slots_.size() - 1;
    for (std::size_t i = Hash(id, mask);; i = (i + 1) & mask) {
        Slot& slot = slots_[i];
        if (!slot.used) {
            slot.used = true;
            slot.key = id;
            ++used_;
            return slot.entry;
        }
        if (slot.key == id) return slot.entry;
    }
}

void clsDatalogIdTable::Grow() {
    std::vector<Slot> old;
    old.swap(slots_);
    // Sizes stay powers of two, as the mask needs: the ninth new key finds 18 > 16 and doubles 16
    // to 32.
    slots_.resize(old.empty() ? 16 : old.size() * 2);
    std::size_t mask = slots_.size() - 1;
    for (const Slot& slot : old) {
        if (!slot.used) continue;
        // Keys are unique, so looking for a free slot is enough.
        std::size_t i = Hash(slot.key, mask);
        while (slots_[i].used) i = (i + 1) & mask;
        slots_[i] = slot;
    }
}

void clsDatalogIdTable::SetFast(std::uint32_t id, std::uint8_t size, clsDatalogSample* sample) {
    DatalogIdEntry& e = Insert(id);
    e.fastSize = size;
    e.fastSample = sample;
    if (id < directCount_) fastSizeStore_[id] = size;
}

void clsDatalogIdTable::SetWalkStep(std::uint32_t id, std::uint8_t step) {
    DatalogIdEntry& e = Insert(id);
    e.walkStep = step;
    if (id < directCount_) walkStepStore_[id] = step;
}
