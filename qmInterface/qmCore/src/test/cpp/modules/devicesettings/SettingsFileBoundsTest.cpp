// What reading a settings file may cost: files beyond the size or part limits are
// refused before they are parsed, with the size and the limit in the message, and the
// largest files within them are read within a small multiple of their size. Each case
// runs in a child process of its own, whose CPU time and peak resident memory the
// kernel reports.
#include "Settings.h"

#include "ChildBounds.h"
#include "QMException.h"
#include "TestSupport.h"

#include <boost/property_tree/ptree.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>

namespace quelmar {
namespace settings_boundstest {
namespace {

using boost::property_tree::ptree;

constexpr uint64_t kMiB = uint64_t(1) << 20;
constexpr uint64_t kParts = kMaxSettingsFileNodes;

std::string repeated(const std::string& piece, uint64_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (uint64_t i = 0; i < times; ++i) out += piece;
  return out;
}

struct Case {
  const char* name;
  /// Writes the file at the path.
  std::function<void(const std::string&)> make;
  /// The message of a refused file (the path put in for %); empty when it is read.
  std::string refusal;
  /// Checks the tree of a file that was read; its answer is compared with expected.
  std::function<std::string(const ptree&)> readBack;
  std::string expected;
  /// User CPU seconds, some three times what the test build needs: its own copies of the
  /// reader's templates are unoptimised, which makes them several times slower than the
  /// library's.
  double userSeconds;
  /// Resident memory reading the file may add.
  uint64_t addedBytes;
  /// Work at a limit that only proves the bound: left out where nothing is measured.
  bool onlyMeasured;
};

void writeText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary).write(text.data(), static_cast<std::streamsize>(text.size()));
}

std::string partsRefusal() {
  return "Settings file % holds more than " + std::to_string(kMaxSettingsFileNodes) +
         " elements, attributes, comments and texts, the limit for settings files.";
}

TEST(SettingsFileBounds, FilesAreBoundedBeforeTheyAreParsed) {
  const std::string tail = "</settings>";
  const Case cases[] = {
      {"one byte above the size limit",
       // Not read at all: a file of holes costs neither disk nor time.
       [](const std::string& path) {
         writeText(path, "<settings>");
         std::filesystem::resize_file(path, kMaxSettingsFileBytes + 1);
       },
       "Settings file % is " + std::to_string(kMaxSettingsFileBytes + 1) + " bytes, above the limit of " +
           std::to_string(kMaxSettingsFileBytes) + " bytes for settings files.",
       nullptr, "", 0.5, 4 * kMiB, false},
      {"one empty element more than the limit",
       [tail](const std::string& path) { writeText(path, "<settings>" + repeated("<a/>", kParts) + tail); },
       partsRefusal(), nullptr, "", 1.0, 48 * kMiB, false},
      {"texts between elements count",
       [tail](const std::string& path) {
         writeText(path, "<settings>" + repeated("x<a/>", kParts / 2) + tail);
       },
       partsRefusal(), nullptr, "", 1.0, 48 * kMiB, false},
      {"attributes count",
       [](const std::string& path) { writeText(path, "<settings " + repeated("a='' ", kParts) + "/>"); },
       partsRefusal(), nullptr, "", 1.0, 48 * kMiB, false},
      {"comments count",
       [tail](const std::string& path) {
         writeText(path, "<settings>" + repeated("<!---->", kParts) + tail);
       },
       partsRefusal(), nullptr, "", 1.0, 48 * kMiB, false},
      {"a text up to the size limit",
       [tail](const std::string& path) {
         const std::string head = "<settings><t>";
         writeText(path, head + std::string(kMaxSettingsFileBytes - head.size() - 4 - tail.size(), '7') + "</t>" +
                             tail);
       },
       "", [](const ptree& tree) { return std::to_string(tree.get<std::string>("settings.t").size()); },
       std::to_string(kMaxSettingsFileBytes - 28), 15.0, 6 * kMaxSettingsFileBytes, true},
      {"empty elements up to the part limit",
       [tail](const std::string& path) { writeText(path, "<settings>" + repeated("<a/>", kParts - 1) + tail); },
       "", [](const ptree& tree) { return std::to_string(tree.get_child("settings").size()); },
       std::to_string(kParts - 1), 25.0, 500 * kParts, true},
  };
  const std::string path = test::tempHome() + "/bounds.xml";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.onlyMeasured && !test::measuresInChild()) continue;
    c.make(path);
    const uint64_t size = std::filesystem::file_size(path);
    const test::ChildOutcome outcome = test::runInChild([&] {
      ptree tree;
      readSettingsXml(path, tree);
      return c.readBack(tree);
    });
    std::filesystem::remove(path);
    if (c.refusal.empty()) {
      EXPECT_FALSE(outcome.threw) << outcome.text;
      EXPECT_EQ(outcome.text, c.expected);
    } else {
      std::string message = c.refusal;
      message.replace(message.find('%'), 1, path);
      EXPECT_TRUE(outcome.threw);
      EXPECT_NE(outcome.text.find(message), std::string::npos) << outcome.text;
    }
    test::expectWithinBounds(outcome, c.userSeconds, c.addedBytes);
    if (outcome.measured) {
      std::cout << "[ bounds   ] " << c.name << ": " << size / kMiB << " MiB, " << outcome.userSeconds << " s user, "
                << outcome.kernelSeconds << " s kernel, " << outcome.pageFaults << " faults, "
                << outcome.addedBytes() / kMiB << " MiB added\n";
    }
  }
}

}  // namespace
}  // namespace settings_boundstest
}  // namespace quelmar
