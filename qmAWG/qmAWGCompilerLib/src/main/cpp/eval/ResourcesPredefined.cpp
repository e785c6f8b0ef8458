// The constants every sequencer program can use without declaring them: sample-rate codes
// of the target device, trigger indices and bits, channel and output bits, math constants
// and the two truth values.
#include "Resources.h"

#include "Constants.h"

namespace quelmar {
namespace resourcesPredefinedDetail {

struct NamedNumber {
  const char* name;
  double number;
};

// The rate codes are the divider exponents of the device's sample clock.
const NamedNumber kVrzRates[] = {
    {"AWG_RATE_1800MHZ", 0},       {"AWG_RATE_900MHZ", 1},   {"AWG_RATE_450MHZ", 2},   {"AWG_RATE_225MHZ", 3},
    {"AWG_RATE_112MHZ", 4},        {"AWG_RATE_56MHZ", 5},    {"AWG_RATE_28MHZ", 6},    {"AWG_RATE_14MHZ", 7},
    {"AWG_RATE_7MHZ", 8},          {"AWG_RATE_3P5MHZ", 9},   {"AWG_RATE_1P8MHZ", 10},  {"AWG_RATE_880KHZ", 11},
    {"AWG_RATE_440KHZ", 12},       {"AWG_RATE_220KHZ", 13},  {"AWG_MONITOR_TRIGGER", 32},
    {"AWG_INTEGRATION_TRIGGER", 16}, {"AWG_INTEGRATION_ARM", 0x3FF0000},
};

const NamedNumber kTorvaRates[] = {
    {"AWG_RATE_2400MHZ", 0},  {"AWG_RATE_1200MHZ", 1},  {"AWG_RATE_600MHZ", 2},    {"AWG_RATE_300MHZ", 3},
    {"AWG_RATE_150MHZ", 4},   {"AWG_RATE_75MHZ", 5},    {"AWG_RATE_37P5MHZ", 6},   {"AWG_RATE_18P75MHZ", 7},
    {"AWG_RATE_9P4MHZ", 8},   {"AWG_RATE_4P5MHZ", 9},   {"AWG_RATE_2P34MHZ", 10},  {"AWG_RATE_1P2MHZ", 11},
    {"AWG_RATE_586KHZ", 12},  {"AWG_RATE_293KHZ", 13},
};

// One row per trigger source: "<name>_INDEX" holds the index and, where the source can
// be waited for as a bit, "<name>" holds the bit.
struct Trigger {
  const char* name;
  int index;
  bool hasBit;
};

const Trigger kTriggers[] = {
    {"AWG_ANA_TRIGGER1", 0, true},          {"AWG_ANA_TRIGGER2", 1, true},
    {"AWG_DIG_TRIGGER1", 2, true},          {"AWG_DIG_TRIGGER2", 3, true},
    {"AWG_DEMOD_TRIGGER1", 4, true},        {"AWG_DEMOD_TRIGGER2", 5, true},
    {"AWG_DEMOD_TRIGGER3", 6, true},        {"AWG_DEMOD_TRIGGER4", 7, true},
    {"AWG_DEMOD_TRIGGER5", 8, true},        {"AWG_DEMOD_TRIGGER6", 9, true},
    {"AWG_DEMOD_TRIGGER7", 10, true},       {"AWG_DEMOD_TRIGGER8", 11, true},
    {"AWG_DEMODRATEMAX_TRIGGER1", 12, true}, {"AWG_DEMODRATE_TRIGGER1", 13, true},
    {"AWG_DEMODRATE_TRIGGER2", 14, true},   {"AWG_DEMODRATE_TRIGGER3", 15, true},
    {"AWG_DEMODRATE_TRIGGER4", 16, true},   {"AWG_DEMODRATE_TRIGGER5", 17, true},
    {"AWG_DEMODRATE_TRIGGER6", 18, true},   {"AWG_DEMODRATE_TRIGGER7", 19, true},
    {"AWG_DEMODRATE_TRIGGER8", 20, true},   {"AWG_MDS_RE_TRIGGER", 21, true},
    {"AWG_MDS_FE_TRIGGER", 22, true},       {"AWG_MDS_LVL1_TRIGGER", 23, true},
    {"AWG_MDS_LVL0_TRIGGER", 24, true},     {"AWG_CNT_TRIGGER0", 26, false},
    {"AWG_CNT_TRIGGER1", 27, false},        {"AWG_MAP_TRIGGER", 28, true},
    {"AWG_WAIT_TRIGGER", 29, true},         {"AWG_TS_TRIGGER", 30, true},
    {"AWG_TIME_TRIGGER", 31, true},
};

const NamedNumber kTriggerInputs[] = {
    {"AWG_TRIGGER1", 1},  {"AWG_TRIGGER2", 2},  {"AWG_TRIGGER3", 4},   {"AWG_TRIGGER4", 8},
    {"AWG_TRIGGER5", 16}, {"AWG_TRIGGER6", 32}, {"AWG_TRIGGER7", 64},  {"AWG_TRIGGER8", 128},
};

const NamedNumber kChannelBits[] = {
    {"AWG_CHAN1", 1},
    {"AWG_CHAN2", 2},
    {"AWG_MARKER1", 1},
    {"AWG_MARKER2", 2},
    {"AWG_SUPPRESS_CHAN1_SIGOUT1", 1},
    {"AWG_SUPPRESS_CHAN1_SIGOUT2", 2},
    {"AWG_SUPPRESS_CHAN2_SIGOUT1", 4},
    {"AWG_SUPPRESS_CHAN2_SIGOUT2", 8},
    {"AWG_ENABLE_CHAN1_SIGOUT1", 1},
    {"AWG_ENABLE_CHAN1_SIGOUT2", 2},
    {"AWG_ENABLE_CHAN2_SIGOUT1", 4},
    {"AWG_ENABLE_CHAN2_SIGOUT2", 8},
    {"AWG_OSC_PHASE_START", 1},
    {"AWG_OSC_PHASE_MIDDLE", 0},
    {"AWG_USERREG_SWEEP_COUNT0", 35},
    {"AWG_USERREG_SWEEP_COUNT1", 36},
};

// Written with more digits than a double holds, so each rounds to the nearest double.
const NamedNumber kMath[] = {
    {"M_E", 2.71828182845904523536028747135266250},
    {"M_LOG2E", 1.44269504088896340735992468100189214},
    {"M_LOG10E", 0.434294481903251827651128918916605082},
    {"M_LN2", 0.693147180559945309417232121458176568},
    {"M_LN10", 2.30258509299404568401799145468436421},
    {"M_PI", 3.14159265358979323846264338327950288},
    {"M_PI_2", 1.57079632679489661923132169163975144},
    {"M_PI_4", 0.785398163397448309615660845819875721},
    {"M_1_PI", 0.318309886183790671537767526745028724},
    {"M_2_PI", 0.636619772367581343075535053490057448},
    {"M_2_SQRTPI", 1.12837916709551257389615890312154517},
    {"M_SQRT2", 1.41421356237309504880168872420969808},
    {"M_SQRT1_2", 0.707106781186547524400844362104849039},
};

// The bit of a trigger index as the device's signed 32-bit trigger word reads it: bit 31
// is negative.
double triggerBit(int index) { return static_cast<double>(static_cast<int32_t>(uint32_t{1} << index)); }

}  // namespace resourcesPredefinedDetail

void Resources::declarePredefinedConstants(DeviceType deviceType) {
  namespace d = resourcesPredefinedDetail;
  auto declareAll = [this](const auto& table) {
    for (const d::NamedNumber& entry : table) declarePredefinedConst(entry.name, VALUE_TYPE_NONE, entry.number);
  };
  if (deviceType == DeviceType::VRZ) declareAll(d::kVrzRates);
  if (deviceType == DeviceType::TORVA) declareAll(d::kTorvaRates);
  for (const d::Trigger& trigger : d::kTriggers)
    declarePredefinedConst(std::string(trigger.name) + "_INDEX", VALUE_TYPE_NONE, trigger.index);
  declareAll(d::kTriggerInputs);
  for (const d::Trigger& trigger : d::kTriggers)
    if (trigger.hasBit) declarePredefinedConst(trigger.name, VALUE_TYPE_NONE, d::triggerBit(trigger.index));
  declareAll(d::kChannelBits);
  declareAll(d::kMath);
  declarePredefinedConst("true", VALUE_TYPE_BOOL, 1);
  declarePredefinedConst("false", VALUE_TYPE_BOOL, 0);
}

}  // namespace quelmar
