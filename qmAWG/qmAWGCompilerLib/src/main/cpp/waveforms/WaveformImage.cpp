#include "WaveformImage.h"

#include <algorithm>
#include <limits>
#include <sstream>
#include <string>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include "CompileCancelCallback.h"
#include "Constants.h"
#include "Wavetable.h"

namespace quelmar {
namespace waveform_image_detail {

using boost::property_tree::ptree;

constexpr uint64_t kAddressLimit = std::numeric_limits<uint32_t>::max();

uint64_t roundUpTo64(uint64_t bytes) { return (bytes + 63) & ~uint64_t{63}; }

// Addresses are 32-bit in the image: a layout that passes the limit must fail the
// compilation, not wrap onto the waveforms in front.
uint32_t checkedAddress(uint64_t address, const Waveform& waveform) {
  if (address > kAddressLimit) {
    throw WavetableException("waveform '" + waveform.name + "' would lie at image address " + std::to_string(address) +
                             ", beyond the limit " + std::to_string(kAddressLimit));
  }
  return static_cast<uint32_t>(address);
}

// The descriptor names one marker-bit count for all channels: enough bits for every
// marker any channel uses.
std::string markerBits(const Signal& signal) {
  uint8_t usage = 0;
  const std::size_t channels = std::min<std::size_t>(signal.channels, signal.markerUsage.size());
  for (std::size_t k = 0; k < channels; ++k) usage |= signal.markerUsage[k] & 3;
  const char* bits = usage == 0 ? "0" : usage == 1 ? "1" : "2";
  std::string text;
  for (uint16_t k = 0; k < signal.channels; ++k) {
    if (k > 0) text += ';';
    text += bits;
  }
  return text;
}

// Appended in order, not through ptree::put, which would read a "." in a key as a path.
void appendValue(ptree& object, const char* key, const std::string& value) {
  object.push_back(ptree::value_type(key, ptree(value)));
}

// One entry of the descriptor; every value is a string.
ptree describe(const Waveform& waveform) {
  ptree object;
  appendValue(object, "name", waveform.name);
  appendValue(object, "filename", waveform.file ? waveform.file->path : std::string());
  appendValue(object, "function", waveform.function);
  appendValue(object, "channels", std::to_string(waveform.signal.channels));
  appendValue(object, "marker_bits", markerBits(waveform.signal));
  appendValue(object, "length", std::to_string(waveform.length()));
  appendValue(object, "timestamp", "0000000000000000");
  return object;
}

bool cancelRequested(const std::weak_ptr<CompileCancelCallback>& callback) {
  const auto alive = callback.lock();
  return alive && alive->cancel();
}

}  // namespace waveform_image_detail

uint64_t imageHeaderReserve(uint64_t usedWaveforms) { return (32 * usedWaveforms + 147) & ~uint64_t{63}; }

uint64_t waveformImageRoom(const Waveform& waveform, const DeviceConstants& device) {
  if (waveform.kind == WaveformKind::eGENERATED) {
    return waveform_image_detail::roundUpTo64(2 * waveform.signal.sampleCount());
  }
  const uint64_t channels = waveform.signal.channels;
  const uint64_t length = waveform.length();
  // The device constants never hold these below 1; the guard keeps a bad record from
  // dividing by zero.
  const uint64_t granularity = std::max<int64_t>(device.waveformGranularity, 1);
  const uint64_t sampleBits = std::max<int64_t>(device.sampleBits, 0);
  const uint64_t blocks = (length + granularity - 1) / granularity;
  const uint64_t bits = sampleBits * channels * granularity * blocks;
  return waveform_image_detail::roundUpTo64((bits + 7) / 8);
}

void Wavetable::assignAddresses() {
  using waveform_image_detail::checkedAddress;
  uint64_t usedCount = 0;
  uint64_t room = 0;
  for (const auto& waveform : m_waveforms) {
    // Stopped early, the table is left as it is: the remaining waveforms keep their
    // addresses and the next assignment starts where this one did.
    if (waveform_image_detail::cancelRequested(m_cancelCallback)) return;
    if (!waveform->used) continue;
    // Loading may shorten the waveform, so it comes before its room is taken.
    if (waveform->kind == WaveformKind::eCSVFILE) loadWaveformFile(waveform);
    waveform->address = checkedAddress(m_nextAddress + room, *waveform);
    room += waveformImageRoom(*waveform, *m_deviceConstants);
    ++usedCount;
  }
  const uint64_t reserve = imageHeaderReserve(usedCount);
  const uint64_t next = m_nextAddress + reserve + room;
  if (next > waveform_image_detail::kAddressLimit) {
    throw WavetableException("the waveforms of the image would end at address " + std::to_string(next) +
                             ", beyond the limit " + std::to_string(waveform_image_detail::kAddressLimit));
  }
  // Every waveform moves, used or not: the reserve is in front of all of them.
  for (const auto& waveform : m_waveforms) waveform->address = checkedAddress(waveform->address + reserve, *waveform);
  m_nextAddress = static_cast<uint32_t>(next);
}

std::string Wavetable::waveformsJson() const {
  using boost::property_tree::ptree;
  ptree list;
  for (const auto& waveform : m_waveforms) {
    if (waveform->used && waveform->signal.sampleCount() != 0) {
      list.push_back(ptree::value_type("", waveform_image_detail::describe(*waveform)));
    }
  }
  // An empty list has no children, so the writer gives it as a plain value: an image
  // without waveforms is described as {"waveforms":""}.
  ptree root;
  root.push_back(ptree::value_type("waveforms", list));
  std::ostringstream text;
  boost::property_tree::write_json(text, root, false);
  return text.str();
}

}  // namespace quelmar
