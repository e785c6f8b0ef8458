// The two register maps. Both devices lay their nodes out in families: instances at a
// fixed stride from a base address, each leaf at a fixed offset within its instance
// (sometimes with a sub-index of its own). The tables below are written in that form
// and expanded here, so that a table line reads like the device's register layout.
#include "NodeAddressMap.h"

#include <algorithm>
#include <cassert>
#include <string>
#include <vector>

namespace quelmar {
namespace node_address_map_detail {

/// One index of a key: its values run from 0 to count - 1, each step moving the
/// address by stride and the direct address by directStride.
struct IndexRange {
  // The defaults give one value with no step, so a range left at its default yields one key and
  // leaves the record unchanged; kOne and Leaf::sub rely on this.
  uint32_t count = 1;
  uint32_t stride = 0;
  uint32_t directStride = 0;
};

// directStride defaults to 0, so the direct address moves only for ranges that pass a third
// argument; among these tables that is just the Vantrel oscillator row.
IndexRange indices(uint32_t count, uint32_t stride, uint32_t directStride = 0) {
  return IndexRange{count, stride, directStride};
}

/// A family of keys: the key with one capital letter standing for each index (in
/// the order of indexRanges) and the record at all indices 0.
struct Row {
  // Every capital letter is taken as an index letter, so the literal parts of a pattern must be
  // lowercase, digits or punctuation. A stray capital would consume an index range and trip the
  // asserts in expandFrom.
  std::string pattern;
  // One range per capital letter of the pattern, in the same order; expandFrom asserts that the
  // two counts match.
  std::vector<IndexRange> indexRanges;
  NodeAddress first;
};

struct Assignment {
  std::string key;
  NodeAddress record;
};

// Only A to Z mark an index; lowercase letters, digits, '/' and '_' are copied into the key as
// they stand.
bool isIndexLetter(char c) { return c >= 'A' && c <= 'Z'; }

// Recursive expansion. position is where the scan of the pattern resumes, level is the next index
// range to use, key is the text built so far, and record already carries the strides of the outer
// indices. key and record are taken by value, so each branch of the loop extends its own copy.
void expandFrom(const Row& row, std::size_t position, std::size_t level, std::string key, NodeAddress record,
                std::vector<Assignment>& out) {
  const auto end = row.pattern.end();
  // Finds the next index letter at or after position, or end when none is left.
  const auto letter = std::find_if(row.pattern.begin() + static_cast<std::ptrdiff_t>(position), end, isIndexLetter);
  const auto letterPosition = static_cast<std::size_t>(letter - row.pattern.begin());
  // Appends the literal text between position and the letter; when no letter is found, this is the
  // whole rest of the pattern.
  key.append(row.pattern, position, letterPosition - position);
  // All letters are used up, so the key is complete; the assert checks that the pattern had no
  // fewer letters than ranges.
  if (letter == end) {
    assert(level == row.indexRanges.size());
    out.push_back(Assignment{std::move(key), record});
    return;
  }
  assert(level < row.indexRanges.size());
  const IndexRange& range = row.indexRanges[level];
  // Each value i stands in for the letter as its decimal text. With "oscs/N/freq" and indices(8,
  // 0x8, 0x8) from 0x1400, i = 3 gives key oscs/3/freq, address 0x1418 and direct address 0x18. A
  // count of 0 yields no keys for the row.
  for (uint32_t i = 0; i < range.count; ++i) {
    NodeAddress indexed = record;
    // The offsets are cumulative: an inner index adds its stride on top of the outer index's, in
    // uint32_t arithmetic.
    indexed.address += i * range.stride;
    indexed.directAddress += i * range.directStride;
    // letterPosition + 1 skips the letter itself; the text after it is appended at the next level.
    expandFrom(row, letterPosition + 1, level + 1, key + std::to_string(i), indexed, out);
  }
}

/// Every key of the row with its record, the last index running fastest.
void expandRow(const Row& row, std::vector<Assignment>& out) { expandFrom(row, 0, 0, std::string(), row.first, out); }

// The order of assignments decides which record a duplicated key ends with.
void assignAll(const std::vector<Assignment>& assignments, NodeAddressMap& map) {
  // A later assignment of a key replaces the earlier record whole.
  for (const Assignment& assignment : assignments) map[assignment.key] = assignment.record;
}

// Short names for the value types, so each table line stays on one row.
constexpr NodeValueType kInteger = NodeValueType::NODE_INTEGER;
constexpr NodeValueType kLong = NodeValueType::NODE_LONG;
constexpr NodeValueType kFloat = NodeValueType::NODE_FLOAT;
constexpr NodeValueType kDouble = NodeValueType::NODE_DOUBLE;
constexpr NodeValueType kOscFrequency = NodeValueType::NODE_OSC_FREQUENCY;

// ---- Vantrel (lock-in family) ------------------------------------------------------------

/// A leaf of an instance; a capital M in the name stands for its sub-index.
struct Leaf {
  // The text that follows the family prefix in the key; it may hold at most one capital M, since
  // only one sub range is pushed for it.
  const char* name;
  // Added to the family base to give the address at instance 0 and sub-index 0.
  uint32_t offset;
  NodeValueType type;
  // Used only when the name contains an index letter; otherwise it is ignored.
  IndexRange sub = IndexRange{};
};

/// The instances of a node family; a capital N in the prefix stands for the instance
/// index (a family with one instance names it literally).
struct Family {
  // Holds at most one index letter, because only the instances range is pushed for it.
  const char* prefix;
  // Ignored when the prefix has no index letter; such families pass kOne.
  IndexRange instances;
  // The address of instance 0; each leaf's offset is added to it.
  uint32_t base;
  std::vector<Leaf> leaves;
};

bool hasIndexLetter(const std::string& text) { return std::any_of(text.begin(), text.end(), isIndexLetter); }

// Each leaf becomes one row. The prefix comes first in the pattern, so the instance range is
// pushed before the sub range, matching the letter order N then M. For example, "sigouts/N/" with
// indices(2, 0x100) from 0x2000 and the leaf "amplitudes/M" at 0x04 with indices(8, 0x8) gives
// sigouts/1/amplitudes/3 at 0x2004 + 0x100 + 0x18 = 0x211c.
void expandFamily(const Family& family, std::vector<Assignment>& out) {
  for (const Leaf& leaf : family.leaves) {
    Row row;
    row.pattern = std::string(family.prefix) + leaf.name;
    if (hasIndexLetter(family.prefix)) row.indexRanges.push_back(family.instances);
    if (hasIndexLetter(leaf.name)) row.indexRanges.push_back(leaf.sub);
    // Every family record is indirect, with direct address 0; only vantrelDirectNodes produces
    // direct ones.
    row.first = NodeAddress{family.base + leaf.offset, leaf.type, false, 0};
    expandRow(row, out);
  }
}

// Shared index ranges: a single instance, or two instances stepping by the stride in the name.
const IndexRange kOne = indices(1, 0);
const IndexRange kPairBy4 = indices(2, 0x4);
const IndexRange kPairBy8 = indices(2, 0x8);
const IndexRange kPairBy0xc = indices(2, 0xc);
const IndexRange kPairBy0x10 = indices(2, 0x10);

/// The indirect (trap-written) part of the table. Two entries are replaced later:
/// demods/N/oscselect and demods/N/phaseshift become direct nodes, and the device's
/// first auxouts/N/offset register (0x08) gives way to the one at 0x28.
std::vector<Family> vantrelFamilies() {
  // The order of families and leaves here decides no winner, because fillNodeAddressMapVantrel
  // sorts by address before assigning. The two "sigouts/N/" families have distinct bases and
  // strides and no leaf name in common, so their keys do not collide.
  return {
      {"demods/N/", indices(8, 0x80), 0x1500,
       {{"adcselect", 0x00, kInteger}, {"order", 0x04, kInteger}, {"harmonic", 0x14, kInteger},
        {"sinc", 0x1c, kInteger}, {"bypass", 0x20, kInteger}, {"enable", 0x28, kInteger},
        {"rate", 0x0c, kFloat}, {"timeconstant", 0x24, kFloat},
        {"oscselect", 0x10, kInteger}, {"phaseshift", 0x18, kFloat}}},
      {"scopes/0/", kOne, 0x1a00,
       {{"enable", 0x00, kInteger}, {"time", 0x04, kInteger}, {"trigenable", 0x08, kInteger},
        {"trigrising", 0x0c, kInteger}, {"trigfalling", 0x10, kInteger}, {"length", 0x18, kInteger},
        {"trigchannel", 0x24, kInteger}, {"channels/M/inputselect", 0x28, kInteger, kPairBy8},
        {"channels/M/bwlimit", 0x2c, kInteger, kPairBy8}, {"segments/count", 0x38, kInteger},
        {"channel", 0x3c, kInteger}, {"single", 0x40, kInteger}, {"cont", 0x54, kInteger},
        {"trighysteresis/mode", 0x60, kInteger}, {"trigforce", 0x64, kInteger},
        {"segments/counts/enable", 0x6c, kInteger}, {"trigstate", 0x78, kInteger},
        {"triggate/enable", 0x80, kInteger}, {"triggate/inputselect", 0x84, kInteger},
        {"trigholdofftriggerenable", 0x90, kInteger}, {"trigholdofftrigger", 0x94, kInteger},
        {"triglevel", 0x14, kFloat}, {"trigholdoff", 0x1c, kFloat}, {"trighysteresis/absolute", 0x50, kFloat},
        {"trighysteresis/relative", 0x5c, kFloat}, {"trigreference", 0x88, kFloat}, {"trigdelay", 0x8c, kFloat},
        {"channels/M/limitlower", 0xa0, kFloat, kPairBy0xc}, {"channels/M/limitupper", 0xa4, kFloat, kPairBy0xc}}},
      {"sigins/N/", indices(2, 0x80), 0x1d00,
       {{"ac", 0x04, kInteger}, {"imp50", 0x08, kInteger}, {"bw", 0x20, kInteger}, {"on", 0x24, kInteger},
        {"range", 0x28, kInteger}, {"diff", 0x3c, kInteger}, {"autorange", 0x40, kInteger},
        {"scaling", 0x44, kFloat}}},
      {"sigouts/N/", indices(2, 0x40), 0x1e00,
       {{"on", 0x00, kInteger}, {"imp50", 0x14, kInteger}, {"autorange", 0x20, kInteger},
        {"range", 0x04, kFloat}, {"offset", 0x30, kFloat}}},
      {"sigouts/N/", indices(2, 0x100), 0x2000,
       {{"enables/M", 0x00, kInteger, indices(8, 0x8)}, {"amplitudes/M", 0x04, kFloat, indices(8, 0x8)}}},
      {"mods/N/", indices(2, 0x100), 0x2200,
       {{"enable", 0x00, kInteger}, {"output", 0x04, kInteger}, {"mode", 0x08, kInteger},
        {"sidebands/M/mode", 0x0c, kInteger, kPairBy4}, {"freqdevenable", 0x14, kInteger},
        {"sampleenable", 0x20, kInteger}, {"operation", 0x24, kInteger}, {"trigger", 0x2c, kInteger},
        {"carrier/inputselect", 0x30, kInteger}, {"sidebands/M/inputselect", 0x34, kInteger, kPairBy4},
        {"carrier/order", 0x3c, kInteger}, {"sidebands/M/order", 0x40, kInteger, kPairBy4},
        {"carrier/oscselect", 0x54, kInteger}, {"sidebands/M/oscselect", 0x58, kInteger, kPairBy4},
        {"carrier/harmonic", 0x60, kInteger}, {"sidebands/M/harmonic", 0x64, kInteger, kPairBy4},
        {"carrier_enable", 0x78, kInteger}, {"sidebands/M/enable", 0x7c, kInteger, kPairBy4},
        {"freqdev", 0x18, kFloat}, {"index", 0x1c, kFloat}, {"rate", 0x28, kFloat},
        {"carrier/timeconstant", 0x48, kFloat}, {"sidebands/M/timeconstant", 0x4c, kFloat, kPairBy4},
        {"carrier/phaseshift", 0x6c, kFloat}, {"sidebands/M/phaseshift", 0x70, kFloat, kPairBy4},
        {"carrier_gain", 0x84, kFloat}, {"sideband0_gain", 0x88, kFloat}, {"sideband1_gain", 0x8c, kFloat}}},
      {"boxcars/N/", indices(2, 0x80), 0x4200,
       {{"enable", 0x00, kInteger}, {"periods", 0x04, kInteger}, {"insel", 0x18, kInteger},
        {"oscsel", 0x1c, kInteger}, {"baseline/enable", 0x30, kInteger},
        {"windowstart", 0x08, kFloat}, {"limitrate", 0x2c, kFloat}, {"baseline/windowstart", 0x34, kFloat},
        {"windowsize", 0x3c, kFloat}}},
      {"outputpwas/N/", indices(2, 0x80), 0x4300,
       {{"enable", 0x00, kInteger}, {"single", 0x04, kInteger}, {"oscselect", 0x08, kInteger},
        {"insel", 0x0c, kInteger}, {"mode", 0x10, kInteger}, {"harmonic", 0x14, kInteger},
        {"termination", 0x1c, kInteger}, {"status", 0x30, kInteger},
        {"shift", 0x18, kFloat}, {"holdoff", 0x28, kFloat}, {"progress", 0x2c, kFloat},
        {"samplecount", 0x20, kLong}}},
      {"inputpwas/N/", indices(2, 0x80), 0x4400,
       {{"enable", 0x00, kInteger}, {"single", 0x04, kInteger}, {"oscselect", 0x08, kInteger},
        {"insel", 0x0c, kInteger}, {"mode", 0x10, kInteger}, {"harmonic", 0x14, kInteger},
        {"termination", 0x1c, kInteger},
        {"shift", 0x18, kFloat}, {"holdoff", 0x28, kFloat},
        {"samplecount", 0x20, kLong}}},
      {"pids/N/", indices(4, 0x100), 0x4800,
       {{"enable", 0x00, kInteger}, {"demod/adcselect", 0x04, kInteger}, {"demod/order", 0x08, kInteger},
        {"demod/harmonic", 0x2c, kInteger}, {"outputchannel", 0x34, kInteger}, {"output", 0x38, kInteger},
        {"phaseunwrap", 0x48, kInteger}, {"mode", 0x68, kInteger}, {"inputsource", 0x6c, kInteger},
        {"inputchannel", 0x70, kInteger}, {"pll/automode", 0x94, kInteger},
        {"demod/timeconstant", 0x0c, kFloat}, {"setpoint", 0x10, kFloat}, {"dlimittimeconstant", 0x14, kFloat},
        {"limitupper", 0x18, kFloat}, {"limitlower", 0x1c, kFloat}, {"p", 0x20, kFloat}, {"i", 0x24, kFloat},
        {"d", 0x28, kFloat}, {"stream/rate", 0x5c, kFloat}, {"rate", 0x64, kFloat},
        {"center", 0x74, kDouble}}},
      {"awgs/0/", kOne, 0x5000,
       {{"enable", 0x00, kInteger}, {"single", 0x04, kInteger}, {"time", 0x08, kInteger},
        {"userregs/M", 0x60, kInteger, indices(16, 0x4)}}},
      {"awgs/0/triggers/N/", indices(2, 0x40), 0x5200,
       {{"level", 0x00, kFloat}, {"hysteresis/absolute", 0x04, kFloat}, {"hysteresis/relative", 0x08, kFloat},
        {"hysteresis/mode", 0x0c, kInteger}, {"rising", 0x10, kInteger}, {"falling", 0x14, kInteger},
        {"channel", 0x18, kInteger}, {"force", 0x1c, kInteger}, {"state", 0x20, kInteger},
        {"gate/enable", 0x24, kInteger}, {"gate/inputselect", 0x28, kInteger}}},
      {"awgs/0/auxtriggers/N/", indices(2, 0x10), 0x5300,
       {{"channel", 0x00, kInteger}, {"rising", 0x04, kInteger}, {"falling", 0x08, kInteger},
        {"state", 0x0c, kInteger}}},
      {"awgs/0/outputs/N/", indices(2, 0x40), 0x5500, {{"amplitude", 0x00, kFloat}, {"mode", 0x04, kInteger}}},
      {"auxouts/N/", indices(4, 0x40), 0xd700,
       {{"preoffset", 0x00, kDouble}, {"offset", 0x08, kFloat},
        {"scale", 0x10, kFloat}, {"limitlower", 0x20, kFloat}, {"limitupper", 0x24, kFloat},
        {"offset", 0x28, kInteger}, {"outputselect", 0x34, kInteger}, {"demodselect", 0x38, kInteger}}},
      {"triggers/in/N/", indices(4, 0x20), 0xd900,
       {{"imp50", 0x00, kInteger}, {"level", 0x04, kInteger}, {"dcc_fedge", 0x10, kInteger}}},
      {"triggers/out/N/", indices(4, 0x20), 0xda00,
       {{"srcsel", 0x00, kInteger}, {"dir", 0x04, kInteger}, {"static_value", 0x08, kInteger},
        {"hold", 0x10, kInteger}, {"delay", 0x14, kFloat}}},
      {"aucarts/N/", indices(2, 0x40), 0xe800,
       {{"mode", 0x00, kInteger}, {"enable", 0x04, kInteger},
        {"ops/M/demodselect", 0x10, kInteger, kPairBy0x10}, {"ops/M/value", 0x14, kInteger, kPairBy0x10},
        {"ops/M/coeff", 0x18, kInteger, kPairBy0x10},
        {"rate", 0x08, kFloat}, {"ops/M/scale", 0x1c, kFloat, kPairBy0x10}}},
      {"aupolars/N/", indices(2, 0x40), 0xea00,
       {{"mode", 0x00, kInteger}, {"enable", 0x04, kInteger}, {"reserved1", 0x0c, kInteger},
        {"ops/M/demodselect", 0x10, kInteger, kPairBy0x10}, {"ops/M/value", 0x14, kInteger, kPairBy0x10},
        {"ops/M/coeff", 0x18, kInteger, kPairBy0x10}, {"flags", 0x34, kInteger},
        {"rate", 0x08, kFloat}, {"ops/M/scale", 0x1c, kFloat, kPairBy0x10}}},
      {"scopes/0/stream/", kOne, 0xec00, {{"enables/M", 0x00, kInteger, kPairBy4}, {"rate", 0x08, kInteger}}},
  };
}

/// The direct nodes, assigned after everything else.
std::vector<Assignment> vantrelDirectNodes() {
  // The records in this list are assigned last, so they replace any family record with the same
  // key.
  std::vector<Assignment> out;
  // Direct records whose address and direct address both step by 8. For example, oscs/5/freq is at
  // address 0x1428 with direct address 0x28.
  expandRow(Row{"oscs/N/freq", {indices(8, 0x8, 0x8)}, NodeAddress{0x1400, kOscFrequency, true, 0}}, out);
  // Repeats the demods family layout (eight instances, stride 0x80, base 0x1500). Changing that
  // family's base or stride without changing this loop would leave these records at the old
  // addresses.
  for (uint32_t n = 0; n < 8; ++n) {
    const std::string demod = "demods/" + std::to_string(n) + "/";
    const uint32_t base = 0x1500 + 0x80 * n;
    // The indirect address stays base + offset, as in the family. The direct address steps by 0x4
    // per demod for oscselect and by 0x40 for phaseshift. The whole record replaces the family's,
    // so phaseshift ends up with type kInteger rather than kFloat.
    out.push_back({demod + "oscselect", NodeAddress{base + 0x10, kInteger, true, 0x30000040 + 0x4 * n}});
    out.push_back({demod + "phaseshift", NodeAddress{base + 0x18, kInteger, true, 0x3000008c + 0x40 * n}});
  }
  return out;
}

// ---- Dobrek (AWG family) -----------------------------------------------------------------

/// Every key is assigned once; N, O and M are the indices in the order they appear.
std::vector<Row> dobrekRows() {
  // Builds the indirect record (direct flag false, direct address 0) that every Dobrek row uses.
  const auto indirect = [](uint32_t address, NodeValueType type) { return NodeAddress{address, type, false, 0}; };
  // Index ranges shared by several rows; a row's first record already holds the full address, so
  // there is no separate base.
  const IndexRange sines = indices(8, 0x40);
  const IndexRange sigouts = indices(8, 0x80);
  const IndexRange awgs = indices(4, 0x200);
  // The N, O and M ranges of the output-modulation rows, in that order. For example,
  // awgs/1/outputs/0/modulation/3/oscselect is at 0x43000 + 0x100 + 3 × 0x20 = 0x43160.
  const std::vector<IndexRange> outputModulation = {indices(4, 0x100), indices(2, 0x80), indices(4, 0x20)};
  // No key occurs twice, so these rows are assigned in list order with no sort. The
  // modulation/M/mode row steps awgs by 0x80, not by the 0x200 of the awgs range.
  return {
      {"oscs/N/freq", {indices(16, 0x8)}, indirect(0x1400, kDouble)},
      {"sines/N/enables/0", {sines}, indirect(0x1500, kInteger)},
      {"sines/N/enables/1", {sines}, indirect(0x1504, kInteger)},
      {"sines/N/amplitudes/0", {sines}, indirect(0x1508, kFloat)},
      {"sines/N/amplitudes/1", {sines}, indirect(0x150C, kFloat)},
      {"sines/N/oscselect", {sines}, indirect(0x1510, kInteger)},
      {"sines/N/phaseshift", {sines}, indirect(0x1514, kInteger)},
      {"sines/N/harmonic", {sines}, indirect(0x1518, kInteger)},
      {"sigouts/N/on", {sigouts}, indirect(0x1B00, kInteger)},
      {"sigouts/N/range", {sigouts}, indirect(0x1B04, kFloat)},
      {"sigouts/N/direct", {sigouts}, indirect(0x1B1C, kInteger)},
      {"sigouts/N/offset", {sigouts}, indirect(0x1B30, kFloat)},
      {"sigouts/N/filter", {sigouts}, indirect(0x1B38, kInteger)},
      {"sigouts/N/delay", {sigouts}, indirect(0x1B4C, kFloat)},
      {"awgs/N/enable", {awgs}, indirect(0x5000, kInteger)},
      {"awgs/N/single", {awgs}, indirect(0x5004, kInteger)},
      {"awgs/N/time", {awgs}, indirect(0x5008, kInteger)},
      {"awgs/N/userregs/M", {awgs, indices(16, 0x4)}, indirect(0x5060, kInteger)},
      {"awgs/N/modulation/M/mode", {indices(4, 0x80), indices(2, 0x40)}, indirect(0x9008, kInteger)},
      {"awgs/N/outputs/O/modulation/M/oscselect", outputModulation, indirect(0x43000, kInteger)},
      {"awgs/N/outputs/O/modulation/M/phaseshift", outputModulation, indirect(0x43004, kFloat)},
      {"awgs/N/outputs/O/modulation/M/harmonic", outputModulation, indirect(0x43008, kInteger)},
  };
}

}  // namespace node_address_map_detail

// Builds the map in three steps: expand every family, sort by address, and assign. The direct
// nodes are assigned afterwards so that they replace their indirect records.
NodeAddressMap fillNodeAddressMapVantrel() {
  using namespace node_address_map_detail;
  std::vector<Assignment> indirect;
  // Collects the records of every family before any is assigned, so that the sort below can order
  // duplicates by address.
  for (const Family& family : vantrelFamilies()) expandFamily(family, indirect);
  // Assigned in address order: the retired auxouts/N/offset register (0x08) comes
  // before its successor (0x28), whose record therefore holds.
  std::stable_sort(indirect.begin(), indirect.end(),
                   [](const Assignment& a, const Assignment& b) { return a.record.address < b.record.address; });
  // The map starts empty, so every key in it comes from the two assignment lists below.
  NodeAddressMap map;
  assignAll(indirect, map);
  // This must come after the indirect assignment: the demods/N/oscselect and demods/N/phaseshift
  // records only win by being assigned last.
  assignAll(vantrelDirectNodes(), map);
  return map;
}

// Expands every Dobrek row in list order and assigns the result; because each key is assigned
// once, no sort or later override is needed.
NodeAddressMap fillNodeAddressMapDobrek() {
  using namespace node_address_map_detail;
  std::vector<Assignment> assignments;
  for (const Row& row : dobrekRows()) expandRow(row, assignments);
  NodeAddressMap map;
  assignAll(assignments, map);
  return map;
}

}  // namespace quelmar
