// The sweep's device list: building it from the device parameter, reading each
// device's clock and limits, and keeping channel records in step with subscriptions.
#include "SweeperModuleImpl.h"

#include "DemodulatorFilter.h"
#include "ModuleHelpers.h"
#include "PathLevels.h"
#include "PathSignalPair.h"
#include "QMClientException.h"
#include "QMLog.h"
#include "SweeperNodePaths.h"
#include "TextHelpers.h"

#include <boost/algorithm/string/predicate.hpp>

#include <algorithm>
#include <cmath>
#include <regex>

namespace quelmar {
namespace impl {

namespace {

// Oscillator frequencies are 48-bit fractions of twice the device's clock.
constexpr double kTwoPow48 = 281474976710656.0;
// More channels than any device has: a larger index from a path is refused rather
// than grown into a huge record vector.
constexpr uint64_t kMaxChannelIndex = 4096;
// Shorter than any demodulator accepts: the device clamps it to its shortest, which
// is then read back.
constexpr double kShorterThanAnyTimeConstant = 1e-12;

enum class ChannelKind { None, Boxcar, Impedance, Demod };

// The kind of sample node a path names and its channel digits; the default value means no kind,
// with an empty index.
struct ChannelMatch {
  ChannelKind kind = ChannelKind::None;
  std::string index;
};

// Each pattern must match the whole path, in any case, and captures the channel digits as group 2.
// For example, "/DEV12/demods/3/sample" gives {Demod, "3"}, while "/dev12/demods/3/x" gives None.
ChannelMatch matchChannel(const std::string& path) {
  static const std::regex boxcar("(/dev[0-9]+/boxcars/([0-9]+)/)sample$", std::regex::icase);
  static const std::regex impedance("(/dev[0-9]+/imps/([0-9]+)/)sample$", std::regex::icase);
  static const std::regex demod("(/dev[0-9]+/demods/([0-9]+)/)sample$", std::regex::icase);
  std::smatch match;
  if (std::regex_match(path, match, boxcar)) return {ChannelKind::Boxcar, match[2].str()};
  if (std::regex_match(path, match, impedance)) return {ChannelKind::Impedance, match[2].str()};
  if (std::regex_match(path, match, demod)) return {ChannelKind::Demod, match[2].str()};
  return {};
}

// The channel number of a matched path, or false when it is beyond any device's channels.
bool channelNumber(const ChannelMatch& match, uint64_t& number) {
  // Only digits reach here, so std::stoull cannot fail on the format, and a digit string that is
  // too long is refused before it is parsed.
  if (match.index.size() > kMaxChannelDigits) return false;
  number = std::stoull(match.index);
  return number < kMaxChannelIndex;
}

template <class Info>
Info& recordAt(std::vector<Info>& records, uint64_t n) {
  // Grows the vector with default records up to and including n. For example, n = 3 on an empty
  // vector makes four records, and the caller marks only the last.
  if (records.size() <= n) records.resize(n + 1);
  return records[n];
}

std::vector<std::string> splitDeviceList(const std::string& list) {
  std::vector<std::string> tokens;
  splitTextAtAnyOf(tokens, list, ",", true);
  return tokens;
}

}  // namespace

std::size_t SweeperModuleImpl::findDevice(const std::string& id) const {
  for (std::size_t i = 0; i < m_devices.size(); ++i) {
    // Case-insensitive, so "DEV1" and "dev1" name one device, and the first match wins.
    if (boost::algorithm::iequals(m_devices[i].id, id)) return i;
  }
  // The not-found result equals the current size, so it must be compared before the list grows.
  return m_devices.size();
}

std::vector<std::string> SweeperModuleImpl::checkDeviceList() const {
  std::vector<std::string> tokens = splitDeviceList(device);
  for (std::string& token : tokens) {
    token = trimWhitespace(token);
    // The first ill-formed token throws before anything is stored, so the whole list can be
    // validated before m_devices changes.
    if (!isDeviceId(token)) {
      QM_THROW(QMAPIException("One or more device serials in device list '" + device + "' is ill formed"));
    }
  }
  return tokens;
}

void SweeperModuleImpl::onChangeDeviceList() {
  QM_LOG(logging::debug) << "Device list change: " << device;
  const std::vector<std::string> tokens = checkDeviceList();
  for (const std::string& token : tokens) {
    // Only new ids are appended: listed devices keep their records, and ids no longer in the
    // parameter are not removed here.
    if (findDevice(token) == m_devices.size()) m_devices.emplace_back(token);
  }
  // The limits of several devices combine to what all of them can do.
  negativeFrequencies = true;
  // Stays false until one device answers all its property reads, so that device sets the limits
  // outright and later ones only narrow them. For example, maxfreq 600e6 and 5e6 combine to 5e6.
  bool combine = false;
  for (SweepDevice& entry : m_devices) {
    // Every device, old or new, is reread, and a bad time base throws after the new ids have
    // already been appended.
    readDeviceClock(entry);
    combine = combineDeviceLimits(entry, combine);
    QM_LOG(logging::debug) << "Frequency resolution (" << entry.id << "): " << entry.frequencyResolution << "Hz";
  }
  // Clamps stop to what the devices reach, in both the field and its parameter, so the two agree.
  // For example, stop 1e7 with maxFrequency 5e6 becomes 5e6.
  if (maxFrequency < SweeperParams::stop) {
    SweeperParams::stop = maxFrequency;
    stopParam->set(maxFrequency);
  }
  QM_LOG(logging::debug) << "Max frequency: " << maxFrequency << "Hz, min timeconstant: " << minTimeConstant << "s";
}

void SweeperModuleImpl::readDeviceClock(SweepDevice& entry) {
  entry.timeBase = connection().getTimeBase("/" + entry.id + "/");
  // Zero, negative, NaN and infinite time bases are all refused before they are divided by.
  if (!(entry.timeBase > 0) || !std::isfinite(entry.timeBase)) {
    QM_THROW(QMAPIException("Device " + entry.id + " reports an invalid time base."));
  }
  // Twice the clock, 2 / timeBase, split into 2^48 steps. For example, a time base of 1/60e6 s
  // gives 120e6 / 2^48, about 4.3e-7 Hz.
  entry.frequencyResolution = 2.0 / entry.timeBase / kTwoPow48;
  entry.family = readDeviceType(connection(), entry.id);
  if (entry.family == TORVA) {
    // Its oscillators run on the sample clock, not on the timestamp clock.
    entry.frequencyResolution = 2.0 * connection().getDouble("/" + entry.id + "/raw/system/sampleclk") / kTwoPow48;
  }
  entry.isPx2 = entry.family == PX2;
}

bool SweeperModuleImpl::combineDeviceLimits(const SweepDevice& entry, bool combine) {
  const std::string properties = "/" + entry.id + "/system/properties/";
  try {
    const double minFreq = connection().getDouble(properties + "minfreq");
    minFrequency = combine ? std::max(minFrequency, minFreq) : minFreq;
    const double maxFreq = connection().getDouble(properties + "maxfreq");
    maxFrequency = combine ? std::min(maxFrequency, maxFreq) : maxFreq;
    const bool negative = connection().getInt(properties + "negativeFreq") != 0;
    negativeFrequencies = combine ? negativeFrequencies && negative : negative;
    const double minTc = connection().getDouble(properties + "mintimeconstant");
    minTimeConstant = combine ? std::max(minTimeConstant, minTc) : minTc;
    return true;
  } catch (const QMException& e) {
    QM_LOG(logging::warning) << e.message()
                             << " This warning is most likely triggered due an outdated Solvane Data Server version.";
  }
  return combine;
}

SubscribeSignalResult SweeperModuleImpl::subscribeSignal(const PathSignalPair& signal, uint8_t mode) {
  if (mode == SUBSCRIBE_MODULE) return {};
  const std::string& path = signal.path;
  const std::string deviceId = getDeviceFromPath(path);
  std::size_t index = findDevice(deviceId);
  if (index == m_devices.size()) {
    // A path without a device has no channel records to keep.
    if (deviceId.empty()) return {};
    // An unlisted device is appended to the device parameter, which rereads the clock and limits
    // of every listed device.
    index = addDeviceOf(path, deviceId);
    if (index == m_devices.size()) return {};
  }
  SweepDevice& entry = m_devices[index];
  const ChannelMatch match = matchChannel(path);
  // Only sample nodes of boxcars, impedance channels and demodulators get records; any other path
  // is subscribed without one.
  if (match.kind == ChannelKind::None) return {};
  uint64_t n = 0;
  if (!channelNumber(match, n)) {
    QM_LOG(logging::warning) << "Channel index of '" << path << "' beyond " << kMaxChannelIndex << " ignored.";
    return {};
  }
  switch (match.kind) {
    // Records are grown on demand up to the channel number, and only the subscribed flag is set
    // here.
    case ChannelKind::Boxcar: recordAt(entry.boxcars, n).subscribed = true; break;
    case ChannelKind::Impedance: recordAt(entry.imps, n).subscribed = true; break;
    case ChannelKind::Demod:
      recordAt(entry.demods, n).subscribed = true;
      // A filter order changed elsewhere must reach the sweep (see updateStatsList).
      doSubscribe("/" + entry.id + "/" + demodNode(n, "order"), SUBSCRIBE_MODULE);
      break;
    case ChannelKind::None: break;
  }
  return {};
}

std::size_t SweeperModuleImpl::addDeviceOf(const std::string& path, const std::string& deviceId) {
  QM_LOG(logging::warning) << "Tried to subscribe a node '" << path << "' of device '" << deviceId
                           << "' which is not found in the active device list. Will add it";
  std::vector<std::string> tokens = splitDeviceList(device);
  tokens.push_back(deviceId);
  std::string joined;
  // A comma goes only between tokens, so "dev1,dev2" plus dev3 gives "dev1,dev2,dev3".
  for (const std::string& token : tokens) joined += (joined.empty() ? "" : ",") + token;
  device = joined;
  deviceParam->set(joined);
  // Validates and rereads the whole list, so an ill-formed id throws from here.
  onChangeDeviceList();
  return findDevice(deviceId);
}

void SweeperModuleImpl::unsubscribeSignal(const PathSignalPair& signal, std::shared_ptr<ModuleSigInfo>&,
                                          uint8_t mode) {
  // The wildcard clears every subscription flag, the controlled-demod flag and the grid path on
  // all devices, whatever the mode; the records and devices are kept.
  if (signal.fullName() == "*") {
    for (SweepDevice& entry : m_devices) {
      entry.hasControlledDemod = false;
      for (DemodInfo& demod : entry.demods) demod.subscribed = false;
      for (ImpedanceInfo& imp : entry.imps) imp.subscribed = false;
      for (BoxcarInfo& boxcar : entry.boxcars) boxcar.subscribed = false;
      entry.gridPath.clear();
    }
    return;
  }
  if (mode != SUBSCRIBE_USER) return;
  const std::string& path = signal.path;
  const std::string deviceId = getDeviceFromPath(path);
  const std::size_t index = findDevice(deviceId);
  if (index == m_devices.size()) {
    if (deviceId.empty()) {
      QM_LOG(logging::error) << "Tried to unsubscribe a node '" << path
                             << "', but was not able to extract the device serial.";
    } else {
      QM_LOG(logging::error) << "Tried to unsubscribe a node '" << path << "' of device '" << deviceId
                             << "' which is not found in the active device list.";
    }
    return;
  }
  const std::string id = m_devices[index].id;
  const ChannelMatch match = matchChannel(path);
  uint64_t n = 0;
  if (match.kind != ChannelKind::None && channelNumber(match, n)) {
    SweepDevice& entry = m_devices[index];
    // Bounds-checked because records exist only for channels subscribed earlier, so an index never
    // seen changes nothing.
    if (match.kind == ChannelKind::Boxcar && n < entry.boxcars.size()) entry.boxcars[n].subscribed = false;
    if (match.kind == ChannelKind::Impedance && n < entry.imps.size()) entry.imps[n].subscribed = false;
    if (match.kind == ChannelKind::Demod) {
      if (n < entry.demods.size()) entry.demods[n].subscribed = false;
      doUnsubscribe("/" + id + "/" + demodNode(n, "order"), SUBSCRIBE_MODULE);
    }
  }
  // Reached for every user removal on a listed device, whether or not the path was a channel.
  doUnsubscribe("/" + id + "/" + gridNode, SUBSCRIBE_MODULE);
}

double SweeperModuleImpl::probeMinTimeConstant(uint64_t demod) {
  double result = 0;
  for (SweepDevice& entry : m_devices) {
    const std::string path = "/" + entry.id + "/" + demodNode(demod, "timeconstant");
    // With a filter order, the value to restore comes from the bandwidth setting; with order 0 it
    // is the device's current time constant, read before the probe.
    const double restore = order != 0 ? DemodulatorFilter(order).nebwToTimeConstant(bandwidth)
                                      : connection().getDouble(path);
    // PX2 devices take a plain set made synchronous by an echo, and others a synchronous set, so
    // that the read that follows sees the value the device settled on.
    const auto write = [&](double value) {
      if (entry.isPx2) {
        connection().setDouble(path, value);
        connection().echoDevice(entry.id);
      } else {
        connection().syncSetDouble(path, value);
      }
    };
    write(kShorterThanAnyTimeConstant);
    const double shortest = connection().getDouble(path);
    write(restore);
    // The largest of the shortest values is one that every device accepts. For example, devices
    // clamping to 1e-6 and 3e-6 s give 3e-6, and with no devices the result stays 0.
    result = std::max(result, shortest);
  }
  return result;
}

}  // namespace impl
}  // namespace quelmar
