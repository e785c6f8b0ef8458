// The module against the fake data server: the ELF upload of hand-built images in the
// module's folder with the blocks the server receives and the status the module reports,
// the watched enable node and the order in which the cores are switched.
#include "AwgModuleImpl.h"

#include "ChildExceptionSlot.h"
#include "FakeServer.h"
#include "FifoSupport.h"
#include "LittleEndianWriter.h"

#include <gtest/gtest.h>

#include <boost/property_tree/ptree.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace quelmar {
namespace impl {
namespace awg_module_devices_test {

namespace fs = std::filesystem;

/// CRC-16/CCITT-FALSE one bit at a time, apart from the module's table.
uint16_t bitwiseCrc(const std::vector<uint8_t>& bytes) {
  uint16_t crc = 0xFFFF;
  for (uint8_t byte : bytes) {
    crc = static_cast<uint16_t>(crc ^ (byte << 8));
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 0x8000) != 0 ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : static_cast<uint16_t>(crc << 1);
    }
  }
  return crc;
}

/// An ELF32 little-endian image with a ".version_bin" section holding versionRecord
/// (none when absent) and a name table, then `tail` bytes of 0xA5 (for sizes).
std::vector<uint8_t> makeImage(const std::vector<uint32_t>* versionRecord, std::size_t tail = 0) {
  std::string names("\0", 1);
  uint32_t versionName = 0;
  if (versionRecord != nullptr) {
    versionName = static_cast<uint32_t>(names.size());
    names += std::string(".version_bin") + '\0';
  }
  const uint32_t namesName = static_cast<uint32_t>(names.size());
  names += std::string(".shstrtab") + '\0';
  while (names.size() % 4 != 0) names += '\0';
  const uint32_t recordSize = versionRecord != nullptr ? static_cast<uint32_t>(4 * versionRecord->size()) : 0;
  const uint32_t recordOffset = 52;
  const uint32_t namesOffset = recordOffset + recordSize;
  const uint32_t tableOffset = namesOffset + static_cast<uint32_t>(names.size());
  const uint16_t sections = versionRecord != nullptr ? 3 : 2;
  test::LittleEndianWriter w;
  w.u8(0x7F).u8('E').u8('L').u8('F').u8(1).u8(1).u8(1).fill(9, 0);
  w.u16(2).u16(0).u32(1).u32(0).u32(0).u32(tableOffset).u32(0);
  w.u16(52).u16(32).u16(0).u16(40).u16(sections).u16(static_cast<uint16_t>(sections - 1));
  if (versionRecord != nullptr) {
    for (uint32_t word : *versionRecord) w.u32(word);
  }
  w.append(std::vector<uint8_t>(names.begin(), names.end()));
  w.fill(40, 0);  // the null section
  if (versionRecord != nullptr) {
    w.u32(versionName).u32(1).u32(0).u32(0).u32(recordOffset).u32(recordSize).u32(0).u32(0).u32(4).u32(0);
  }
  w.u32(namesName).u32(3).u32(0).u32(0).u32(namesOffset).u32(static_cast<uint32_t>(names.size()));
  w.u32(0).u32(0).u32(1).u32(0);
  w.fill(tail, 0xA5);
  return w.bytes();
}

void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> fromHex(const std::string& hex) {
  std::vector<uint8_t> bytes;
  for (std::size_t n = 0; n + 1 < hex.size(); n += 2) {
    bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(n, 2), nullptr, 16)));
  }
  return bytes;
}

std::string integerNode(const std::string& path, int64_t value) {
  return R"({"path": ")" + path + R"(", "kind": "integer", "valueType": 33, "value": )" + std::to_string(value) + "}";
}
std::string doubleNode(const std::string& path, double value) {
  return R"({"path": ")" + path + R"(", "kind": "double", "valueType": 32, "value": )" + std::to_string(value) + "}";
}
std::string textNode(const std::string& path, const std::string& value) {
  return R"({"path": ")" + path + R"(", "kind": "bytes", "valueType": 38, "value": ")" + value + R"("})";
}

/// dev1 of the given model, channel grouping, bitstream revision and device progress on
/// every core.
struct Device {
  std::string model = "VRZ";
  int64_t grouping = 0;
  int64_t revision = 65000;
  double progress = 100.0;
  std::string options;
  /// AWG core whose enable node reads 1 (-1: none).
  int enabledCore = -1;
};

std::string scriptFor(const Device& device) {
  std::vector<std::string> nodes = {
      textNode("/dev1/features/devtype", device.model),
      textNode("/dev1/features/options", device.options),
      integerNode("/dev1/system/awg/channelgrouping", device.grouping),
      integerNode("/dev1/system/fpgarevision", device.revision),
      integerNode("/dev1/system/slaverevision", device.revision),
  };
  for (int core = 0; core < 8; ++core) {
    const std::string awg = "/dev1/awgs/" + std::to_string(core);
    nodes.push_back(integerNode(awg + "/enable", core == device.enabledCore ? 1 : 0));
    nodes.push_back(doubleNode(awg + "/elf/progress", device.progress));
  }
  std::string script = R"({"nodes": [)";
  for (std::size_t n = 0; n < nodes.size(); ++n) script += (n == 0 ? "" : ", ") + nodes[n];
  return script + "]}";
}

/// One vector upload as the server received it.
struct Upload {
  std::string path;
  std::vector<uint8_t> bytes;
  uint64_t total = 0;
  int elementType = -1;
};

std::vector<Upload> uploadsOf(const std::vector<test::LoggedFrame>& frames) {
  std::vector<Upload> uploads;
  for (const auto& frame : frames) {
    if (frame.type != 31) continue;
    const auto offset = frame.decoded.get<uint64_t>("offset");
    if (offset == 0 || uploads.empty()) {
      uploads.push_back({frame.decoded.get<std::string>("path"), {}, frame.decoded.get<uint64_t>("total"),
                         frame.decoded.get<int>("elementType")});
    }
    const auto bytes = fromHex(frame.decoded.get<std::string>("elements"));
    uploads.back().bytes.insert(uploads.back().bytes.end(), bytes.begin(), bytes.end());
  }
  return uploads;
}

class AwgModuleDevicesTest : public ::testing::Test {
 protected:
  void start(const Device& device, int index = 0) {
    test::FakeServerOptions options;
    options.script = scriptFor(device);
    server = std::make_unique<test::FakeServer>(options);
    folder = fs::temp_directory_path() / ("awg-upload-" + std::to_string(::getpid()) + "-" +
                                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder);
    fs::create_directories(folder / "awg" / "elf");
    module = std::make_unique<AwgModuleImpl>(&slot, "127.0.0.1", server->port(), 6, folder.string(), "s");
    module->set("device", std::string("dev1"));
    module->set("index", int64_t{index});
    module->set("elf/file", std::string("seq.elf"));
    module->handleRequests();
  }
  void TearDown() override {
    module.reset();
    fs::remove_all(folder);
  }
  std::string image(const std::string& name) const { return (folder / "awg" / "elf" / name).string(); }
  std::string status() { return module->getString("compiler/statusstring"); }

  std::unique_ptr<test::FakeServer> server;
  ChildExceptionSlot slot;
  fs::path folder;
  std::unique_ptr<AwgModuleImpl> module;
};

const std::vector<uint32_t> kRecord65000 = {1, 2, 65000, 0};

/// How often the server was asked for the value of path.
std::size_t readsOf(const test::FakeServer& server, const std::string& path) {
  std::size_t n = 0;
  for (const auto& frame : server.frames()) {
    n += frame.decoded.get<std::string>("request", "") == "get" && frame.decoded.get<std::string>("path", "") == path;
  }
  return n;
}

/// The module's requests of one kind ("subscribe", "setInteger", "setIntegerApplied")
/// on enable nodes, as "path" or "path=value".
std::vector<std::string> enableRequests(const test::FakeServer& server, const std::string& request) {
  std::vector<std::string> out;
  for (const auto& frame : server.frames()) {
    if (frame.decoded.get<std::string>("request", "") != request) continue;
    const std::string path = frame.decoded.get<std::string>("path", "");
    if (path.find("/enable") == std::string::npos) continue;
    const auto value = frame.decoded.get_optional<std::string>("value");
    out.push_back(value ? path + "=" + *value : path);
  }
  return out;
}

}  // namespace awg_module_devices_test

using namespace awg_module_devices_test;

TEST_F(AwgModuleDevicesTest, OneCoreUploadedWithItsChecksum) {
  start(Device{});
  const auto bytes = makeImage(&kRecord65000, 3000);  // several blocks
  writeBytes(image("seq.elf"), bytes);
  EXPECT_TRUE(module->uploadElf());
  EXPECT_EQ(module->getInt("elf/status"), 0);
  EXPECT_EQ(module->getInt("elf/checksum"), bitwiseCrc(bytes));
  EXPECT_DOUBLE_EQ(module->getDouble("progress"), 1.0);
  EXPECT_EQ(status(), "Uploading ELF file to device dev1\nFile successfully uploaded");
  const auto uploads = uploadsOf(server->frames());
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].path, "/dev1/awgs/0/elf/data");
  EXPECT_EQ(uploads[0].elementType, 2);
  EXPECT_EQ(uploads[0].total, bytes.size() / 4);
  EXPECT_EQ(uploads[0].bytes, bytes);
  EXPECT_EQ(readsOf(*server, "/dev1/awgs/0/elf/progress"), 1u) << "a device done at once is not asked again";
}

TEST_F(AwgModuleDevicesTest, TwoCoresOfATorva) {
  Device torva;
  torva.model = "TORVA8";
  torva.grouping = 1;
  start(torva, 1);
  const auto first = makeImage(&kRecord65000, 8);
  const auto second = makeImage(&kRecord65000, 16);
  writeBytes(image("0seq.elf"), first);
  writeBytes(image("1seq.elf"), second);
  EXPECT_TRUE(module->uploadElf());
  EXPECT_EQ(status(),
            "Uploading ELF file to device dev1, core 2\nFile successfully uploaded\n"
            "Uploading ELF file to device dev1, core 3\nFile successfully uploaded");
  EXPECT_EQ(module->getInt("elf/checksum"), bitwiseCrc(second)) << "the last image's";
  const auto uploads = uploadsOf(server->frames());
  ASSERT_EQ(uploads.size(), 2u);
  EXPECT_EQ(uploads[0].path, "/dev1/awgs/2/elf/data");
  EXPECT_EQ(uploads[0].bytes, first);
  EXPECT_EQ(uploads[1].path, "/dev1/awgs/3/elf/data");
  EXPECT_EQ(uploads[1].bytes, second);
}

TEST_F(AwgModuleDevicesTest, Refusals) {
  struct Case {
    const char* name;
    Device device;
    bool withRecord;
    std::size_t tail;
    const char* fileName;
    std::string status;  // "<path>" stands for the image path
  };
  Device older;
  older.revision = 64000;
  Device unknownRevision;
  unknownRevision.revision = 0;
  Device otherFamily;
  otherFamily.model = "LQ";
  const Case cases[] = {
      {"revision too old", older, true, 0, "seq.elf",
       "Cannot upload ELF file <path> compiled for min. bitstream revision 65000 to device with bitstream revision "
       "64000\nElf upload failed."},
      // Each failure's reason follows on a line of its own, unless a line said it already.
      {"length not a multiple of 4", Device{}, true, 1, "seq.elf",
       "Uploading ELF file to device dev1\nElf upload failed.\nFile length does not match data type border."},
      {"no version record", Device{}, false, 0, "seq.elf",
       "Elf upload failed.\nELF Expection : section '.version_bin' not found"},
      {"no image", Device{}, true, 0, "other.elf",
       "Elf upload failed.\nELF Expection : '<path>' is not a valid ELF file: No such file or directory"},
      // Refused at once, where it used to hold the worker until a program wrote to it.
      {"a FIFO in the image's place", Device{}, true, 0, "a FIFO",
       "Elf upload failed.\nELF Expection : '<path>' is not a valid ELF file: Is a FIFO, not a regular file"},
      {"family without memory", otherFamily, true, 0, "seq.elf",
       "Uploading ELF file to device dev1\nElf upload failed.\nUnknown device family."},
      // Unknown device revision: the check is skipped and the upload goes on.
      {"device revision unknown", unknownRevision, true, 0, "seq.elf",
       "Uploading ELF file to device dev1\nFile successfully uploaded"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    start(k.device);
    if (std::string(k.fileName) == "a FIFO") {
      test::makeFifo(image("seq.elf"));
    } else {
      writeBytes(image(k.fileName), makeImage(k.withRecord ? &kRecord65000 : nullptr, k.tail));
    }
    const bool success = k.status.find("successfully") != std::string::npos;
    test::expectNoWaitOn(image("seq.elf"), [&] { EXPECT_EQ(module->uploadElf(), success); });
    EXPECT_EQ(module->getInt("elf/status"), success ? 0 : 1);
    std::string expected = k.status;
    const auto at = expected.find("<path>");
    if (at != std::string::npos) expected.replace(at, 6, image("seq.elf"));
    EXPECT_EQ(status(), expected);
    if (!success) {
      EXPECT_TRUE(uploadsOf(server->frames()).empty()) << "nothing sent";
    }
    module.reset();
  }
}

TEST_F(AwgModuleDevicesTest, ImageBeyondTheDeviceMemoryIsNotRead) {
  start(Device{});
  writeBytes(image("seq.elf"), makeImage(&kRecord65000));
  // A sparse file: no disk space, and the module must refuse it before reading it.
  fs::resize_file(image("seq.elf"), (uint64_t{1} << 28) + 4);
  EXPECT_FALSE(module->uploadElf());
  EXPECT_EQ(module->getInt("elf/status"), 1);
  EXPECT_EQ(status(), "Uploading ELF file to device dev1\nError: ELF file too big for device memory.");
  EXPECT_TRUE(uploadsOf(server->frames()).empty());
}

// An image cut short or with a flipped bit, as a user may name one: the image reader
// refuses it (a cut always loses the section table at the end) and nothing reaches the
// device, or it still reads and reaches the device byte for byte with its checksum. Every
// cut at a part's boundary and a sample of flipped bits.
TEST_F(AwgModuleDevicesTest, DamagedImagesAreRefusedBeforeAnyBlockOrSentWhole) {
  start(Device{});
  const std::vector<uint8_t> good = makeImage(&kRecord65000);
  ASSERT_EQ(good.size(), 212u) << "the boundaries below follow makeImage's layout";
  std::vector<std::vector<uint8_t>> damaged;
  // Magic, identification, header end, version record, name table, each section header.
  for (std::size_t cut : {0, 3, 4, 16, 51, 52, 53, 60, 68, 80, 92, 132, 172, 208, 211}) {
    damaged.emplace_back(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut));
  }
  const std::size_t cuts = damaged.size();
  // Each status line pauses the module, so the flips are a sample: one bit of every
  // header byte, one of every eighth byte after it.
  for (std::size_t at = 0; at < good.size(); at += at < 52 ? 1 : 8) {
    damaged.push_back(good);
    damaged.back()[at] ^= static_cast<uint8_t>(1 << (at % 8));
  }
  for (std::size_t n = 0; n < damaged.size(); ++n) {
    SCOPED_TRACE(n < cuts ? "cut at " + std::to_string(damaged[n].size()) : "flip " + std::to_string(n - cuts));
    writeBytes(image("seq.elf"), damaged[n]);
    const std::size_t before = uploadsOf(server->frames()).size();
    if (module->uploadElf()) {
      ASSERT_GE(n, cuts) << "a cut image was sent";
      const auto uploads = uploadsOf(server->frames());
      ASSERT_EQ(uploads.size(), before + 1);
      EXPECT_EQ(uploads.back().bytes, damaged[n]);
      EXPECT_EQ(module->getInt("elf/checksum"), bitwiseCrc(damaged[n]));
      EXPECT_EQ(module->getInt("elf/status"), 0);
    } else {
      EXPECT_EQ(module->getInt("elf/status"), 1);
      // The failure with its reason on a line of its own: after it, or before it when the
      // refusal said it already.
      const std::string text = status();
      std::vector<std::string> lines;
      for (std::size_t begin = 0, end = 0; end != std::string::npos; begin = end + 1) {
        end = text.find('\n', begin);
        lines.push_back(text.substr(begin, end == std::string::npos ? std::string::npos : end - begin));
      }
      ASSERT_GE(lines.size(), 2u) << text;
      const std::string& last = lines[lines.size() - 1];
      const std::string& beforeLast = lines[lines.size() - 2];
      if (last == "Elf upload failed.") {
        EXPECT_EQ(beforeLast.rfind("Cannot upload ELF file ", 0), 0u) << text;
      } else {
        EXPECT_EQ(beforeLast, "Elf upload failed.") << text;
        EXPECT_FALSE(last.empty()) << text;
      }
      EXPECT_EQ(uploadsOf(server->frames()).size(), before) << "nothing sent";
    }
    if (HasFatalFailure()) return;
  }
}

TEST_F(AwgModuleDevicesTest, InterruptedBeforeTheFirstBlockLeavesTheConnectionUsable) {
  start(Device{});
  writeBytes(image("seq.elf"), makeImage(&kRecord65000, 64));
  module->set("mds/group", int64_t{4});  // queued, not applied: the interrupt flag stays raised
  EXPECT_FALSE(module->uploadElf());
  EXPECT_EQ(module->getInt("elf/status"), 1);
  EXPECT_EQ(status(), "Uploading ELF file to device dev1\nElf upload interrupted.");
  EXPECT_TRUE(uploadsOf(server->frames()).empty());
  module->handleRequests();  // clears the flag
  EXPECT_TRUE(module->uploadElf()) << "the module's connection still works";
}

TEST_F(AwgModuleDevicesTest, DeviceThatNeverFinishesTimesOut) {
  Device stuck;
  stuck.progress = 37.0;
  start(stuck);
  writeBytes(image("seq.elf"), makeImage(&kRecord65000));
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_FALSE(module->uploadElf());
  EXPECT_EQ(status(),
            "Uploading ELF file to device dev1\nElf upload failed.\nTimeout during ELF file download to device.");
  // 101 unchanged reads, 50 ms apart.
  EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(4500));
  EXPECT_LE(module->getDouble("progress"), 0.98);
  EXPECT_GE(module->getDouble("progress"), 0.37 - 1e-9);
}

TEST_F(AwgModuleDevicesTest, SetWhileTheDeviceTakesTheImageInterrupts) {
  Device stuck;
  stuck.progress = 37.0;
  start(stuck);
  writeBytes(image("seq.elf"), makeImage(&kRecord65000));
  // A parameter set from an API thread while the device is being polled.
  std::thread user([&] {
    test::FakeServer& s = *server;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (readsOf(s, "/dev1/awgs/0/elf/progress") < 3 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    module->set("mds/group", int64_t{4});
  });
  EXPECT_FALSE(module->uploadElf());
  user.join();
  EXPECT_EQ(status(), "Uploading ELF file to device dev1\nElf upload interrupted.");
  EXPECT_EQ(module->getInt("elf/status"), 1);
  EXPECT_LT(readsOf(*server, "/dev1/awgs/0/elf/progress"), 102u) << "ended before the time-out";
}

TEST_F(AwgModuleDevicesTest, MissingNames) {
  start(Device{});
  module->set("elf/file", std::string());
  module->handleRequests();
  EXPECT_FALSE(module->uploadElf());
  EXPECT_EQ(status(), "Elf upload failed.\nELF file name missing.");
  EXPECT_EQ(module->getInt("elf/status"), 1);
}

TEST_F(AwgModuleDevicesTest, WatchedEnableNode) {
  struct Case {
    const char* name;
    Device device;
    int index;
    const char* watched;
  };
  Device vrz;
  vrz.enabledCore = 1;
  Device torva;
  torva.model = "TORVA8";
  torva.grouping = 1;
  torva.enabledCore = 2;
  const Case cases[] = {
      {"VRZ, index 1", vrz, 1, "/dev1/awgs/1/enable"},
      {"TORVA grouping 1, index 1", torva, 1, "/dev1/awgs/2/enable"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    start(k.device, k.index);
    const auto subscribed = enableRequests(*server, "subscribe");
    ASSERT_FALSE(subscribed.empty());
    EXPECT_EQ(subscribed.back(), k.watched);
    // The device's value arrives as an event and is mirrored without a write back.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (module->getInt("awg/enable") != 1 && std::chrono::steady_clock::now() < deadline) {
      module->mirrorAwgEnable();
    }
    EXPECT_EQ(module->getInt("awg/enable"), 1);
    EXPECT_TRUE(enableRequests(*server, "setInteger").empty());
    EXPECT_TRUE(enableRequests(*server, "setIntegerApplied").empty());
    module.reset();
  }
}

TEST_F(AwgModuleDevicesTest, EnableOrderOfFourCores) {
  Device torva;
  torva.model = "TORVA8";
  torva.grouping = 2;
  start(torva, 0);
  module->set("awg/enable", int64_t{1});
  module->handleRequests();
  EXPECT_EQ(enableRequests(*server, "setInteger"),
            (std::vector<std::string>{"/dev1/awgs/1/enable=1", "/dev1/awgs/2/enable=1", "/dev1/awgs/3/enable=1"}));
  EXPECT_EQ(enableRequests(*server, "setIntegerApplied"), std::vector<std::string>{"/dev1/awgs/0/enable=1"});
  module->set("awg/enable", int64_t{0});
  module->handleRequests();
  EXPECT_EQ(enableRequests(*server, "setIntegerApplied"),
            (std::vector<std::string>{"/dev1/awgs/0/enable=1", "/dev1/awgs/0/enable=0", "/dev1/awgs/1/enable=0",
                                      "/dev1/awgs/2/enable=0", "/dev1/awgs/3/enable=0"}));
}

}  // namespace impl
}  // namespace quelmar
