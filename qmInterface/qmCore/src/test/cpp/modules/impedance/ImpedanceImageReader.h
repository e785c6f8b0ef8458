#pragma once
// Reads back what the impedance module sent to the device: the vector uploads as the
// fake server received them, and a binary calibration image decoded field by field
// from the image layout (offsets written out here, not taken from the writer), so that
// a wrong offset or count in the writer or a wrong value in the transfer shows.
#include "ImpedanceTestRig.h"

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace quelmar {
namespace test {

/// One complete vector upload: its node and its bytes, in the order the server got them.
struct ReceivedUpload {
  std::string path;
  std::vector<uint8_t> bytes;
};

inline std::vector<uint8_t> bytesFromHex(const std::string& hex) {
  std::vector<uint8_t> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

/// The uploads completed among the frames from index `from` on (element type uint8).
inline std::vector<ReceivedUpload> receivedUploads(const FakeServer& server, std::size_t from = 0) {
  std::vector<ReceivedUpload> done;
  ReceivedUpload current;
  const auto frames = server.frames();
  for (std::size_t i = from; i < frames.size(); ++i) {
    const auto& d = frames[i].decoded;
    if (d.get<std::string>("request", "") != "setVectorChunk") continue;
    const auto offset = d.get<uint64_t>("offset");
    if (offset == 0) current = {d.get<std::string>("path"), {}};
    const std::vector<uint8_t> block = bytesFromHex(d.get<std::string>("elements", ""));
    current.bytes.insert(current.bytes.end(), block.begin(), block.end());
    if (offset + d.get<uint64_t>("count") >= d.get<uint64_t>("total")) done.push_back(current);
  }
  return done;
}

struct DecodedTrace {
  uint32_t nextRecord = 0;
  uint32_t pointBlock = 0;
  uint32_t flags = 0;
  uint32_t voltageChannel = 0;
  std::vector<float> voltageRanges;
  uint32_t currentChannel = 0;
  std::vector<float> currentRanges;
  std::pair<double, double> loadRC;
  uint32_t outputChannel = 0;
  float extVoltageGain = 0;
  float extCurrentGain = 0;
  double voltageOffset = 0;
  double currentOffset = 0;
  uint32_t points = 0;
  uint32_t pointSize = 0;
  /// (real, imaginary) of the open trace, point by point.
  std::vector<std::pair<double, double>> openTrace;
};

struct DecodedImage {
  uint32_t length = 0;
  uint32_t version = 0;
  uint32_t headerLength = 0;
  uint32_t mode = 0;
  uint32_t traceCount = 0;
  std::string time;
  std::string comment;
  double start = 0;
  double stop = 0;
  int64_t points = 0;
  std::vector<DecodedTrace> traces;
};

/// Little-endian reads that refuse to pass the end of the image.
class ImageCursor {
 public:
  explicit ImageCursor(const std::vector<uint8_t>& image) : m_image(image) {}
  template <class T>
  T at(std::size_t offset) const {
    if (offset + sizeof(T) > m_image.size()) {
      throw std::out_of_range("image read at " + std::to_string(offset) + " past " + std::to_string(m_image.size()));
    }
    T value;
    std::memcpy(&value, m_image.data() + offset, sizeof(T));  // the test hosts are little-endian
    return value;
  }
  std::string text(std::size_t offset, std::size_t width) const {
    std::string out;
    for (std::size_t i = 0; i < width && at<char>(offset + i) != '\0'; ++i) out.push_back(at<char>(offset + i));
    return out;
  }

 private:
  const std::vector<uint8_t>& m_image;
};

inline DecodedImage decodeCalibrationImage(const std::vector<uint8_t>& image) {
  const ImageCursor c(image);
  DecodedImage out;
  out.length = c.at<uint32_t>(0);
  out.version = c.at<uint32_t>(4);
  out.headerLength = c.at<uint32_t>(8);
  out.mode = c.at<uint32_t>(12);
  out.traceCount = c.at<uint32_t>(16);
  out.time = c.text(40, 32);
  out.comment = c.text(72, 32);
  out.start = c.at<double>(136);
  out.stop = c.at<double>(144);
  out.points = c.at<int64_t>(152);
  std::size_t p = 168 + 8 * std::size_t{c.at<uint32_t>(160)};
  const std::size_t q = p + 8 + 16 * std::size_t{c.at<uint32_t>(p)};
  std::size_t t = q + 8 + 16 * std::size_t{c.at<uint32_t>(q)};
  for (uint32_t n = 0; n < out.traceCount; ++n) {
    DecodedTrace tr;
    tr.nextRecord = c.at<uint32_t>(t);
    tr.pointBlock = c.at<uint32_t>(t + 4);
    tr.flags = c.at<uint32_t>(t + 8);
    tr.voltageChannel = c.at<uint32_t>(t + 12);
    const uint32_t k1 = c.at<uint32_t>(t + 16);
    for (uint32_t k = 0; k < k1; ++k) tr.voltageRanges.push_back(c.at<float>(t + 20 + 4 * k));
    const std::size_t u = t + 20 + 4 * std::size_t{k1};
    tr.currentChannel = c.at<uint32_t>(u);
    const uint32_t k2 = c.at<uint32_t>(u + 4);
    for (uint32_t k = 0; k < k2; ++k) tr.currentRanges.push_back(c.at<float>(u + 8 + 4 * k));
    const std::size_t v = u + 8 + 4 * std::size_t{k2};
    tr.loadRC = {c.at<double>(v + 32), c.at<double>(v + 40)};
    tr.outputChannel = c.at<uint32_t>(v + 48);
    tr.extVoltageGain = c.at<float>(v + 52);
    tr.extCurrentGain = c.at<float>(v + 56);
    tr.voltageOffset = c.at<double>(v + 64);
    tr.currentOffset = c.at<double>(v + 72);
    tr.points = c.at<uint32_t>(v + 128);
    tr.pointSize = c.at<uint32_t>(v + 132);
    for (uint32_t i = 0; i < tr.points; ++i) {
      const std::size_t point = v + 136 + 104 * std::size_t{i};
      tr.openTrace.emplace_back(c.at<double>(point + 24), c.at<double>(point + 32));
    }
    t = v + 136 + 104 * std::size_t{tr.points};
    out.traces.push_back(tr);
  }
  if (t != image.size()) throw std::runtime_error("image ends at " + std::to_string(t));
  return out;
}

}  // namespace test
}  // namespace quelmar
