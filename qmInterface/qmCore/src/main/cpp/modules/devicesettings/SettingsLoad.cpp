// Loading a device element of a settings file into a device: checks, switch-off pass,
// write pass in the server's listing order, final synchronisation.
#include "SettingsLoad.h"

#include "CoreConnection.h"
#include "PathLevels.h"
#include "QMClientException.h"
#include "QMEvent.h"
#include "QMLog.h"
#include "Settings.h"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/algorithm/string/trim.hpp>
#include <boost/property_tree/ptree.hpp>
#include <boost/regex.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <stdexcept>
#include <vector>

namespace quelmar {

namespace settingsload {

using boost::property_tree::ptree;

constexpr uint32_t kListSettingsLeaves = 15;  // recursive | absolute | leaves only | settings only

/// An element of the file that cannot become a value: logged and skipped, so that one
/// bad element does not leave the switched-off enables off.
class ElementError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// Options a device may lack without a warning: those that differ between families
/// of the same instrument and those that only add channels.
bool optionWorthAWarning(const std::string& name) {
  return name.find("DEMOD") == std::string::npos && name.find("PLL") == std::string::npos && name != "PX2TA" &&
         name != "PX2CA";
}

void checkDevice(const ptree& element, const std::string& deviceId,
                 const std::string& deviceType, const std::set<std::string>& options) {
  const std::string fileType = element.get<std::string>("<xmlattr>.deviceType", "<unknown>");
  if (fileType != deviceType) {
    QM_LOG(logging::warning) << "Current device type '" << deviceType
                             << "' does not match the one saved in the settings file: '" << fileType << "'";
  }
  const std::string fileSerial = element.get<std::string>("<xmlattr>.deviceSerial", "<unknown>");
  if (fileSerial != deviceId) {
    QM_LOG(logging::warning) << "Current device serial '" << deviceId
                             << "' differs from the one saved in the settings file: '" << fileSerial << "'";
  }
  for (const auto& child : element.get_child("options")) {
    if (child.first == "<xmlcomment>" || child.first == "<xmlattr>") continue;
    const std::string name = child.second.data();
    if (options.count(name) == 0 && optionWorthAWarning(name)) {
      QM_LOG(logging::warning) << "Current device does not have the option '" << name
                               << "' which is present in the settings file";
    }
  }
}

void switchOffEnables(CoreConnection& connection, const std::vector<std::string>& paths, const std::string& expression) {
  const boost::regex enables(expression, boost::regex::perl | boost::regex::icase);
  for (const std::string& path : paths) {
    if (boost::regex_match(path, enables)) connection.asyncSetInt(path, 0);
  }
  connection.sync();
}

std::string trimmed(const std::string& text) { return boost::algorithm::trim_copy(text); }

uint64_t parseUnsigned(const std::string& item) {
  const std::string text = trimmed(item);
  if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0]))) {
    throw ElementError("'" + item + "' is not an unsigned number");
  }
  errno = 0;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
  if (end != text.c_str() + text.size()) throw ElementError("'" + item + "' is not an unsigned number");
  if (errno == ERANGE) {
    throw ElementError("the value " + text + " is out of range for uint64 (0 to " +
                       std::to_string(std::numeric_limits<uint64_t>::max()) + ")");
  }
  return value;
}

/// An item of an unsigned vector of element type T: a value the type cannot hold is
/// refused, since the device would get another value than the file holds.
template <class T>
T unsignedItem(const std::string& item, const char* typeName) {
  const uint64_t value = parseUnsigned(item);
  if (value > std::numeric_limits<T>::max()) {
    throw ElementError("the value " + std::to_string(value) + " is out of range for " + typeName + " (0 to " +
                       std::to_string(std::numeric_limits<T>::max()) + ")");
  }
  return static_cast<T>(value);
}

/// The number text (trimmed) holds, or nothing when it holds none. A number too large
/// for a double is refused: underflow gives the nearest value the type holds, but a
/// finite text that overflows to infinity would be another value.
std::optional<double> realOf(const std::string& text) {
  errno = 0;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (text.empty() || end != text.c_str() + text.size()) return std::nullopt;
  if (errno == ERANGE && std::isinf(value)) throw ElementError("the value " + text + " is out of range for double");
  return value;
}

double parseReal(const std::string& item) {
  const std::optional<double> value = realOf(trimmed(item));
  if (!value) throw ElementError("'" + item + "' is not a number");
  return *value;
}

float floatItem(const std::string& item) {
  const double value = parseReal(item);
  if (std::isfinite(value) && std::fabs(value) > static_cast<double>(std::numeric_limits<float>::max())) {
    throw ElementError("the value " + trimmed(item) + " is out of range for float");
  }
  return static_cast<float>(value);
}

template <class T>
void appendElement(std::vector<uint8_t>& bytes, T value) {
  const std::size_t at = bytes.size();
  bytes.resize(at + sizeof(T));
  std::memcpy(bytes.data() + at, &value, sizeof(T));
}

/// The vector's bytes for element type code (0 to 5), one element per non-empty item.
/// The items are taken from the text in place: a list of them as strings would cost
/// some forty bytes for each item of two.
std::vector<uint8_t> vectorBytes(const std::string& text, int64_t code, std::size_t& count) {
  std::vector<uint8_t> bytes;
  count = 0;
  std::string item;
  for (std::size_t from = 0; from <= text.size();) {
    std::size_t to = text.find(',', from);
    if (to == std::string::npos) to = text.size();
    item.assign(text, from, to - from);
    from = to + 1;
    if (item.empty()) continue;
    switch (code) {
      case QM_VECTOR_UINT8: appendElement(bytes, unsignedItem<uint8_t>(item, "uint8")); break;
      case QM_VECTOR_UINT16: appendElement(bytes, unsignedItem<uint16_t>(item, "uint16")); break;
      case QM_VECTOR_UINT32: appendElement(bytes, unsignedItem<uint32_t>(item, "uint32")); break;
      case QM_VECTOR_UINT64: appendElement(bytes, parseUnsigned(item)); break;
      case QM_VECTOR_FLOAT: appendElement(bytes, floatItem(item)); break;
      default: appendElement(bytes, parseReal(item)); break;
    }
    ++count;
  }
  return bytes;
}

/// The element type code of the "vectortype" attribute: a number, else a type name.
int64_t vectorTypeCode(const std::string& attribute) {
  const std::string text = trimmed(attribute);
  errno = 0;
  char* end = nullptr;
  const long long number = std::strtoll(text.c_str(), &end, 10);
  if (!text.empty() && end == text.c_str() + text.size()) {
    return errno == ERANGE ? std::numeric_limits<int64_t>::max() : static_cast<int64_t>(number);
  }
  for (int code = QM_VECTOR_UINT8; code <= QM_VECTOR_ASCIIZ; ++code) {
    if (vectorElementTypeToString(static_cast<QMVectorElementType_enum>(code)) == text) return code;
  }
  throw ElementError("unknown vector type '" + attribute + "'");
}

void writeVector(CoreConnection& connection, const std::string& path, const ptree& value) {
  const int64_t code = vectorTypeCode(value.get<std::string>("<xmlattr>.vectortype"));
  if (code < QM_VECTOR_UINT8 || code > QM_VECTOR_ASCIIZ) {
    QM_LOG(logging::error) << "Unsupported CoreVectorData type " << code << " found while loading settings " << path;
    return;
  }
  const std::string& text = value.data();
  try {
    if (code == QM_VECTOR_ASCIIZ) {
      // The text goes with its terminating zero byte.
      connection.setVector(path, text.c_str(), static_cast<int32_t>(code), text.size() + 1);
      return;
    }
    std::size_t count = 0;
    const std::vector<uint8_t> bytes = vectorBytes(text, code, count);
    connection.setVector(path, bytes.data(), static_cast<int32_t>(code), count);
  } catch (const QMAPIException&) {
    QM_LOG(logging::warning) << "Error writing vector setting to the path '" << path << "' - ignored.";
  }
}

double complexPart(const ptree& value, const char* part) {
  const auto child = value.get_child_optional(part);
  if (!child) throw ElementError(std::string("no element ") + part);
  const auto number = child->get_value_optional<double>();
  if (!number) throw ElementError(std::string("element ") + part + " '" + child->data() + "' is not a number");
  return *number;
}

void writeNumber(CoreConnection& connection, const std::string& path, const ptree& value, bool last) {
  const double number = value.get_value<double>(std::numeric_limits<double>::quiet_NaN());
  if (std::isnan(number)) {
    // Text settings cannot be loaded; they were saved as nan. A number too large for a
    // double is no text setting: realOf refuses it, not passed over in silence.
    realOf(trimmed(value.data()));
    return;
  }
  try {
    if (last) {
      connection.syncSetDouble(path, number);
    } else {
      connection.asyncSetDouble(path, number);
    }
  } catch (const QMAPIException&) {
    QM_LOG(logging::warning) << "Error setting the value '" << number << "' to the path '" << path
                             << "' - ignored.";
  }
}

void writeNode(CoreConnection& connection, const std::string& path, const std::string& elementPath,
               const ptree& value, bool last) {
  try {
    if (value.get_child_optional("<xmlattr>.complextype")) {
      const double real = complexPart(value, "real");
      const double imag = complexPart(value, "imag");
      connection.setComplex(path, real, imag);
    } else if (value.get_child_optional("<xmlattr>.vectortype")) {
      writeVector(connection, path, value);
    } else {
      writeNumber(connection, path, value, last);
    }
  } catch (const ElementError& e) {
    QM_LOG(logging::error) << "Unable to load the settings file element '" << elementPath << "' into the path '"
                           << path << "': " << e.what() << " - skipped.";
  }
}

}  // namespace settingsload

std::string enableExpression(const std::string& deviceType, const std::set<std::string>& options) {
  std::string expression = ".*/SIGOUTS/.*/AUTORANGE|.*/EXTREFS/.*/ENABLE";
  const bool pll = options.count("PLL") != 0;
  const bool pid = options.count("PID") != 0;
  if (boost::algorithm::istarts_with(deviceType, "PX2")) {
    if (pll) expression += "|.*/PLLS/.*/ENABLE|.*/PLLS/.*/AUTOCOEFF|.*/PLLS/.*/AUTOBW";
    if (pid) expression += "|.*/PIDS/.*/ENABLE";
  } else if (pid) {
    expression += "|.*/PIDS/.*/ENABLE|.*/PLLS/.*/ENABLE|.*/PLLS/.*/AUTOCOEFF|.*/PLLS/.*/AUTOBW";
  }
  if (options.count("IA") != 0) expression += "|.*/IMPS/.*/ENABLE";
  if (options.count("BOX") != 0) expression += "|.*/INPUTPWAS/.*/INPUTINTERLOCK";
  return expression;
}

void applyDeviceSettings(CoreConnection& connection, const boost::property_tree::ptree& element,
                         const std::string& deviceId) {
  const std::string deviceType = readDeviceTypeText(connection, deviceId);
  const std::set<std::string> options = readDeviceOptions(connection, deviceId);
  settingsload::checkDevice(element, deviceId, deviceType, options);
  // Looked up before anything is switched off: a file without nodes must not leave
  // the device's enables off.
  const settingsload::ptree& nodes = element.get_child("nodes");
  const std::vector<std::string> paths = connection.listNodes("/" + deviceId, settingsload::kListSettingsLeaves);
  settingsload::switchOffEnables(connection, paths, enableExpression(deviceType, options));
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const std::string lower = lowerCasePath(paths[i]);
    const std::string elementPath = settingsElementPath(lower, deviceId);
    const auto value = elementPath.empty() ? boost::none : nodes.get_child_optional(elementPath);
    if (!value) {
      QM_LOG(logging::warning) << "Path '" << elementPath << "' not found in settings file.";
      continue;
    }
    settingsload::writeNode(connection, paths[i], elementPath, *value, i + 1 == paths.size());
  }
  connection.sync();
}

}  // namespace quelmar
