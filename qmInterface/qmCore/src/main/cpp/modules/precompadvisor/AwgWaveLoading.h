#pragma once
// The device's AWG waveform listing and wave data as the precompensation advisor reads
// them: the listing's entries, the description of one wave and the samples of one
// channel of the wave's frames. Plain functions of their arguments; any thread.
#include "QMException.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quelmar {
namespace precomp {

/// The longest listed wave the advisor loads, in samples.
constexpr int64_t kMaxAwgWaveLength = 10000000;
/// Full scale of a wave word: the word 32767 is 1.0.
constexpr double kAwgWordScale = 32767.0;

/// A listing or a listed wave the advisor cannot use; what() is the text to log. The
/// device made the data, so the caller logs it and ignores the listing.
class AwgListingError : public QMException {
 public:
  explicit AwgListingError(const std::string& message) : QMException(message) {}
};

/// The three members of a listing entry the advisor reads, as the listing's texts.
struct AwgListingEntry {
  std::optional<std::string> channels;
  std::optional<std::string> length;
  std::optional<std::string> markerBits;
};

/// How a listed wave is laid out.
struct AwgWaveDescriptor {
  int64_t channels = 0;
  int64_t length = 0;  // samples, as listed
  bool markers = false;
};

/// The entries of the listing's "waveforms" (in their order, whatever their keys). The
/// text is XML-escaped before it is parsed, as the device's other texts are. Throws
/// AwgListingError for a text that is not JSON ("Error parsing JSON: (<escaped text>) in
/// precompensationAdvisor. Message: ...") and for a listing without "waveforms".
std::vector<AwgListingEntry> readAwgListing(std::string text);

/// The entry's channels, length and markers: "channels" and "length" are the leading
/// decimal integers of their texts; markers are present unless "marker_bits" is "0;0"
/// or "0". Throws AwgListingError for a missing member or a text without an integer (or
/// one beyond the int range).
AwgWaveDescriptor describeAwgWave(const AwgListingEntry& entry);

/// Whether a listed length is loaded: 0 .. kMaxAwgWaveLength (a negative length is
/// refused too).
bool awgWaveLengthAllowed(int64_t length);
/// "AWG wave is too long to be loaded into Precompensation Advisor. Length: <length>.
/// Maximum allowed: 10000000"
std::string awgWaveTooLongMessage(int64_t length);

/// The samples of one channel of little-endian signed 16-bit frames: a frame holds one
/// word per channel, then a marker word when markers are present; channel awgIndex % 2
/// is taken when the frame has it, else channel 0. Each word is scaled by 1 / 32767. An
/// odd last byte is ignored; a frame layout with no whole frame in the bytes (or no
/// channel) gives no samples.
std::vector<double> extractAwgChannel(const std::vector<uint8_t>& bytes, int64_t channels, bool markers,
                                      int64_t awgIndex);

}  // namespace precomp
}  // namespace quelmar
