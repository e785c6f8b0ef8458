// The read-out of a device and the conversion of its nodes into the settings document.
#include "Settings.h"

#include "CoreConnection.h"
#include "CoreVectorData.h"
#include "PathLevels.h"
#include "QMException.h"
#include "QMLog.h"
#include "ValueNodes.h"
#include "ValueRecords.h"
#include "qmData.h"

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>
#include <boost/algorithm/string/trim.hpp>
#include <boost/property_tree/ptree.hpp>

#include <cctype>
#include <cstring>
#include <iomanip>
#include <limits>
#include <sstream>
#include <type_traits>
#include <vector>

namespace quelmar {

namespace settingsnodes {

using boost::property_tree::ptree;

// Flags argument of the connection.get call in readDeviceSettings.
constexpr uint32_t kGetSettingsOnly = 8;

// One pairing of a vector element type with its text in the settings file.
struct TypeName {
  QMVectorElementType_enum type;
  const char* name;
};
// vectorElementTypeToString and vectorElementTypeTxtToEnum both search this one table, so a saved
// name always converts back to the same type; a type or name missing here throws in either
// direction.
constexpr TypeName kTypeNames[] = {{QM_VECTOR_UINT8, "uint8"},   {QM_VECTOR_UINT16, "uint16"},
                                   {QM_VECTOR_UINT32, "uint32"}, {QM_VECTOR_UINT64, "uint64"},
                                   {QM_VECTOR_FLOAT, "float"},   {QM_VECTOR_DOUBLE, "double"},
                                   {QM_VECTOR_ASCIIZ, "asciiz"}};

// Splitting with compression merges repeated "/", but a leading or trailing "/" still gives an
// empty level, e.g. "/dev8/sigins/0/range" gives "", "dev8", "sigins", "0", "range"; callers skip
// empty levels.
std::vector<std::string> pathLevels(const std::string& nodePath) {
  std::vector<std::string> levels;
  boost::algorithm::split(levels, nodePath, boost::algorithm::is_any_of("/"), boost::algorithm::token_compress_on);
  return levels;
}

/// The values of a vector of element type T joined by ","; only whole elements are read.
template <class T>
std::string joinValues(const std::vector<uint8_t>& bytes) {
  std::ostringstream text;
  // Integer division drops a trailing partial element: 7 bytes of uint16 give 3 values.
  const std::size_t count = bytes.size() / sizeof(T);
  for (std::size_t i = 0; i < count; ++i) {
    T value{};
    // Copied out byte by byte because the byte buffer need not be aligned for T.
    std::memcpy(&value, bytes.data() + i * sizeof(T), sizeof(T));
    if (i > 0) text << ',';
    if constexpr (std::is_integral_v<T>) {
      text << static_cast<uint64_t>(value);  // 8-bit values as numbers, not characters
    } else {
      // As many digits as bring the value back exactly: a load must restore what was saved.
      text << std::setprecision(std::numeric_limits<T>::max_digits10) << value;
    }
  }
  return text.str();
}

// Any element type not matched is read as double; putVector calls this only for types up to
// QM_VECTOR_DOUBLE.
std::string joinVector(const CoreVectorData& sample) {
  const std::vector<uint8_t>& bytes = *sample.vector;
  switch (sample.elementType) {
    case QM_VECTOR_UINT8: return joinValues<uint8_t>(bytes);
    case QM_VECTOR_UINT16: return joinValues<uint16_t>(bytes);
    case QM_VECTOR_UINT32: return joinValues<uint32_t>(bytes);
    case QM_VECTOR_UINT64: return joinValues<uint64_t>(bytes);
    case QM_VECTOR_FLOAT: return joinValues<float>(bytes);
    default: return joinValues<double>(bytes);
  }
}

/// The newest sample: the last one of the last chunk, else the one the node keeps.
template <class T>
const T& newestSample(const qmData<T>& node) {
  // Both checks keep lastChunk from being read on an empty node or a chunk without samples.
  if (!node.empty() && !node.lastChunk().samples.empty()) return node.lastChunk().samples.back();
  return node.lastSample();
}

// A failed transfer is only logged; the sample is still written. Numeric vectors are stored as
// joined text with the type name as attribute, ASCIIZ vectors as text with the numeric enum value
// as attribute, and any other type is logged and left out.
void putVector(ptree& nodes, const std::string& elementPath, const CoreVectorData& sample) {
  if ((sample.flags & CoreVectorData::kFlagFailed) != 0) {
    QM_LOG(logging::error) << "Vector transfer error while saving settings. Path: " << elementPath;
  }
  if (sample.elementType <= QM_VECTOR_DOUBLE) {
    ptree& element = nodes.put(elementPath, joinVector(sample));
    element.put("<xmlattr>.vectortype",
                vectorElementTypeToString(static_cast<QMVectorElementType_enum>(sample.elementType)));
    return;
  }
  if (sample.elementType == QM_VECTOR_ASCIIZ) {
    const std::vector<uint8_t>& bytes = *sample.vector;
    // An empty buffer passes and is saved as an empty string.
    if (!bytes.empty() && bytes.back() != 0) {
      QM_LOG(logging::error) << "Ascii vector data is not null-terminated. Setting will not be saved";
      return;
    }
    const auto* begin = reinterpret_cast<const char*>(bytes.data());
    // strnlen stops at the first NUL and never reads past the buffer; data() is not touched when
    // the buffer is empty.
    const std::string text = bytes.empty() ? std::string() : std::string(begin, strnlen(begin, bytes.size()));
    ptree& element = nodes.put(elementPath, text);
    element.put("<xmlattr>.vectortype", static_cast<int>(QM_VECTOR_ASCIIZ));
    return;
  }
  QM_LOG(logging::error) << "Unsupported CoreVectorData type " << sample.elementType
                         << " found while saving settings " << elementPath;
}

// Stored as a child with "real" and "imag" entries, each with 17 significant digits, tagged
// complextype="double".
void putComplex(ptree& nodes, const std::string& elementPath, const CoreComplex& sample) {
  ptree value;
  value.put("real", settingsDoubleText(sample.real));
  value.put("imag", settingsDoubleText(sample.imag));
  ptree& element = nodes.put_child(elementPath, value);
  element.put("<xmlattr>.complextype", "double");
}

}  // namespace settingsnodes

// 17 significant digits bring any double back exactly when the text is read again.
std::string settingsDoubleText(double value) {
  std::ostringstream text;
  text << std::setprecision(17) << value;
  return text.str();
}

// Only the first non-empty level counts, compared exactly (case-sensitive); a path with no
// non-empty level belongs to no device.
bool isNodeOfDevice(const std::string& nodePath, const std::string& deviceId) {
  for (const std::string& level : settingsnodes::pathLevels(nodePath)) {
    if (!level.empty()) return level == deviceId;
  }
  return false;
}

// Drops empty levels and every device-id level before the first kept one, joins the rest by "."
// and prefixes "ch" to levels starting with a digit, since an XML element name cannot begin with
// one: "/dev8/sigins/0/range" with "dev8" gives "sigins.ch0.range".
std::string settingsElementPath(const std::string& nodePath, const std::string& deviceId) {
  std::string path;
  bool started = false;
  for (const std::string& level : settingsnodes::pathLevels(nodePath)) {
    if (level.empty() || (!started && level == deviceId)) continue;
    if (started) path += '.';
    started = true;
    if (std::isdigit(static_cast<unsigned char>(level[0]))) path += "ch";
    path += level;
  }
  return path;
}

std::string vectorElementTypeToString(QMVectorElementType_enum type) {
  for (const auto& entry : settingsnodes::kTypeNames) {
    if (entry.type == type) return entry.name;
  }
  QM_THROW(QMException("Unsupported QMVectorElementType_enum value found while converting to text"));
}

QMVectorElementType_enum vectorElementTypeTxtToEnum(const std::string& name) {
  for (const auto& entry : settingsnodes::kTypeNames) {
    if (name == entry.name) return entry.type;
  }
  QM_THROW(QMException("Unrecognised text found while converting to QMVectorElementType_enum"));
}

// The sync comes first so that the read-out reflects writes issued before it.
void readDeviceSettings(CoreConnection& connection, CoreNodeTree& tree, const std::string& deviceId) {
  connection.sync();
  for (const qmNode::Ptr_t& node : connection.get("/" + deviceId, settingsnodes::kGetSettingsOnly)) {
    // Replacing keeps a later command from writing the values of an earlier read-out.
    // Keyed in lower case, as the file's element paths and device ids are.
    tree[lowerCasePath(node->name())] = node;
  }
}

// The bytes are taken as they are, without trimming.
std::string readDeviceTypeText(CoreConnection& connection, const std::string& deviceId) {
  std::vector<uint8_t> bytes;
  connection.getByte("/" + deviceId + "/features/devtype", bytes);
  return std::string(bytes.begin(), bytes.end());
}

// Trimmed, then split on single newlines without compression: a blank line between names adds an
// empty string to the set, and an empty reply gives a set holding only the empty string.
std::set<std::string> readDeviceOptions(CoreConnection& connection, const std::string& deviceId) {
  std::vector<uint8_t> bytes;
  connection.getByte("/" + deviceId + "/features/options", bytes);
  std::string text(bytes.begin(), bytes.end());
  boost::algorithm::trim(text);
  std::vector<std::string> names;
  boost::algorithm::split(names, text, boost::algorithm::is_any_of("\n"), boost::algorithm::token_compress_off);
  return std::set<std::string>(names.begin(), names.end());
}

// Nodes of other devices are skipped; each kept node goes under "nodes." by its dynamic type:
// vector, complex, or otherwise its last value as double text. Two paths mapping to the same
// element path overwrite each other.
void nodeTreeToPtree(boost::property_tree::ptree& element, const CoreNodeTree& tree, const std::string& deviceId) {
  for (const auto& [path, node] : tree) {
    if (!isNodeOfDevice(path, deviceId)) continue;
    const std::string elementPath = "nodes." + settingsElementPath(path, deviceId);
    if (const auto* vector = dynamic_cast<const qmData<CoreVectorData>*>(node.get())) {
      settingsnodes::putVector(element, elementPath, settingsnodes::newestSample(*vector));
    } else if (const auto* complex = dynamic_cast<const qmData<CoreComplex>*>(node.get())) {
      settingsnodes::putComplex(element, elementPath, settingsnodes::newestSample(*complex));
    } else {
      element.put(elementPath, settingsDoubleText(node->getLastValue()));
    }
  }
}

}  // namespace quelmar
