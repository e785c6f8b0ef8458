/*
 * Writes the command log as a Python script for the quelmar.qmPython module. The preamble
 * discovers the device and creates a daq server object. Each command opens a daq.name( call, or a
 * variable.name( call on a module, which statementEnd closes with ')'. The command and module
 * method tables are defined here as free functions, pythonMethodText and moduleMethodNames, and
 * the .NET formatter uses them too. Transaction codes turn a run of sets into one daq.set([...])
 * call, and strings go through pythonLiteral.
 */
#include "LogFormatterPython.h"

#include "CommandLog.h"
#include "LogMethodNames.h"

#include <cstdio>
#include <map>

namespace quelmar {

namespace {

/// A Python string literal in single quotes; backslashes, quotes and control
/// characters are escaped so that a replayed log reads the value back as text.
std::string pythonLiteral(const std::string& text) {
  std::string out = "'";
  for (unsigned char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\'': out += "\\'"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        // Other control bytes, NUL included, and DEL become a two-digit \x escape, so 0x1b is
        // written \x1b; the eight-byte buffer holds those four characters and the terminator.
        if (c < 0x20 || c == 0x7f) {
          char escaped[8];
          std::snprintf(escaped, sizeof(escaped), "\\x%02x", c);
          out += escaped;
        } else {
          // Bytes from 0x80 up are copied raw.
          out += static_cast<char>(c);
        }
    }
  }
  return out + "'";
}

}  // namespace

std::string LogFormatterPython::preamble() {
  // The time import is commented out, matching the commented time.sleep in the progress loop.
  return "#import time\n"
         "import quelmar.qmPython as qm\n"
         "# Log sequence recorded on " + logTimeStamp() + "\n"
         "discovery = qm.qmDiscovery()\n"
         "device_id = discovery.find(dev)\n"
         "device_props = discovery.get(device_id)\n"
         "daq = qm.qmDAQServer(device_props['serveraddress'], device_props['serverport'], "
         "device_props['apilevel'])\n";
}

std::string LogFormatterPython::moduleStart(const std::string& variable, const std::string& module) {
  noteModuleStart(module);
  return "# Starting module " + module + " on " + logTimeStamp() + "\n" + variable + " = daq." +
         moduleFactoryName(module) + "()";
}

std::string LogFormatterPython::statementPrefix() { return ""; }
std::string LogFormatterPython::argumentSeparator() { return ", "; }
std::string LogFormatterPython::quote(const std::string& text) { return pythonLiteral(text); }

// Returns daq.name( for a known code and an empty string otherwise, so each caller picks its own
// text for an unknown code.
std::string pythonMethodText(uint32_t code) {
  static const std::map<uint32_t, const char*> kNames = {
      {LOG_SET_DOUBLE, "setDouble"}, {LOG_SET_INT, "setInt"}, {LOG_SET_BYTE, "setByte"},
      {LOG_SET_STRING, "setString"}, {LOG_SYNC_SET_DOUBLE, "syncSetDouble"}, {LOG_SYNC_SET_INT, "syncSetInt"},
      {LOG_SYNC_SET_BYTE, "syncSetByte"}, {LOG_SYNC_SET_STRING, "syncSetString"}, {LOG_GET_DOUBLE, "getDouble"},
      {LOG_GET_INT, "getInt"}, {LOG_GET_BYTE, "getByte"}, {LOG_GET_STRING, "getString"},
      {LOG_GET_DEMOD, "getSample"}, {LOG_GET_DIO, "getDIO"}, {LOG_GET_AUXIN, "getAuxInSample"},
      {LOG_GET_COMPLEX, "getComplex"}, {LOG_LISTNODES, "listNodes"}, {LOG_SUBSCRIBE, "subscribe"},
      {LOG_UNSUBSCRIBE, "unsubscribe"}, {LOG_GET_AS_EVENT, "getAsEvent"}, {LOG_UPDATE, "update"},
      {LOG_POLL_EVENT, "pollEvent"}, {LOG_POLL, "poll"}, {LOG_CONNECT_DEVICE, "connectDevice"},
      {LOG_DISCONNECT_DEVICE, "disconnectDevice"}, {LOG_SYNC, "sync"}, {LOG_ECHO_DEVICE, "echoDevice"},
      {LOG_GET, "get"}, {LOG_SET_COMPLEX, "setComplex"}, {LOG_SET_VECTOR, "setVector"}};
  const auto found = kNames.find(code);
  return found == kNames.end() ? "" : std::string("daq.") + found->second + "(";
}

std::string LogFormatterPython::command(uint32_t code) {
  switch (code) {
    // A transaction writes its sets as elements of one list passed to daq.set. Begin opens
    // daq.set([, each set adds no method text of its own, and end closes the list with ].
    case LOG_TRANSACTION_BEGIN: return "daq.set([";
    case LOG_TRANSACTION_END: return "]";
    case LOG_TRANSACTION_SET: return "";
    default: break;
  }
  const std::string text = pythonMethodText(code);
  return text.empty() ? "# Unknown command code " + std::to_string(code) : text;
}

// Holds no module set codes, because each formatter maps those itself. Built once, as a
// function-local static, on first use and returned by reference.
const std::map<uint32_t, const char*>& moduleMethodNames() {
  static const std::map<uint32_t, const char*> kNames = {
      {LOG_MODULE_GET, ".get("}, {LOG_MODULE_GET_DOUBLE, ".getDouble("}, {LOG_MODULE_GET_INT, ".getInt("},
      {LOG_MODULE_GET_STRING, ".getString("}, {LOG_MODULE_SUBSCRIBE, ".subscribe("},
      {LOG_MODULE_UNSUBSCRIBE, ".unsubscribe("}, {LOG_MODULE_EXECUTE, ".execute("}, {LOG_MODULE_START, ".start("},
      {LOG_MODULE_FINISH, ".finish("}, {LOG_MODULE_STOP, ".stop("}, {LOG_MODULE_TRIGGER, ".trigger("},
      {LOG_MODULE_SAVE, ".save("}, {LOG_MODULE_READ, ".read("}, {LOG_MODULE_FINISHED, ".finished("},
      {LOG_MODULE_STOPPED, ".stopped("}, {LOG_MODULE_PROGRESS, ".progress("}};
  return kNames;
}

std::string LogFormatterPython::moduleCommand(uint32_t moduleCode, const std::string& variable) {
  switch (moduleCode) {
    // All five module set codes map to one generic set call, so the value type does not show in
    // the log text.
    case LOG_MODULE_SET_DOUBLE: case LOG_MODULE_SET_INT: case LOG_MODULE_SET_BYTE: case LOG_MODULE_SET_STRING:
    case LOG_MODULE_SET_COMPLEX:
      return variable + ".set(";
    default: break;
  }
  const auto found = moduleMethodNames().find(moduleCode);
  // An unknown module code gives a Python comment with the code in decimal; for example, code 3
  // gives # Unknown command code 3.
  if (found == moduleMethodNames().end()) return "# Unknown command code " + std::to_string(moduleCode);
  return variable + found->second;
}

std::string LogFormatterPython::valueSeparator() { return ""; }
std::string LogFormatterPython::listOpen() { return "["; }
std::string LogFormatterPython::listClose() { return "]"; }
std::string LogFormatterPython::indent() { return "         "; }
std::string LogFormatterPython::listSeparator() { return ","; }
// Python statements need no semicolon, so only the call's parenthesis is closed.
std::string LogFormatterPython::statementEnd() { return ")"; }

std::string LogFormatterPython::moduleReadLoop(uint32_t moduleCode) {
  // Only an execute gets the loop, and only while progressLoop is set.
  if (moduleCode != LOG_MODULE_EXECUTE || !progressLoop()) return "";
  // Each line is a # comment. Uncommented, the loop polls h.finished once a second, reads the
  // result and prints progress as a percentage.
  return "\n#result = 0\n"
         "#while not h.finished():\n"
         "  #time.sleep(1);\n"
         "  #result = h.read()\n"
         "  #print \"Progress %.2f%%\\r\" %(h.progress() * 100)\n"
         "  # Using intermediate reads you can plot an ongoing function.";
}

std::string LogFormatterPython::complexValue(double real, double imaginary) {
  // Python writes the imaginary unit as j, so 1.5 and 2 give 1.5 + 2j.
  return defaultNumberText(real) + " + " + defaultNumberText(imaginary) + "j";
}

}  // namespace quelmar
