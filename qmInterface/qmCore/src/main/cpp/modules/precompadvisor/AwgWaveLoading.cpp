/*
 * Turns the device's AWG waveform listing text into entries, an entry into a wave's layout, and a
 * wave's raw bytes into one channel's scaled samples. readAwgListing keeps each entry's members as
 * unconverted texts, and describeAwgWave converts them only for the entry that is chosen, so a bad
 * member in another entry raises nothing. Every failure the advisor can act on surfaces as
 * AwgListingError. The functions keep no state.
 */
#include "AwgWaveLoading.h"

#include "XmlText.h"

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <sstream>
#include <stdexcept>
#include <utility>

namespace quelmar {
namespace precomp {

namespace awgwaveloading {

/// std::stoi's reading: leading white space, a sign and the leading digits.
int64_t leadingInteger(const std::string& member, const std::string& text) {
  try {
    // std::stoi yields an int, so text beyond the int range throws out_of_range even though the
    // result is widened to int64_t. For example, " -3x" reads as -3 and "12abc" as 12.
    return std::stoi(text, nullptr, 10);
  } catch (const std::invalid_argument&) {
  } catch (const std::out_of_range&) {
  }
  // Reached only through one of the two catches: no digits and too large share this message.
  throw AwgListingError("AWG wave listing in precompensationAdvisor: \"" + member + "\" is not an integer: '" + text +
                        "'.");
}

const std::string& required(const std::optional<std::string>& value, const char* member) {
  if (!value) {
    throw AwgListingError(std::string("AWG wave listing in precompensationAdvisor: an entry has no \"") + member +
                          "\".");
  }
  return *value;
}

}  // namespace awgwaveloading

std::vector<AwgListingEntry> readAwgListing(std::string text) {
  // Escaping comes before parsing, so a parse error message quotes the escaped text, not the
  // device's original.
  escapeXml(text);
  boost::property_tree::ptree tree;
  try {
    std::istringstream stream(text);
    boost::property_tree::read_json(stream, tree);
  } catch (const boost::property_tree::json_parser_error& e) {
    throw AwgListingError("Error parsing JSON: (" + text + ") in precompensationAdvisor. Message: " + e.what());
  }
  const auto waveforms = tree.get_child_optional("waveforms");
  if (!waveforms) {
    throw AwgListingError("AWG wave listing in precompensationAdvisor has no \"waveforms\": (" + text + ").");
  }
  std::vector<AwgListingEntry> entries;
  // Keys are never looked at, so a JSON array (empty keys) or an object gives its children as
  // entries in document order.
  for (const auto& child : *waveforms) {
    const boost::property_tree::ptree& entry = child.second;
    AwgListingEntry read;
    if (const auto channels = entry.get_optional<std::string>("channels")) read.channels = *channels;
    if (const auto length = entry.get_optional<std::string>("length")) read.length = *length;
    if (const auto markerBits = entry.get_optional<std::string>("marker_bits")) read.markerBits = *markerBits;
    entries.push_back(std::move(read));
  }
  return entries;
}

AwgWaveDescriptor describeAwgWave(const AwgListingEntry& entry) {
  using awgwaveloading::leadingInteger;
  using awgwaveloading::required;
  AwgWaveDescriptor descriptor;
  descriptor.channels = leadingInteger("channels", required(entry.channels, "channels"));
  descriptor.length = leadingInteger("length", required(entry.length, "length"));
  const std::string& markerBits = required(entry.markerBits, "marker_bits");
  // Only the two exact texts mean no markers. For example, "1;0" and even an empty text count as
  // markers present.
  descriptor.markers = markerBits != "0;0" && markerBits != "0";
  return descriptor;
}

bool awgWaveLengthAllowed(int64_t length) { return length >= 0 && length <= kMaxAwgWaveLength; }

std::string awgWaveTooLongMessage(int64_t length) {
  return "AWG wave is too long to be loaded into Precompensation Advisor. Length: " + std::to_string(length) +
         ". Maximum allowed: " + std::to_string(kMaxAwgWaveLength);
}

std::vector<double> extractAwgChannel(const std::vector<uint8_t>& bytes, int64_t channels, bool markers,
                                      int64_t awgIndex) {
  // An odd last byte is dropped by the division: 7 bytes give 3 words.
  const int64_t words = static_cast<int64_t>(bytes.size() / 2);
  const int64_t stride = markers ? channels + 1 : channels;
  const int64_t channel = awgIndex % 2;
  // For example, channels 2, markers true and awgIndex 3 give stride 3, channel 1 and offset 1.
  // With channels 1 and awgIndex 1, channel 1 is not below 1, so the offset falls back to 0.
  const int64_t offset = channel < channels ? channel : 0;
  std::vector<double> samples;
  // channels <= 0 leaves no channel to take, even where a marker word makes a stride.
  if (channels < 1 || stride < 1 || stride > words) return samples;
  // A trailing partial frame is dropped: 14 words at stride 3 give 4 samples, from words 1, 4, 7
  // and 10 when the offset is 1.
  const int64_t count = words / stride;
  samples.reserve(static_cast<std::size_t>(count));
  for (int64_t i = 0; i < count; ++i) {
    const std::size_t at = static_cast<std::size_t>(offset + i * stride) * 2;
    // Little-endian regardless of the host, through unsigned arithmetic.
    const uint16_t raw = static_cast<uint16_t>(bytes[at] | (bytes[at + 1] << 8));
    const int16_t word = static_cast<int16_t>(raw);
    // 32767 maps to 1.0, and -32768 to slightly below -1.0.
    samples.push_back(word / kAwgWordScale);
  }
  return samples;
}

}  // namespace precomp
}  // namespace quelmar
