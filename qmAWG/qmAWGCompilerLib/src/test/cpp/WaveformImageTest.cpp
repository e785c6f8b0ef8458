/*
 * Checks how waveforms are laid out in the output image: the header reserve, the bytes each
 * waveform takes, the addresses a Wavetable assigns, and the JSON descriptor it writes. Each test
 * builds a Wavetable for one device, registers waveforms, marks some as used, then calls
 * assignAddresses or waveformsJson and compares addresses, nextAddress or text. usedGenerated
 * registers a zero-filled used waveform, and CountingCancel stands in for a user stopping the
 * compile after a set number of asks. Address assignment starts from the table's nextAddress and
 * advances it, so repeated calls stack one image behind another.
 */
#include "WaveformImage.h"

#include "CompileCancelCallback.h"
#include "Constants.h"
#include "TestSupport.h"
#include "Wavetable.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace quelmar {
namespace waveformImageTest {

using test::expectThrowWith;

// The two devices differ in sample granularity, which changes the padding of file waveforms: 16 on
// TORVA and 8 on VRZ, per the room cases below.
const DeviceConstants kVrz = getDeviceConstants(DeviceType::VRZ);
const DeviceConstants kTorva = getDeviceConstants(DeviceType::TORVA);

// The vector holds all channels' samples together, so entries 12 with 3 channels gives 4 samples
// per channel; used must be set or assignAddresses and waveformsJson skip the waveform.
std::shared_ptr<Waveform> usedGenerated(Wavetable& table, std::size_t entries, uint16_t channels = 1) {
  auto waveform = table.newGeneratedWaveform(Signal(std::vector<double>(entries, 0.0), channels), "vect", {});
  waveform->used = true;
  return waveform;
}

// Answers false until the given call, then true (or throws, to stand for an interrupt).
class CountingCancel : public CompileCancelCallback {
 public:
  // Once the count reaches stopAtCall, every later ask also stops or throws, so stopAtCall 1 stops
  // at the very first ask.
  CountingCancel(int stopAtCall, bool throwInstead) : m_stopAtCall(stopAtCall), m_throw(throwInstead) {}
  // cancel is const in the interface, which is why the counter is mutable.
  bool cancel() const override {
    if (++m_calls < m_stopAtCall) return false;
    if (m_throw) throw std::runtime_error("interrupted");
    return true;
  }
  int calls() const { return m_calls; }

 private:
  mutable int m_calls = 0;
  int m_stopAtCall;
  bool m_throw;
};

TEST(WaveformImage, HeaderReserveHoldsTheElfHeaderAndOneProgramHeaderPerWaveformAndOneMore) {
  // Independent form: 52 header bytes and 32 per program header entry, rounded up to 64.
  for (uint64_t n = 0; n <= 2000; ++n) {
    SCOPED_TRACE(n);
    // The extra program header is the "+1": for n 0 this is (52 + 32 + 63) / 64 * 64 = 128, and
    // for n 2 it is (52 + 96 + 63) / 64 * 64 = 192.
    EXPECT_EQ(imageHeaderReserve(n), (52 + 32 * (n + 1) + 63) / 64 * 64);
  }
  EXPECT_EQ(imageHeaderReserve(0), 128u);
  EXPECT_EQ(imageHeaderReserve(2), 192u);
}

TEST(WaveformImage, RoomOfAWaveform) {
  struct Case {
    const char* name;
    WaveformKind kind;
    uint16_t channels;
    std::size_t entries;
    const DeviceConstants* device;
    uint64_t room;
  };
  // Rooms are bytes at two per sample, padded and rounded up to a multiple of 64: 1000 samples
  // make 2000 bytes, giving 2048, and 33 samples make 66, giving 128. For csv two channels of
  // 1000, each channel pads to 1008 at granularity 16, and 2016 samples make 4032, already a
  // multiple of 64.
  const Case cases[] = {
      {"generated, 1000 samples", WaveformKind::eGENERATED, 1, 1000, &kVrz, 2048},
      {"generated, 64 samples", WaveformKind::eGENERATED, 1, 64, &kVrz, 128},
      {"generated, 32 samples fill 64 bytes exactly", WaveformKind::eGENERATED, 1, 32, &kVrz, 64},
      {"generated, 33 samples", WaveformKind::eGENERATED, 1, 33, &kVrz, 128},
      {"generated counts every channel", WaveformKind::eGENERATED, 2, 33, &kVrz, 128},
      {"generated without samples", WaveformKind::eGENERATED, 1, 0, &kVrz, 0},
      // 100 samples padded to 112 (granularity 16) at 16 bits: 224 bytes.
      {"raw, 100 samples, granularity 16", WaveformKind::eRAWFILE, 1, 100, &kTorva, 256},
      // Padded to 104 (granularity 8): 208 bytes.
      {"raw, 100 samples, granularity 8", WaveformKind::eRAWFILE, 1, 100, &kVrz, 256},
      {"raw, 96 samples, no padding", WaveformKind::eRAWFILE, 1, 96, &kTorva, 192},
      // 3 channels of 10 samples: one block of 16 per channel, 768 bits, 96 bytes.
      {"csv, three channels", WaveformKind::eCSVFILE, 3, 30, &kTorva, 128},
      {"csv, two channels of 1000", WaveformKind::eCSVFILE, 2, 2000, &kTorva, 4032},
      {"file without samples", WaveformKind::eRAWFILE, 1, 0, &kTorva, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Waveform waveform;
    waveform.kind = c.kind;
    waveform.signal = Signal(std::vector<double>(c.entries, 0.0), c.channels);
    EXPECT_EQ(waveformImageRoom(waveform, *c.device), c.room);
  }
}

TEST(WaveformImage, UsedWaveformsFollowTheHeaderReserveInRegistrationOrder) {
  Wavetable table(&kVrz, 0, 0, "");
  const auto unused = table.newGeneratedWaveform(Signal(std::vector<double>(500, 0.0), 1), "ramp", {});
  const auto first = usedGenerated(table, 1000);
  const auto second = usedGenerated(table, 64);
  // Two used waveforms need a 192-byte reserve, so first starts at 192. Its 2048 bytes put second
  // at 2240, and second's 128 bytes end the image at 2368.
  table.assignAddresses();
  EXPECT_EQ(first->address, 192u);
  EXPECT_EQ(second->address, 2240u);
  EXPECT_EQ(table.nextAddress(), 2368u);
  // An unused waveform takes no room but moves by the reserve like every other.
  EXPECT_EQ(unused->address, 192u);

  // The next compilation with the same table goes on behind them.
  table.assignAddresses();
  // The second pass starts from nextAddress 2368 rather than from zero, and the whole 2368-byte
  // layout is repeated behind it.
  EXPECT_EQ(first->address, 2368u + 192u);
  EXPECT_EQ(second->address, 2368u + 192u + 2048u);
  EXPECT_EQ(table.nextAddress(), 2368u + 2368u);
}

TEST(WaveformImage, WithoutUsedWaveformsOnlyTheReserveIsAdded) {
  Wavetable table(&kVrz, 1000, 0, "");
  const auto generated = table.newGeneratedWaveform(Signal(std::vector<double>(64, 0.0), 1), "ramp", {});
  const auto raw = table.newRawFileWaveform("r", Signal(std::vector<double>(64, 0.0), 1), "/w/r.bin",
                                            WaveformKind::eRAWFILE);
  // With no used waveforms the reserve is that of zero waveforms, 128 bytes, so nextAddress only
  // moves from 1000 to 1128, and the descriptor's waveforms value is an empty string rather than
  // an array.
  table.assignAddresses();
  EXPECT_EQ(generated->address, 128u);
  EXPECT_EQ(raw->address, 1128u);
  EXPECT_EQ(table.nextAddress(), 1128u);
  EXPECT_EQ(table.waveformsJson(), "{\"waveforms\":\"\"}\n");
}

TEST(WaveformImage, EveryKindOfUsedWaveformIsPlacedAndAnEmptyOneTakesNoRoom) {
  Wavetable table(&kTorva, 0, 0, "");
  const auto raw = table.newRawFileWaveform("r", Signal(std::vector<double>(100, 0.0), 1), "/w/r.bin",
                                            WaveformKind::eRAWFILE);
  raw->used = true;
  const auto empty = table.newGeneratedWaveform("declared");
  empty->used = true;
  const auto last = usedGenerated(table, 64);
  table.assignAddresses();
  // Three used waveforms: reserve (32 * 3 + 147) & ~63 = 192.
  EXPECT_EQ(raw->address, 192u);
  // The declared waveform has no samples, so its room is zero and the next waveform gets the same
  // address: 192 + 256 = 448 for both.
  EXPECT_EQ(empty->address, 192u + 256u);
  EXPECT_EQ(last->address, 192u + 256u);
  EXPECT_EQ(table.nextAddress(), 192u + 256u + 128u);
}

TEST(WaveformImage, AUsedCsvWaveformIsLoadedFirst) {
  Wavetable table(&kVrz, 0, 0, "");
  const auto csv = table.newFileWaveform("c", "/w/c.csv", WaveformKind::eCSVFILE);
  const auto unusedCsv = table.newFileWaveform("d", "/w/d.csv", WaveformKind::eCSVFILE);
  csv->used = true;
  // A used csv waveform whose samples were never read makes assignAddresses throw with its path,
  // and nextAddress stays at 0.
  expectThrowWith<WavetableException>([&] { table.assignAddresses(); }, "/w/c.csv");
  EXPECT_EQ(table.nextAddress(), 0u);

  // Once read, its samples count like a file's.
  csv->signal = Signal(std::vector<double>(2000, 0.0), 2);
  table.assignAddresses();
  // One used waveform needs a 128-byte reserve, and 2000 samples on two channels need 4032 bytes,
  // as in the room cases.
  EXPECT_EQ(csv->address, 128u);
  EXPECT_EQ(table.nextAddress(), 128u + 4032u);
  // The unused csv waveform is never read, because only used waveforms are placed.
  EXPECT_TRUE(unusedCsv->signal.samples.empty());
}

TEST(WaveformImage, CancellingLeavesTheRestOfTheTableAlone) {
  Wavetable table(&kVrz, 512, 0, "");
  const auto a = usedGenerated(table, 64);
  const auto b = usedGenerated(table, 64);
  b->address = 7;
  // The first ask returns false and the second stops, so exactly two asks happen.
  auto stopAtSecond = std::make_shared<CountingCancel>(2, false);
  table.setCancelCallback(stopAtSecond);
  table.assignAddresses();
  EXPECT_EQ(stopAtSecond->calls(), 2);
  EXPECT_EQ(a->address, 512u);  // visited: placed, but without the reserve
  // b keeps the address set by hand and nextAddress does not move, so a cancelled pass commits
  // nothing to the table's running address.
  EXPECT_EQ(b->address, 7u);
  EXPECT_EQ(table.nextAddress(), 512u);

  // An interrupt thrown by the callback passes through.
  auto interrupt = std::make_shared<CountingCancel>(1, true);
  table.setCancelCallback(interrupt);
  // The throw also leaves nextAddress at 512, which the following pass relies on.
  EXPECT_THROW(table.assignAddresses(), std::runtime_error);

  // A released callback is never asked.
  std::weak_ptr<CompileCancelCallback> released;
  {
    auto gone = std::make_shared<CountingCancel>(1, false);
    released = gone;
  }
  // The callback is held only as a weak_ptr here, and its object is already destroyed, so the pass
  // runs to the end.
  table.setCancelCallback(released);
  table.assignAddresses();
  // A full pass from 512: reserve 192 for two waveforms, then 128 bytes each, ending at 512 + 192
  // + 256.
  EXPECT_EQ(a->address, 512u + 192u);
  EXPECT_EQ(b->address, 512u + 192u + 128u);
  EXPECT_EQ(table.nextAddress(), 512u + 192u + 256u);
}

TEST(WaveformImage, AddressesThatWouldPassThirtyTwoBitsFailInsteadOfWrapping) {
  {
    Wavetable table(&kVrz, 0xFFFFF000u, 0, "");
    usedGenerated(table, 2048);  // 4096 bytes behind a 128-byte reserve
    // 0xFFFFF000 + 128 + 4096 goes past 0xFFFFFFFF, so the pass fails with the limit in its
    // message and leaves nextAddress unchanged.
    expectThrowWith<WavetableException>([&] { table.assignAddresses(); }, "beyond the limit 4294967295");
    EXPECT_EQ(table.nextAddress(), 0xFFFFF000u);
  }
  {
    // The last byte of the address space is still usable.
    Wavetable table(&kVrz, 0xFFFFFFFFu - 128 - 64, 0, "");
    const auto fits = usedGenerated(table, 32);
    // 0xFFFFFFFF - 192 plus the 128-byte reserve gives 0xFFFFFFFF - 64, and 64 bytes of samples
    // end exactly at the limit, which is accepted.
    table.assignAddresses();
    EXPECT_EQ(fits->address, 0xFFFFFFFFu - 64);
    EXPECT_EQ(table.nextAddress(), 0xFFFFFFFFu);
  }
}

TEST(WaveformImage, DescriptorOfOneWaveform) {
  Wavetable table(&kVrz, 0, 0, "");
  Signal signal(std::vector<double>(2048, 0.0), 2);
  signal.markerUsage = {1, 0};
  table.newRawFileWaveform("w", signal, "/data/w.csv", WaveformKind::eCSVFILE)->used = true;
  // length is per channel (2048 / 2 = 1024), channels is written as a string, and the slashes in
  // the filename are escaped.
  EXPECT_EQ(table.waveformsJson(),
            "{\"waveforms\":[{\"name\":\"w\",\"filename\":\"\\/data\\/w.csv\",\"function\":\"\",\"channels\":\"2\","
            "\"marker_bits\":\"1;1\",\"length\":\"1024\",\"timestamp\":\"0000000000000000\"}]}\n");
}

TEST(WaveformImage, DescriptorListsUsedWaveformsWithSamplesInOrder) {
  Wavetable table(&kVrz, 0, 0, "");
  table.setCurrentLine(4);
  usedGenerated(table, 16);
  table.newGeneratedWaveform(Signal(std::vector<double>(16, 0.0), 1), "unused", {});
  table.newGeneratedWaveform("empty")->used = true;
  const auto last = usedGenerated(table, 12, 3);
  last->function = "f";
  EXPECT_EQ(table.waveformsJson(),
            "{\"waveforms\":["
            "{\"name\":\"__vect_4_0\",\"filename\":\"\",\"function\":\"\",\"channels\":\"1\",\"marker_bits\":\"0\","
            "\"length\":\"16\",\"timestamp\":\"0000000000000000\"},"
            "{\"name\":\"__vect_4_3\",\"filename\":\"\",\"function\":\"f\",\"channels\":\"3\","
            "\"marker_bits\":\"0;0;0\",\"length\":\"4\",\"timestamp\":\"0000000000000000\"}]}\n");
}

TEST(WaveformImage, MarkerBitsAreOneCountForAllChannels) {
  struct Case {
    std::vector<uint8_t> usage;
    uint16_t channels;
    const char* bits;
  };
  // The cases agree with taking the highest of the two low bits set in any usage byte, counted
  // from 1, and repeating that count for every channel: 3 and 2 give 2, 0xFD keeps only its low
  // bit and gives 1, and 4 keeps none and gives 0.
  const Case cases[] = {
      {{0, 2, 1}, 3, "2;2;2"}, {{0}, 1, "0"},       {{1}, 1, "1"},       {{3}, 1, "2"},
      {{2, 0}, 2, "2;2"},      {{1, 1}, 2, "1;1"},  {{4}, 1, "0"},       {{0xFD, 0}, 2, "1;1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bits);
    Wavetable table(&kVrz, 0, 0, "");
    // Eight samples per channel, so every case has samples and is listed in the descriptor.
    Signal signal(std::vector<double>(8u * c.channels, 0.0), c.channels);
    signal.markerUsage = c.usage;
    table.newGeneratedWaveform(signal, "vect", {})->used = true;
    const std::string json = table.waveformsJson();
    EXPECT_NE(json.find(std::string("\"marker_bits\":\"") + c.bits + "\""), std::string::npos) << json;
  }
}

TEST(WaveformImage, DescriptorEscapesOnlyWhatJsonNeedsAndTheSlash) {
  Wavetable table(&kVrz, 0, 0, "");
  const std::string path = std::string("C:\\w\t\"q\"/\b\f\n\r\x01\x1f\x7f\xc3\xa9.csv");
  table.newRawFileWaveform("n", Signal(std::vector<double>(8, 0.0), 1), path, WaveformKind::eRAWFILE)->used = true;
  const std::string json = table.waveformsJson();
  const std::string expected =
      std::string("\"filename\":\"C:\\\\w\\t\\\"q\\\"\\/\\b\\f\\n\\r\\u0001\\u001F\x7f\xc3\xa9.csv\"");
  EXPECT_NE(json.find(expected), std::string::npos) << json;
}

}  // namespace waveformImageTest
}  // namespace quelmar
