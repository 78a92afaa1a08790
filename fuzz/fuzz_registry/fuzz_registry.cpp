// Fuzz target: the registry store's text form. A store that parses is serialized and
// parsed again: the second tree must equal the first, and its text the first text.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "platform/detail_registry.h"

namespace {

using kry_platform::RegKey;
using kry_platform::RegTree;
using kry_platform::RegValue;

// Values are compared by position, so the same values in another order count as a difference. The
// size checks come first because the loops below take their bounds from a alone. Recursion goes
// one call deeper per subkey level.
bool SameKey(const RegKey& a, const RegKey& b) {
    if (a.name != b.name || a.values.size() != b.values.size() || a.subkeys.size() != b.subkeys.size()) return false;
    for (std::size_t i = 0; i < a.values.size(); ++i) {
        const RegValue& p = a.values[i];
        const RegValue& q = b.values[i];
        if (p.name != q.name || p.type != q.type || p.data != q.data) return false;
    }
    // y needs no end test: the subkey counts are equal, so both iterators finish together.
    for (auto x = a.subkeys.begin(), y = b.subkeys.begin(); x != a.subkeys.end(); ++x, ++y)
        if (x->first != y->first || !SameKey(*x->second, *y->second)) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    RegTree tree;
    std::string error;
    // Input that does not parse is an ordinary outcome, not a finding.
    if (!kry_platform::parseStore(std::string_view(reinterpret_cast<const char*>(data), size), &tree, &error)) return 0;
    const std::string text = kry_platform::serializeStore(tree);
    RegTree again;
    // This text came from a parsed tree, so a rejection means serializer and parser disagree;
    // Fault aborts, which libFuzzer records as a crash.
    if (!kry_platform::parseStore(text, &again, &error)) kryfuzz::Fault(("a serialized store does not parse: " + error).c_str());
    for (int r = 0; r < kry_platform::kRootCount; ++r)
        if (!SameKey(tree.roots[r], again.roots[r])) kryfuzz::Fault("a serialized store parses as another tree");
    // Comparing text also catches differences that SameKey does not look at.
    if (kry_platform::serializeStore(again) != text) kryfuzz::Fault("serializing is not stable");
    return 0;
}
