// The settings document as a file: reading an existing one, its header, the device
// elements, writing it back, and finding a device's element.
#include "Settings.h"

#include "ByteInput.h"
#include "FileOpen.h"
#include "FileWriter.h"
#include "InputFile.h"
#include "QMException.h"
#include "QMLog.h"

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include <chrono>
#include <filesystem>
#include <sstream>

namespace quelmar {

namespace settingsfile {

using boost::property_tree::ptree;

/// The XML reader descends recursively: a file nested deep enough ends the process with
/// a stack overflow instead of an error. Settings files nest a dozen levels.
constexpr std::size_t kMaxElementDepth = 1000;

/// Position after the end of the markup that begins at at, or npos when it is not
/// closed. The ends are found as the XML reader finds them, since a construct that this
/// scan and the reader end at different places would hide elements from the count:
/// comments, CDATA sections and processing instructions end at their closing marks
/// whatever they hold; other "<!" constructs at the first '>' outside square brackets
/// (a document type's internal subset); tags at the first '>' outside an attribute
/// value, which is quoted only right after its '=' (a quote elsewhere is a name char).
/// attributes counts the quoted attribute values of a tag.
std::size_t markupEnd(const std::string& text, std::size_t at, uint64_t& attributes) {
  const auto closedBy = [&](const char* mark, std::size_t from) {
    const std::size_t end = text.find(mark, from);
    return end == std::string::npos ? end : end + std::char_traits<char>::length(mark);
  };
  attributes = 0;
  if (text.compare(at, 4, "<!--") == 0) return closedBy("-->", at + 4);
  if (text.compare(at, 9, "<![CDATA[") == 0) return closedBy("]]>", at + 9);
  if (text.compare(at, 2, "<?") == 0) return closedBy("?>", at + 2);
  if (text.compare(at, 2, "<!") == 0) {
    std::size_t brackets = 0;
    for (std::size_t i = at + 2; i < text.size(); ++i) {
      if (text[i] == '[') {
        ++brackets;
      } else if (text[i] == ']') {
        if (brackets > 0) --brackets;
      } else if (text[i] == '>' && brackets == 0) {
        return i + 1;
      }
    }
    return std::string::npos;
  }
  for (std::size_t i = at + 1; i < text.size(); ++i) {
    if (text[i] == '>') return i + 1;
    if (text[i] != '=') continue;
    std::size_t value = i + 1;
    while (value < text.size() && (text[value] == ' ' || text[value] == '\t' || text[value] == '\r' ||
                                   text[value] == '\n')) {
      ++value;
    }
    if (value < text.size() && (text[value] == '"' || text[value] == '\'')) {
      const std::size_t close = text.find(text[value], value + 1);
      if (close == std::string::npos) return close;
      ++attributes;
      i = close;
    }
  }
  return std::string::npos;
}

bool onlyWhiteSpace(const std::string& text, std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < to; ++i) {
    if (text[i] != ' ' && text[i] != '\t' && text[i] != '\r' && text[i] != '\n') return false;
  }
  return true;
}

/// Throws QMException when the elements of text nest deeper than kMaxElementDepth or the
/// parsed document would hold more than kMaxSettingsFileNodes elements, attributes,
/// comments and texts. Malformed markup is left to the parser, which reports it.
void checkDocumentShape(const std::string& text, const std::string& path) {
  std::size_t depth = 0;
  uint64_t parts = 0;
  const auto count = [&](uint64_t more) {
    parts += more;
    if (parts > kMaxSettingsFileNodes) {
      QM_THROW(QMException("Settings file " + path + " holds more than " + std::to_string(kMaxSettingsFileNodes) +
                           " elements, attributes, comments and texts, the limit for settings files."));
    }
  };
  std::size_t textFrom = 0;
  for (std::size_t at = text.find('<'); at != std::string::npos; at = text.find('<', at)) {
    if (!onlyWhiteSpace(text, textFrom, at)) count(1);
    uint64_t attributes = 0;
    const std::size_t end = markupEnd(text, at, attributes);
    if (end == std::string::npos) return;
    const char kind = at + 1 < text.size() ? text[at + 1] : '\0';
    if (kind == '/') {
      if (depth > 0) --depth;
    } else if (kind == '!') {
      count(1);  // a comment or CDATA text; a document type costs nothing, counted all the same
    } else if (kind != '?') {
      // The element, and its attributes below a node of their own.
      count(1 + (attributes > 0 ? attributes + 1 : 0));
      if (text[end - 2] != '/' && ++depth > kMaxElementDepth) {
        QM_THROW(QMException("Settings file " + path + " nests elements deeper than " +
                             std::to_string(kMaxElementDepth) + " levels."));
      }
    }
    at = end;
    textFrom = end;
  }
}

std::string sizeRefusal(const std::string& path, const std::string& size) {
  return "Settings file " + path + " is " + size + " bytes, above the limit of " +
         std::to_string(kMaxSettingsFileBytes) + " bytes for settings files.";
}

int64_t secondsSinceEpoch() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace settingsfile

void readSettingsFile(boost::property_tree::ptree& tree, const std::string& path) {
  // Only "not found" means "no file yet"; any other failure of the query is the caller's.
  if (!std::filesystem::exists(std::filesystem::status(path))) return;
  // The file holds the settings of other devices too: one that cannot be read is never
  // replaced by a file holding only the devices saved now.
  try {
    readSettingsXml(path, tree);
  } catch (const QMException& e) {
    tree.clear();
    QM_THROW(QMException("Settings file " + path + " could not be read, so it was left as it is: " + e.message()));
  } catch (const std::exception& e) {
    tree.clear();
    QM_THROW(QMException("Settings file " + path + " could not be read, so it was left as it is: " + e.what()));
  }
}

void readSettingsXml(const std::string& path, boost::property_tree::ptree& tree) {
  // A FIFO in the file's place is refused, not waited on: the module's thread must end
  // its command.
  InputFile file(path);
  if (!file.is_open()) {
    QM_THROW(QMException(textWithReason("Failed to open file '" + path + "' for reading.", file.failure())));
  }
  std::string text;
  const std::string tooLarge = readFileUpTo(file, kMaxSettingsFileBytes, text);
  if (!tooLarge.empty()) QM_THROW(QMException(settingsfile::sizeRefusal(path, tooLarge)));
  if (file.bad()) QM_THROW(QMException("Failed to read file '" + path + "'."));
  parseSettingsXml(text, path, tree);
}

void parseSettingsXml(const std::string& text, const std::string& path, boost::property_tree::ptree& tree) {
  if (text.size() > kMaxSettingsFileBytes) {
    QM_THROW(QMException(settingsfile::sizeRefusal(path, std::to_string(text.size()))));
  }
  // The text that was checked is the text that is parsed: reading the file a second
  // time could parse a different one.
  settingsfile::checkDocumentShape(text, path);
  // Read in place: a string stream would copy the text.
  ByteInputStream input(text.data(), text.size());
  try {
    boost::property_tree::read_xml(input, tree, boost::property_tree::xml_parser::trim_whitespace);
  } catch (const boost::property_tree::xml_parser_error& e) {
    // Read from memory, the reader knows no file name; the user must learn which file
    // is damaged, not only the line.
    throw boost::property_tree::xml_parser_error(e.message(), path, e.line());
  }
}

void removeDeviceSettings(boost::property_tree::ptree& element) {
  for (auto child = element.begin(); child != element.end();) {
    child = child->first == "deviceSettings" ? element.erase(child) : std::next(child);
  }
}

boost::property_tree::ptree& addSettingsHeader(boost::property_tree::ptree& tree, int64_t revision) {
  if (tree.find("settings") == tree.not_found()) tree.push_back({"settings", settingsfile::ptree()});
  settingsfile::ptree& settings = tree.get_child("settings");
  settings.put("<xmlattr>.format", kSettingsFormat);
  settingsfile::ptree& head = settings.put("head", "");
  head.put("revision", revision);
  head.put("modified", settingsfile::secondsSinceEpoch());
  return settings;
}

void writeDeviceHeader(boost::property_tree::ptree& element, const std::set<std::string>& options,
                       const std::string& deviceType, const std::string& deviceId) {
  element.put("<xmlattr>.deviceType", deviceType);
  element.put("<xmlattr>.deviceSerial", deviceId);
  settingsfile::ptree& list = element.put("options", "");
  list.clear();
  for (const std::string& option : options) list.add("option", option);
}

void ptreeToFile(const boost::property_tree::ptree& tree, const std::string& path) {
  // Rendered first: a failure here must leave an existing file as it was.
  std::ostringstream text;
  boost::property_tree::write_xml(text, tree, boost::property_tree::xml_writer_make_settings<std::string>(' ', 2, "utf-8"));
  const std::string document = text.str();
  try {
    writeWholeFile(path, [&document](std::ostream& file) {
      file.write(document.data(), static_cast<std::streamsize>(document.size()));
    });
  } catch (const QMFileWriteException& e) {
    // The settings module's own words first, then what the system said.
    QM_THROW(QMIOException(textWithReason("Unable to write to file " + path, e.reason())));
  }
}

const boost::property_tree::ptree* findDeviceSettings(const boost::property_tree::ptree& tree, const std::string& key,
                                                      const std::string& attributeName, const std::string& text) {
  const auto settings = tree.find("settings");
  if (settings == tree.not_found()) {
    const auto only = tree.find(key);
    return only == tree.not_found() ? nullptr : &only->second;
  }
  for (const auto& child : settings->second) {
    if (child.first != key) continue;
    if (child.second.get<std::string>("<xmlattr>." + attributeName, "unknown") == text) return &child.second;
  }
  return nullptr;
}

}  // namespace quelmar
