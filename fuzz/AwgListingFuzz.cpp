// The device's AWG waveform listing and the words of one listed wave, as the server
// sends them to the precompensation advisor: a listing text read up to its first NUL,
// the wave's bytes and the AWG index. The listing and its entries may be refused with
// AwgListingError only; a described wave of an allowed length is cut from the bytes,
// and the samples taken are the whole frames the bytes hold, each within full scale.
#include "AwgWaveLoading.h"
#include "FuzzSupport.h"

#include <string>
#include <vector>

namespace quelmar {
namespace awg_listing_fuzz {

/// The advisor's AWG index parameter runs from 0 to 7; the reader takes it modulo 2.
constexpr int64_t kMaxAwgIndex = 7;

void checkChannel(const std::vector<uint8_t>& bytes, const precomp::AwgWaveDescriptor& wave, int64_t awgIndex) {
  const std::vector<double> samples = precomp::extractAwgChannel(bytes, wave.channels, wave.markers, awgIndex);
  const int64_t words = static_cast<int64_t>(bytes.size() / 2);
  const int64_t stride = wave.markers ? wave.channels + 1 : wave.channels;
  const int64_t frames = wave.channels < 1 || stride > words ? 0 : words / stride;
  fuzz::require(static_cast<int64_t>(samples.size()) == frames, "the samples are not the whole frames of the bytes");
  for (const double sample : samples) {
    fuzz::require(sample >= -32768.0 / precomp::kAwgWordScale && sample <= 1.0, "a sample beyond full scale");
  }
}

}  // namespace awg_listing_fuzz
}  // namespace quelmar

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace quelmar;
  using namespace quelmar::awg_listing_fuzz;
  fuzz::setUpQuietLogging();
  FuzzedDataProvider input(data, size);
  const int64_t awgIndex = input.ConsumeIntegralInRange<int64_t>(0, kMaxAwgIndex);
  const std::string listing = input.ConsumeRandomLengthString();
  const std::string waveText = input.ConsumeRemainingBytesAsString();
  const std::vector<uint8_t> wave(waveText.begin(), waveText.end());

  std::vector<precomp::AwgListingEntry> entries;
  try {
    entries = precomp::readAwgListing(listing.substr(0, listing.find('\0')));
  } catch (const precomp::AwgListingError&) {
    return 0;
  }
  for (const precomp::AwgListingEntry& entry : entries) {
    precomp::AwgWaveDescriptor described;
    try {
      described = precomp::describeAwgWave(entry);
    } catch (const precomp::AwgListingError&) {
      continue;
    }
    if (!precomp::awgWaveLengthAllowed(described.length)) {
      fuzz::require(!precomp::awgWaveTooLongMessage(described.length).empty(), "a refused length without a message");
      continue;
    }
    fuzz::require(described.length >= 0 && described.length <= precomp::kMaxAwgWaveLength,
                  "an allowed length beyond the limit");
    checkChannel(wave, described, awgIndex);
  }
  return 0;
}
