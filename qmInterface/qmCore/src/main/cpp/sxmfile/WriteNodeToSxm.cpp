#include "WriteNodeToSxm.h"

#include "QMLog.h"
#include "ResultWaveNodes.h"
#include "SampleNodes.h"
#include "SxmChannels.h"
#include "SxmFile.h"
#include "ValueNodes.h"
#include "WaveNodes.h"
#include "qmNodeNone.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>
#include <utility>

namespace quelmar {

namespace sxmwriter {

using Buffer = std::vector<uint32_t>;

uint32_t nanWord() {
  static const uint32_t word = sxmFileWord(std::numeric_limits<float>::quiet_NaN());
  return word;
}

/// Single precision as the conversion gives it, out-of-range values as infinities
/// (a plain conversion of those would be undefined).
uint32_t wordOf(double value) {
  constexpr double kLargest = std::numeric_limits<float>::max();
  if (value > kLargest) return sxmFileWord(std::numeric_limits<float>::infinity());
  if (value < -kLargest) return sxmFileWord(-std::numeric_limits<float>::infinity());
  return sxmFileWord(static_cast<float>(value));
}

/// Pixels per image in a band of the unidirectional writer (64 KiB of words).
constexpr std::size_t kBandPixels = 16384;

uint64_t imagePixels(const ChunkHeader& header) {
  return static_cast<uint64_t>(header.gridcols) * sxmImageRows(header);
}

/// The backward image of a unidirectional grid: every row reversed. A partial last row
/// is completed with NaN first, so its values land where their pixels are.
void mirrorRows(Buffer& buffer, std::size_t columns) {
  if (const std::size_t partial = buffer.size() % columns; partial != 0) {
    buffer.resize(buffer.size() + columns - partial, nanWord());
  }
  for (auto row = buffer.begin(); row != buffer.end(); row += static_cast<std::ptrdiff_t>(columns)) {
    std::reverse(row, row + static_cast<std::ptrdiff_t>(columns));
  }
}

void mirrorBackwardChannels(std::vector<Buffer>& buffers, std::size_t columns) {
  for (std::size_t channel = 1; channel < buffers.size(); channel += 2) mirrorRows(buffers[channel], columns);
}

/// Calls f with every sample of the wave, in order, as single precision. A wave built
/// from an event fills only the buffer of its sample format; integer samples are kept
/// as their raw values.
template <class F>
void forEachScopeSample(const qmScopeWave& wave, F&& f) {
  if (!wave.wavefloat.empty()) {
    for (const float v : wave.wavefloat) f(sxmFileWord(v));
  } else if (!wave.waveint32.empty()) {
    for (const int32_t v : wave.waveint32) f(sxmFileWord(static_cast<float>(v)));
  } else {
    for (const int16_t v : wave.waveint16) f(sxmFileWord(static_cast<float>(v)));
  }
}

}  // namespace sxmwriter

WriteNodeToSxm::WriteNodeToSxm(std::string directory, std::shared_ptr<SxmFile> file)
    : m_directory(std::move(directory)), m_file(std::move(file)) {}

WriteNodeToSxm::~WriteNodeToSxm() = default;

void WriteNodeToSxm::write(qmNode& node) {
  m_file->setDirectory(m_directory);
  const CloseSaveFileOnExit guard(*m_file);
  node.accept(*this);
}

template <class T>
void WriteNodeToSxm::visitNode(qmData<T>& /*node*/) {}

void WriteNodeToSxm::visitNode(qmNodeNone& /*node*/) {}
void WriteNodeToSxm::visitNode(qmData<qmDemodSample>& node) { writeChunks(node); }
void WriteNodeToSxm::visitNode(qmData<CoreDouble>& node) { writeChunks(node); }
void WriteNodeToSxm::visitNode(qmData<qmScopeWave>& node) { writeChunks(node); }
void WriteNodeToSxm::visitNode(qmData<CoreImpedanceSample>& node) { writeChunks(node); }

template <class T>
void WriteNodeToSxm::writeChunks(qmData<T>& node) {
  for (const auto& chunkPointer : node.chunks()) {
    const qmDataChunk<T>& chunk = *chunkPointer;
    if (chunk.samples.empty() || !chunk.header) continue;
    const ChunkHeader& header = *chunk.header;
    if (header.gridcols == 0 || header.gridrows == 0) continue;
    const bool imageLess = sxmImageRows(header) == 0;
    if (header.griddirection == 2 && header.gridrows % 2 != 0) {
      QM_LOG(logging::warning) << "The bidirectional grid of " << m_file->nodePath() << " has an odd number of rows ("
                               << header.gridrows << "); "
                               << (imageLess ? "no SXM file is written for it."
                                             : "its last forward row is left out of the SXM images.");
    }
    if (imageLess) continue;
    // The grid comes with the data: one far beyond any scan would fill the disk with
    // padding, so such a chunk is reported and left out rather than written.
    if (sxmwriter::imagePixels(header) > kSxmMaxImagePixels) {
      QM_LOG(logging::error) << "The grid of " << m_file->nodePath() << " (" << header.gridcols << " x "
                             << header.gridrows << ") is too large for an SXM image; no SXM file is written for it.";
      continue;
    }

    m_file->openImageFile();
    m_file->writeHeader<T>(chunk.header);
    m_file->writeDataMarker();
    if constexpr (!std::is_same_v<T, qmScopeWave>) {
      if (header.griddirection != 2) {
        writeUnidirectional(chunk);
        m_file->finishImageFile();
        continue;
      }
    }
    auto& buffers = m_file->channelData();
    buffers.resize(kSxmChannelCount<T>);
    for (auto& buffer : buffers) buffer.clear();
    if (header.griddirection == 2) {
      fillBidirectional(chunk);
    } else if constexpr (std::is_same_v<T, qmScopeWave>) {
      fillUnidirectional(chunk);
    }
    m_file->writeChannelData(sxmwriter::imagePixels(header));
    m_file->finishImageFile();
  }
}

template <class T>
void WriteNodeToSxm::writeUnidirectional(const qmDataChunk<T>& chunk) {
  constexpr std::size_t kQuantities = SxmChannels<T>::quantities.size();
  const ChunkHeader& header = *chunk.header;
  const uint64_t pixels = sxmwriter::imagePixels(header);
  const uint64_t count = std::min<uint64_t>(chunk.samples.size(), pixels);
  const uint64_t columns = header.gridcols;
  std::vector<sxmwriter::Buffer> words(kQuantities);
  // The words of samples first .. first + n - 1 per quantity; NaN beyond the samples.
  const auto fill = [&](uint64_t first, std::size_t n) {
    for (auto& image : words) image.assign(n, sxmwriter::nanWord());
    const auto filled = static_cast<std::size_t>(count > first ? std::min<uint64_t>(count - first, n) : 0);
    for (std::size_t i = 0; i < filled; ++i) {
      const auto values = SxmChannels<T>::values(chunk.samples[static_cast<std::size_t>(first + i)]);
      for (std::size_t k = 0; k < kQuantities; ++k) words[k][i] = sxmwriter::wordOf(values[k]);
    }
  };
  m_file->beginChannelData(pixels);
  if (columns <= sxmwriter::kBandPixels) {
    // Bands of whole rows, each row mirrored in place for the backward image.
    const uint64_t bandRows = sxmwriter::kBandPixels / columns;
    for (uint64_t first = 0; first < pixels; first += bandRows * columns) {
      const auto n = static_cast<std::size_t>(std::min<uint64_t>(pixels - first, bandRows * columns));
      fill(first, n);
      for (std::size_t k = 0; k < kQuantities; ++k) {
        m_file->writeChannelWords(2 * k, first, words[k].data(), n);
        sxmwriter::mirrorRows(words[k], static_cast<std::size_t>(columns));
        m_file->writeChannelWords(2 * k + 1, first, words[k].data(), n);
      }
    }
    return;
  }
  // Rows wider than a band go in pieces; the backward piece reads the mirrored columns.
  for (uint64_t rowStart = 0; rowStart < pixels; rowStart += columns) {
    for (uint64_t column = 0; column < columns; column += sxmwriter::kBandPixels) {
      const auto n = static_cast<std::size_t>(std::min<uint64_t>(columns - column, sxmwriter::kBandPixels));
      fill(rowStart + column, n);
      for (std::size_t k = 0; k < kQuantities; ++k) {
        m_file->writeChannelWords(2 * k, rowStart + column, words[k].data(), n);
      }
      fill(rowStart + columns - column - n, n);
      for (std::size_t k = 0; k < kQuantities; ++k) {
        std::reverse(words[k].begin(), words[k].end());
        m_file->writeChannelWords(2 * k + 1, rowStart + column, words[k].data(), n);
      }
    }
  }
}

void WriteNodeToSxm::fillUnidirectional(const qmDataChunk<qmScopeWave>& chunk) {
  auto& buffers = m_file->channelData();
  const uint64_t pixels = sxmwriter::imagePixels(*chunk.header);
  for (const auto& wave : chunk.samples) {
    sxmwriter::forEachScopeSample(wave, [&buffers, pixels](uint32_t word) {
      if (buffers[0].size() >= pixels) return;
      buffers[0].push_back(word);
      buffers[1].push_back(word);
    });
  }
  sxmwriter::mirrorBackwardChannels(buffers, chunk.header->gridcols);
}

template <class T>
void WriteNodeToSxm::fillBidirectional(const qmDataChunk<T>& chunk) {
  auto& buffers = m_file->channelData();
  const ChunkHeader& header = *chunk.header;
  // Whole pairs of rows only: an unpaired last forward row has no backward image.
  const uint64_t count = std::min<uint64_t>(chunk.samples.size(), 2 * sxmwriter::imagePixels(header));
  uint32_t column = 0;
  uint64_t row = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t direction = row % 2;
    const auto values = SxmChannels<T>::values(chunk.samples[i]);
    for (std::size_t k = 0; k < values.size(); ++k) buffers[2 * k + direction].push_back(sxmwriter::wordOf(values[k]));
    if (++column == header.gridcols) {
      column = 0;
      ++row;
    }
  }
}

// Each wave is one pair of lines: its first gridcols samples go forward, the rest
// backward.
void WriteNodeToSxm::fillBidirectional(const qmDataChunk<qmScopeWave>& chunk) {
  auto& buffers = m_file->channelData();
  const ChunkHeader& header = *chunk.header;
  const uint64_t pixels = sxmwriter::imagePixels(header);
  for (const auto& wave : chunk.samples) {
    uint64_t index = 0;
    sxmwriter::forEachScopeSample(wave, [&buffers, &index, &header, pixels](uint32_t word) {
      sxmwriter::Buffer& buffer = buffers[index++ < header.gridcols ? 0 : 1];
      if (buffer.size() < pixels) buffer.push_back(word);
    });
  }
}

}  // namespace quelmar
