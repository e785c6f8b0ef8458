#pragma once
// The device settings file: reading a device's settings from the server into a node
// tree, turning that tree into the XML document (held as a property tree) and writing
// it, and finding a device's element again. Free functions; none keeps state or locks,
// the caller (the device settings module's worker) serialises everything.
#include "CoreNodeTree.h"
#include "QMEvent.h"

#include <boost/property_tree/ptree_fwd.hpp>

#include <cstdint>
#include <set>
#include <string>

namespace quelmar {

class CoreConnection;

/// Client revision written into "head/revision" of every saved file.
constexpr int64_t kSettingsRevision = 64471;
/// Value of the root's "format" attribute.
constexpr int kSettingsFormat = 6;

/// The largest settings file read: a device's settings take some hundred kilobytes, a
/// file of many devices a few megabytes. A larger file is refused before it is read.
constexpr uint64_t kMaxSettingsFileBytes = uint64_t(64) << 20;
/// The most elements, attributes, comments and texts a settings file may hold: a device
/// has some ten thousand settings. Each costs some 400 bytes once parsed, however short
/// its text, so this bounds the parsed document (to some 800 MB) where the file size
/// cannot (a file of 64 MiB of empty elements would need some 7 GB).
constexpr uint64_t kMaxSettingsFileNodes = uint64_t(1) << 21;

/// Synchronises, then gets every settings node below "/" + deviceId and puts each into
/// tree under its own path; a path already in the tree gets the new node, so a second
/// read-out without a hand-out in between carries current values. Connection errors
/// propagate.
void readDeviceSettings(CoreConnection& connection, CoreNodeTree& tree, const std::string& deviceId);

/// Loads an existing file at path into tree (trimmed white space, comments kept). A
/// missing file leaves tree alone; a file that cannot be read or parsed throws
/// QMException "Settings file <path> could not be read, so it was left as it is: <reason>"
/// (tree empty). A failing file-status query other than "not found" propagates.
void readSettingsFile(boost::property_tree::ptree& tree, const std::string& path);

/// Parses the file at path into tree with white space trimmed (comments kept). Throws
/// QMException for a file that cannot be opened or is no regular file ("Failed to open
/// file '<path>' for reading." and the reason; a FIFO is refused, never waited on), is
/// larger than kMaxSettingsFileBytes, holds more than kMaxSettingsFileNodes parts or
/// whose elements nest deeper than the parser can follow, all before it is parsed; parse
/// errors are the property-tree reader's xml_parser_error, naming path and the line.
void readSettingsXml(const std::string& path, boost::property_tree::ptree& tree);
/// Parses text, the content of the file at path (named in errors), as readSettingsXml.
void parseSettingsXml(const std::string& text, const std::string& path, boost::property_tree::ptree& tree);

/// Erases every child "deviceSettings" of element; the other children keep their order.
void removeDeviceSettings(boost::property_tree::ptree& element);

/// Makes sure tree has a top-level "settings" with its "format" attribute and a "head"
/// holding revision and the current UTC time in seconds; returns "settings".
boost::property_tree::ptree& addSettingsHeader(boost::property_tree::ptree& tree, int64_t revision);

/// The bytes of "/" + deviceId + "/features/devtype" as text.
std::string readDeviceTypeText(CoreConnection& connection, const std::string& deviceId);

/// The names listed in "/" + deviceId + "/features/options" (trimmed, one per line).
/// A text of white space only gives one empty name.
std::set<std::string> readDeviceOptions(CoreConnection& connection, const std::string& deviceId);

/// Puts the attributes "deviceType" and "deviceSerial" on element and replaces its
/// "options" by one "option" per entry.
void writeDeviceHeader(boost::property_tree::ptree& element, const std::set<std::string>& options,
                       const std::string& deviceType, const std::string& deviceId);

/// Puts the value of every node of deviceId in tree below element's "nodes", at the
/// node's element path. Nodes of other devices are passed over; vectors that cannot be
/// stored are logged and left out.
void nodeTreeToPtree(boost::property_tree::ptree& element, const CoreNodeTree& tree, const std::string& deviceId);

/// Renders tree as XML (two-space indent, utf-8) and puts it at path whole or not at all
/// (FileWriter): QMIOException "Unable to write to file <path>: <reason>" leaves an
/// existing file as it was; nothing is written when rendering fails.
void ptreeToFile(const boost::property_tree::ptree& tree, const std::string& path);

/// The first child key of "settings" whose attribute attributeName (missing: "unknown")
/// equals text; for a tree without "settings", the top-level child key. Null if none.
/// The pointer lives as long as tree is not changed.
const boost::property_tree::ptree* findDeviceSettings(const boost::property_tree::ptree& tree, const std::string& key,
                                                      const std::string& attributeName, const std::string& text);

/// "uint8" ... "double" for 0 to 5, "asciiz" for 6; QMException for any other value.
std::string vectorElementTypeToString(QMVectorElementType_enum type);
/// The inverse of vectorElementTypeToString; QMException for any other text.
QMVectorElementType_enum vectorElementTypeTxtToEnum(const std::string& name);

/// Where a node of deviceId is kept below "nodes": its path levels joined by ".", the
/// leading empty and device-id levels dropped, every level that begins with a digit
/// prefixed with "ch" (/dev1/demods/0/rate -> demods.ch0.rate). Both the writer and
/// the loader use it, so every stored node is found again.
std::string settingsElementPath(const std::string& nodePath, const std::string& deviceId);

/// Whether nodePath is a node of deviceId: its first level equals the id.
bool isNodeOfDevice(const std::string& nodePath, const std::string& deviceId);

/// A double as the file keeps it: 17 significant digits, general notation.
std::string settingsDoubleText(double value);

}  // namespace quelmar
