#pragma once
// The sample buffer every compile-time waveform passes through: what the waveform
// functions return, what a Waveform holds and what the image writer packs.
#include <cstdint>
#include <vector>

namespace quelmar {

/// Interleaved samples of one waveform with their marker bits. A plain value type:
/// copies are independent.
///
/// Invariants kept by every constructor and by append: `markers` has one entry per
/// entry of `samples` (of a compact signal: none, or one per level), `markerUsage` one
/// entry per channel.
struct Signal {
  /// Sample k of channel c is at index k * channels + c. Nothing here clamps the values:
  /// the sample-word conversions do when the samples are packed.
  std::vector<double> samples;
  /// The marker bits of each sample (bit 0 marker 1, bit 1 marker 2).
  std::vector<uint8_t> markers;
  /// Per channel, the OR of every marker byte written to that channel.
  std::vector<uint8_t> markerUsage;
  /// The packed sample words; left empty here, filled when the image is written.
  std::vector<uint16_t> words;
  uint16_t channels = 0;
  /// The samples of a compact signal, each value exactly level / kLevelScale, in place of
  /// `samples` (then empty); `markers` is then empty when every marker is 0. Waveforms no
  /// arithmetic has touched (zeros, ones and joins of them) take two bytes a sample so
  /// instead of nine, until expand() makes doubles of them for a function that computes.
  std::vector<int16_t> levels;
  static constexpr double kLevelScale = 32767.0;

  /// No channels and no samples: a waveform whose samples are not made yet.
  Signal() = default;
  /// Holds the three vectors; the channel count is cut to its low 16 bits. Vectors
  /// that break the invariants are brought in line (markers padded with 0 or cut to the
  /// sample count, marker usage to the channel count), so no later append or reader can
  /// step outside them.
  /// The vectors are taken by value: a caller that hands over its own (std::move or a
  /// temporary) lends its memory instead of having it copied, which for a waveform of the
  /// device's size would hold every sample twice.
  Signal(std::vector<double> samples, std::vector<uint8_t> markers, std::vector<uint8_t> markerUsage,
         int32_t channels);
  /// Takes the samples; every marker and every usage entry 0.
  Signal(std::vector<double> samples, uint16_t channels);
  /// Empty, with room for length * channels samples and markers, to be filled by append.
  Signal(uint64_t length, uint16_t channels);
  /// length samples (in total, not per channel) equal to value, each with the marker
  /// byte; every usage entry is marker, also when length is 0.
  Signal(uint64_t length, uint8_t marker, uint16_t channels, double value);

  /// Appends one sample and ORs its marker into the usage of its channel (the new
  /// sample's index modulo channels). A signal without channels keeps no usage.
  void append(double value, uint8_t marker);

  /// length samples of level / kLevelScale in compact form, every marker 0.
  static Signal compactFill(uint64_t length, int16_t level, uint16_t channels);
  /// The level that holds value exactly, if one does.
  static bool exactLevel(double value, int16_t& level);
  bool compact() const { return !levels.empty(); }
  /// Samples (all channels) in either form.
  uint64_t sampleCount() const { return samples.size() + levels.size(); }
  double valueAt(uint64_t index) const { return compact() ? levels[index] / kLevelScale : samples[index]; }
  uint8_t markerAt(uint64_t index) const { return index < markers.size() ? markers[index] : uint8_t{0}; }
  /// The sample values as doubles whatever the form (a copy).
  std::vector<double> values() const;
  /// Makes doubles of a compact signal (the same values), with one marker per sample,
  /// and gives the levels up; a signal of doubles stays as it is.
  void expand();
  /// Keeps the first count samples and their markers, in either form.
  void truncate(uint64_t count);

  /// Samples per channel: the sample count divided by the channels when there are more
  /// than one, else the sample count.
  uint64_t length() const;
};

}  // namespace quelmar
