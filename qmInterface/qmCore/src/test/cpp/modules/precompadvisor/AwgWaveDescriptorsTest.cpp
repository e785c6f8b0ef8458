/*
 * Tests how AWG wave listings and wave data are read for the precompensation advisor.
 * readAwgListing turns JSON text into entries, and describeAwgWave turns one entry's texts into
 * numbers. awgWaveLengthAllowed bounds the length, and extractAwgChannel pulls one output's
 * samples out of interleaved 16-bit words. Each function is driven by a table of cases, and a
 * refusal is checked by finding a fragment of the AwgListingError text, the text meant for the
 * log.
 */
#include "AwgWaveLoading.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace quelmar {
namespace precomp {
namespace {

struct ListingCase {
  const char* name;
  std::string text;
  std::size_t entries;  // when error is empty
  const char* error;    // fragment of the AwgListingError's text, or ""
};

// "waveforms" may be an array or an object, whose members are taken in order. Parse errors quote
// the input after escaping, so "<&" appears as "&lt;&amp;".
const ListingCase kListings[] = {
    {"array of entries", R"({"waveforms": [{"channels": "1"}, {"length": "5"}]})", 2, ""},
    {"object of entries, taken in order", R"({"waveforms": {"a": {"channels": "2"}, "b": {}}})", 2, ""},
    {"no wave", R"({"waveforms": []})", 0, ""},
    {"other members ignored", R"({"waveforms": [{"name": "w"}], "device": "x"})", 1, ""},
    {"not JSON", "not { json", 0, "Error parsing JSON: (not { json) in precompensationAdvisor. Message: "},
    {"escaped before parsing", "<&", 0, "Error parsing JSON: (&lt;&amp;) in precompensationAdvisor."},
    {"empty text", "", 0, "Error parsing JSON: () in precompensationAdvisor."},
    {"no waveforms", R"({"waves": []})", 0, "has no \"waveforms\""},
    {"top level array", R"([1, 2])", 0, "has no \"waveforms\""},
};

TEST(AwgWaveDescriptors, ListingsAreReadOrRefusedWithTheTextToLog) {
  for (const ListingCase& c : kListings) {
    SCOPED_TRACE(c.name);
    // An empty error fragment means the case must succeed.
    if (std::string(c.error).empty()) {
      EXPECT_EQ(readAwgListing(c.text).size(), c.entries);
      continue;
    }
    try {
      readAwgListing(c.text);
      ADD_FAILURE() << "no error";
    } catch (const AwgListingError& e) {
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
    }
  }
}

TEST(AwgWaveDescriptors, EscapedTextsReachTheEntries) {
  // The member texts are escaped on reading: '<' and a bare '&' become entities.
  const auto entries = readAwgListing(R"({"waveforms": [{"channels": "1<2", "length": "3&4", "marker_bits": "&amp;"}]})");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(*entries[0].channels, "1&lt;2");
  EXPECT_EQ(*entries[0].length, "3&amp;4");
  EXPECT_EQ(*entries[0].markerBits, "&amp;");  // an entity stays as it is
}

struct EntryCase {
  const char* name;
  AwgListingEntry entry;
  int64_t channels;
  int64_t length;
  bool markers;
  const char* error;
};

// Marker bits count as on for "1", "0;1" and an empty text, and as off for "0" and "0;0". Numbers
// are taken from the leading integer of a text, sign included.
const EntryCase kEntries[] = {
    {"plain", {"2", "1000", "0;0"}, 2, 1000, false, ""},
    {"one marker text", {"1", "5", "0"}, 1, 5, false, ""},
    {"markers 1", {"1", "5", "1"}, 1, 5, true, ""},
    {"markers 0;1", {"1", "5", "0;1"}, 1, 5, true, ""},
    {"markers empty", {"1", "5", ""}, 1, 5, true, ""},
    {"leading integer of a text", {" 3 channels", "+7x", "0"}, 3, 7, false, ""},
    {"negative length read as listed", {"1", "-1", "0"}, 1, -1, false, ""},
    {"no channels", {std::nullopt, "5", "0"}, 0, 0, false, "no \"channels\""},
    {"no length", {"1", std::nullopt, "0"}, 0, 0, false, "no \"length\""},
    {"no marker bits", {"1", "5", std::nullopt}, 0, 0, false, "no \"marker_bits\""},
    {"channels not a number", {"two", "5", "0"}, 0, 0, false, "\"channels\" is not an integer: 'two'"},
    {"length beyond int", {"1", "99999999999", "0"}, 0, 0, false, "\"length\" is not an integer"},
    {"empty length", {"1", "", "0"}, 0, 0, false, "\"length\" is not an integer"},
};

TEST(AwgWaveDescriptors, EntriesAreDescribedOrRefused) {
  for (const EntryCase& c : kEntries) {
    SCOPED_TRACE(c.name);
    if (std::string(c.error).empty()) {
      const AwgWaveDescriptor d = describeAwgWave(c.entry);
      EXPECT_EQ(d.channels, c.channels);
      EXPECT_EQ(d.length, c.length);
      EXPECT_EQ(d.markers, c.markers);
      continue;
    }
    try {
      describeAwgWave(c.entry);
      ADD_FAILURE() << "no error";
    } catch (const AwgListingError& e) {
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
    }
  }
}

TEST(AwgWaveDescriptors, LengthLimitIsTenMillionSamples) {
  EXPECT_TRUE(awgWaveLengthAllowed(0));
  // The limit is inclusive: 10000000 passes and one more sample fails, as does any negative
  // length.
  EXPECT_TRUE(awgWaveLengthAllowed(10000000));
  EXPECT_FALSE(awgWaveLengthAllowed(10000001));
  EXPECT_FALSE(awgWaveLengthAllowed(-1));
  EXPECT_EQ(awgWaveTooLongMessage(-1),
            "AWG wave is too long to be loaded into Precompensation Advisor. Length: -1. Maximum allowed: 10000000");
}

// Little-endian bytes of each word through its unsigned pattern, so -1 becomes 0xFF 0xFF.
std::vector<uint8_t> wordBytes(const std::vector<int16_t>& words) {
  std::vector<uint8_t> bytes;
  for (int16_t w : words) {
    const auto u = static_cast<uint16_t>(w);
    bytes.push_back(static_cast<uint8_t>(u & 0xFF));
    bytes.push_back(static_cast<uint8_t>(u >> 8));
  }
  return bytes;
}

struct FrameCase {
  const char* name;
  int64_t channels;
  bool markers;
  int64_t awgIndex;
  std::vector<int16_t> expected;
};

TEST(AwgWaveDescriptors, ChannelsAreTakenFromTheFrames) {
  const std::vector<int16_t> words = {10, 11, 12, 20, 21, 22, 30, 31};
  // As these cases show, a frame holds one word per channel plus one marker word when markers are
  // on. With two channels, an odd output index takes the second word and an even one the first,
  // while one channel always takes its only word. A trailing partial frame is dropped: with 2
  // channels plus markers, 8 words give 2 frames of 3, so {11, 21}.
  const FrameCase cases[] = {
      {"one channel", 1, false, 0, {10, 11, 12, 20, 21, 22, 30, 31}},
      {"one channel, output 1 takes the first word", 1, false, 1, {10, 11, 12, 20, 21, 22, 30, 31}},
      {"one channel with markers", 1, true, 0, {10, 12, 21, 30}},
      {"two channels, second output", 2, false, 3, {11, 20, 22, 31}},
      {"two channels with markers, second output", 2, true, 3, {11, 21}},
      {"two channels with markers, first output", 2, true, 2, {10, 20}},
      {"frame longer than the wave", 9, false, 0, {}},
      {"no channel", 0, false, 0, {}},
      {"negative channels", -1, true, 0, {}},
  };
  for (const FrameCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<double> samples = extractAwgChannel(wordBytes(words), c.channels, c.markers, c.awgIndex);
    ASSERT_EQ(samples.size(), c.expected.size());
    // Samples are the words divided by 32767.
    for (std::size_t i = 0; i < samples.size(); ++i) EXPECT_EQ(samples[i], c.expected[i] / 32767.0);
  }
}

TEST(AwgWaveDescriptors, WordsAreScaledAndAnOddByteIsIgnored) {
  // Dividing by 32767 puts -32768 slightly below -1, at -1.0000305.
  std::vector<uint8_t> bytes = wordBytes({32767, 16384, -32768, -1});
  bytes.push_back(0x7F);
  const std::vector<double> samples = extractAwgChannel(bytes, 1, false, 0);
  ASSERT_EQ(samples.size(), 4u);
  EXPECT_EQ(samples[0], 1.0);
  EXPECT_DOUBLE_EQ(samples[1], 0.500015259254738);
  EXPECT_DOUBLE_EQ(samples[2], -1.000030518509476);
  EXPECT_DOUBLE_EQ(samples[3], -1.0 / 32767.0);
  // A lone byte makes no word, so no sample.
  EXPECT_TRUE(extractAwgChannel({0x01}, 1, false, 0).empty());
}

}  // namespace
}  // namespace precomp
}  // namespace quelmar
