// The program image of a facade's compilation: the waveforms, the machine words and the
// metadata sections the device and the tools read back.
#include "AWGCompilerImpl.h"

#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <sstream>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include "ElfException.h"
#include "ElfWriter.h"
#include "ErrorMessages.h"
#include "FileOpen.h"
#include "MessageIds.h"
#include "ProgramReport.h"
#include "QMException.h"
#include "Waveform.h"

namespace quelmar {
namespace awg_compiler_elf {

constexpr uint32_t kCompilerRevision = 0xF95A;
constexpr std::size_t kDeflateChunk = 32768;

std::string deflateSectionText(const std::string& text, const std::string& outputPath) {
  z_stream stream{};
  if (deflateInit(&stream, 9) != Z_OK) QM_THROW(QMAWGCompilerException(ErrorMessages::format(msg::kCouldNotCompressSectionsOutputFile, outputPath)));
  std::string result;
  unsigned char buffer[kDeflateChunk];
  const unsigned char* next = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t remaining = text.size();
  int code = Z_OK;
  // avail_in is narrower than a text may be long: the input goes in as large pieces
  // as it takes, finishing with the last one.
  while (code == Z_OK) {
    if (stream.avail_in == 0) {
      const std::size_t piece = std::min<std::size_t>(remaining, std::numeric_limits<uInt>::max());
      stream.next_in = const_cast<unsigned char*>(next);
      stream.avail_in = static_cast<uInt>(piece);
      next += piece;
      remaining -= piece;
    }
    stream.next_out = buffer;
    stream.avail_out = sizeof buffer;
    code = deflate(&stream, remaining == 0 ? Z_FINISH : Z_NO_FLUSH);
    result.append(reinterpret_cast<const char*>(buffer), sizeof buffer - stream.avail_out);
  }
  deflateEnd(&stream);
  if (code != Z_STREAM_END) QM_THROW(QMAWGCompilerException(ErrorMessages::format(msg::kCouldNotCompressSectionsOutputFile, outputPath)));
  return result;
}

std::string compactJson(const boost::property_tree::ptree& tree) {
  std::ostringstream text;
  boost::property_tree::write_json(text, tree, false);
  return text.str();
}

std::string makeArgumentsJson(const std::string& destination, const std::string& sourcePath,
                              const std::vector<std::string>& wavePaths) {
  boost::property_tree::ptree tree;
  tree.put("destination", destination);
  if (!sourcePath.empty()) tree.put("source", sourcePath);
  boost::property_tree::ptree waves;
  for (const std::string& path : wavePaths) waves.push_back({"", boost::property_tree::ptree(path)});
  tree.add_child("waves", waves);
  return compactJson(tree);
}

std::string makeVersionJson(DeviceType type, int32_t bitstreamRevision) {
  boost::property_tree::ptree tree;
  tree.put("compiler", std::to_string(kCompilerRevision));
  tree.put("target", type == DeviceType::TORVA ? "dobrek" : "vantrel");
  tree.put("bitstream", std::to_string(bitstreamRevision));
  return compactJson(tree);
}

void appendWord(std::string& bytes, uint32_t word) {
  for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<char>((word >> shift) & 0xFF));
}

std::string makeVersionBin(DeviceType type, int32_t bitstreamRevision) {
  std::string bytes;
  appendWord(bytes, kCompilerRevision);
  bytes += type == DeviceType::TORVA ? "dobr" : "vant";
  appendWord(bytes, static_cast<uint32_t>(bitstreamRevision));
  appendWord(bytes, 0);
  return bytes;
}

std::string wordBytes(const std::vector<int32_t>& words) {
  std::string bytes;
  bytes.reserve(words.size() * 4);
  for (int32_t word : words) appendWord(bytes, static_cast<uint32_t>(word));
  return bytes;
}

void addBytesSection(ElfWriter& writer, const std::string& name, const std::string& text) {
  // A section size is 32 bits wide: a longer text is refused rather than cut.
  if (text.size() > std::numeric_limits<uint32_t>::max()) {
    throw ElfException("section '" + name + "' is too large for the image");
  }
  writer.addSection(text.data(), static_cast<uint32_t>(text.size()), name);
}

}  // namespace awg_compiler_elf

void AWGCompilerImpl::writeElf(const std::string& path) {
  namespace elf = awg_compiler_elf;
  // A failed compilation has said so already; its image is not written, nor is an
  // earlier one in its place.
  if (m_outcome == Outcome::FAILED) return;
  const std::vector<uint32_t>& words = m_assembler.getMachineCode();
  if (words.empty()) {
    // Nothing written would leave an older image of the same name for the upload.
    failWith(ErrorMessages::format(msg::kNothingWriteEmptyInput));
  }

  bool saved = false;
  std::string reason;
  try {
    ElfWriter writer(2);
    writer.setEntry(m_config.memoryBase);
    for (const std::shared_ptr<Waveform>& waveform : m_imageWaveforms.waveforms)
      writer.addWaveformSection(waveform, m_config.waveFormat);
    writer.setEntry(m_imageWaveforms.codeAddress);
    writer.addTextSection(words);

    elf::addBytesSection(writer, ".filename", std::filesystem::path(path).filename().string());
    if (m_config.compressSections) {
      elf::addBytesSection(writer, ".c", elf::deflateSectionText(m_sourceText, path));
      elf::addBytesSection(writer, ".asm", elf::deflateSectionText(m_listing, path));
    } else {
      elf::addBytesSection(writer, ".c", m_sourceText);
      elf::addBytesSection(writer, ".asm", m_listing);
    }
    elf::addBytesSection(writer, ".linenr", elf::wordBytes(m_result.lineNumbers));
    elf::addBytesSection(writer, ".nodes", elf::wordBytes(m_result.usedNodes));
    const int32_t channelWord = static_cast<int32_t>(m_result.usedOutputMask);
    elf::addBytesSection(writer, ".channels", elf::wordBytes({channelWord, m_result.usesAux ? 1 : 0}));
    elf::addBytesSection(writer, ".timing", m_result.report);
    elf::addBytesSection(writer, ".waveforms", m_imageWaveforms.descriptor);
    elf::addBytesSection(writer, ".arguments", elf::makeArgumentsJson(path, m_sourcePath, m_wavePaths));
    const int32_t revision = m_constants.minBitstreamRevision;
    elf::addBytesSection(writer, ".version_json", elf::makeVersionJson(m_config.deviceType, revision));
    elf::addBytesSection(writer, ".version_bin", elf::makeVersionBin(m_config.deviceType, revision));
    // The source and listing sections count as well: the device takes the whole file.
    requireImageFits(writer.imageSize(), true);
    saved = writer.save(path, reason);
  } catch (const ElfException& e) {
    // The image layer's own exception is no QMException: the module would not catch it.
    QM_THROW(QMAWGCompilerException(e.what()));
  }
  // The catalog's text leads; the reason after it tells a full disk from a missing
  // folder. Kept among the messages too, so that it is read beside any warnings.
  if (!saved) failWith(textWithReason(ErrorMessages::format(msg::kCouldNotWriteFileInvalidPath, path), reason));
}

}  // namespace quelmar
