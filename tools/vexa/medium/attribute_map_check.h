#pragma once
// The attribute map (the decoder configuration, a2_attribute_map.xml in the folder that
// ConfigurationPath names), checked by vexa before a datalog is decoded with it: a map
// the decoding cannot use is the map's fault, and the user is told so with the file and
// the reason, not as a failure of every datalog.

#include <map>
#include <string>

namespace vexa {

// The attribute map file in its folder.
std::string AttributeMapFile(const std::string& folder);

// Raises a Failure naming the map file and why it cannot be used: it is missing (or
// its folder is), it is no file, it cannot be read (the system's reason), it is not
// well-formed XML (the line and column of the error and the XML reader's reason), the
// decoding refuses it (its reason), or it holds no entry the decoding can use (an
// element under the root with client_name, log_name, unit_b, unit_m and log_type).
void CheckAttributeMap(const std::string& folder);

// The unit of an accumulator: its symbol (empty: none) and the step a reading advances
// by (the size of unit_m).
struct AccumulatorUnit {
    std::string symbol;
    double step = 0.0;
};

// The units of the accumulators the attribute map in the folder names, by their names
// (the first entry of a name in the map's order). Empty when the map cannot be read
// (CheckAttributeMap tells why).
std::map<std::u16string, AccumulatorUnit> AccumulatorUnits(const std::string& folder);

}  // namespace vexa
