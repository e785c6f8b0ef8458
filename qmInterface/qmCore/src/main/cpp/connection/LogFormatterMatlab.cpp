/*
 * Writes the command log as a MATLAB script that drives the qmDAQ function. The preamble discovers
 * and connects the device. Each command becomes an unclosed qmDAQ('name' call opening, which
 * statementEnd's ');' can close. Text values pass through matlabLiteral and numbers through
 * defaultNumberText. Method names come from two local maps, one for each code space; an unknown
 * code yields a line starting with % in place of a call. The progress loop added after an execute
 * is itself written as comments.
 */
#include "LogFormatterMatlab.h"

#include "CommandLog.h"

#include <map>

namespace quelmar {

namespace {

// Bytes below space and DEL count as control characters. Bytes from 0x80 up pass unchanged, so
// multibyte UTF-8 text stays inside the literal.
bool isControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

/// A MATLAB char literal: apostrophes doubled. Control characters cannot stand inside
/// a literal, so such a text becomes a concatenation of literals and char(n) values.
std::string matlabLiteral(const std::string& text) {
  // parts collects the space-separated pieces of the bracketed concatenation. literal holds the
  // run of ordinary characters since the last control character.
  std::string parts;
  std::string literal;
  bool hasControl = false;
  // Joins the pieces with one space between them and none before the first.
  const auto addPart = [&parts](const std::string& part) { parts += (parts.empty() ? "" : " ") + part; };
  for (unsigned char c : text) {
    if (isControl(c)) {
      // The pending run is flushed before the control byte so the order of characters is kept: for
      // x, newline, y the pieces become 'x', char(10) and 'y', and the result is ['x' char(10)
      // 'y'].
      if (!literal.empty()) addPart("'" + literal + "'");
      literal.clear();
      addPart("char(" + std::to_string(static_cast<int>(c)) + ")");
      hasControl = true;
      continue;
    }
    literal += static_cast<char>(c);
    // Doubling an apostrophe keeps it inside the literal, so a'b becomes 'a''b'.
    if (c == '\'') literal += '\'';
  }
  // Without control characters no brackets are needed, and an empty text gives ''.
  if (!hasControl) return "'" + literal + "'";
  // A text made only of control characters leaves literal empty here, so a lone newline gives
  // [char(10)].
  if (!literal.empty()) addPart("'" + literal + "'");
  return "[" + parts + "]";
}

}  // namespace

std::string LogFormatterMatlab::preamble() {
  return "function qmVove(host, port)\n"
         "% Log sequence recorded on " + logTimeStamp() + "\n"
         "device_id = lower(qmDAQ('discoveryFind', dev));\n"
         "device_props = qmDAQ('discoveryGet', device_id);\n"
         "qmDAQ('connect', device_props.serveraddress, device_props.serverport, device_props.apilevel);\n";
}

std::string LogFormatterMatlab::moduleStart(const std::string& variable, const std::string& module) {
  noteModuleStart(module);
  return "% Starting module " + module + " on " + logTimeStamp() + "\n" + variable + " = qmDAQ('" +
         moduleFactoryName(module) + "');";
}

std::string LogFormatterMatlab::statementPrefix() { return ""; }
std::string LogFormatterMatlab::argumentSeparator() { return ", "; }
std::string LogFormatterMatlab::quote(const std::string& text) { return matlabLiteral(text); }

std::string LogFormatterMatlab::command(uint32_t code) {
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
  // An unknown code yields text beginning with %, which MATLAB reads as a comment rather than a
  // call.
  if (found == kNames.end()) return "% Unknown command code for qmDAQ('nnn'";
  return std::string("qmDAQ('") + found->second + "'";
}

std::string LogFormatterMatlab::moduleCommand(uint32_t moduleCode, const std::string& variable) {
  // All five module set codes share MATLAB's single generic 'set' method. Reads, controls and
  // status queries each keep their own name.
  static const std::map<uint32_t, const char*> kNames = {
      {LOG_MODULE_SET_DOUBLE, "set"}, {LOG_MODULE_SET_INT, "set"}, {LOG_MODULE_SET_BYTE, "set"},
      {LOG_MODULE_SET_STRING, "set"}, {LOG_MODULE_SET_COMPLEX, "set"}, {LOG_MODULE_GET, "get"},
      {LOG_MODULE_GET_DOUBLE, "getDouble"}, {LOG_MODULE_GET_INT, "getInt"}, {LOG_MODULE_GET_STRING, "getString"},
      {LOG_MODULE_SUBSCRIBE, "subscribe"}, {LOG_MODULE_UNSUBSCRIBE, "unsubscribe"},
      {LOG_MODULE_EXECUTE, "execute"}, {LOG_MODULE_START, "start"}, {LOG_MODULE_FINISH, "finish"},
      {LOG_MODULE_STOP, "stop"}, {LOG_MODULE_TRIGGER, "trigger"}, {LOG_MODULE_SAVE, "save"},
      {LOG_MODULE_READ, "read"}, {LOG_MODULE_FINISHED, "finished"}, {LOG_MODULE_STOPPED, "stopped"},
      {LOG_MODULE_PROGRESS, "progress"}};
  const auto found = kNames.find(moduleCode);
  if (found == kNames.end()) return "% Unknown command code for qmDAQ('nnn', " + variable;
  return std::string("qmDAQ('") + found->second + "', " + variable;
}

// Values follow the previous argument with the same ', ' that separates arguments, whereas the
// Python and .NET syntaxes use no separator here.
std::string LogFormatterMatlab::valueSeparator() { return argumentSeparator(); }
std::string LogFormatterMatlab::listOpen() { return "["; }
std::string LogFormatterMatlab::listClose() { return "]"; }
std::string LogFormatterMatlab::indent() { return "         "; }
std::string LogFormatterMatlab::listSeparator() { return ", "; }
std::string LogFormatterMatlab::statementEnd() { return ");"; }

std::string LogFormatterMatlab::moduleReadLoop(uint32_t moduleCode) {
  // Only an execute gets the loop, and only while progressLoop is set; every other code adds
  // nothing.
  if (moduleCode != LOG_MODULE_EXECUTE || !progressLoop()) return "";
  // Each line is a MATLAB comment. Uncommented, the loop pauses one second per pass, reads the
  // result and prints progress scaled to percent.
  return "\n%result = [];\n"
         "%while ~qmDAQ('finished', h)\n"
         "  %pause(1);\n"
         "  %result = qmDAQ('read', h);\n"
         "  %fprintf('Progress %0.0f%%\\n', qmDAQ('progress', h) * 100);\n"
         "  % Using intermediate reads you can plot an ongoing function.\n"
         "%end";
}

std::string LogFormatterMatlab::complexValue(double real, double imaginary) {
  // Written as real + imaginary i. For example, 1.5 and -2 give 1.5 + -2i, since defaultNumberText
  // keeps the sign.
  return defaultNumberText(real) + " + " + defaultNumberText(imaginary) + "i";
}

}  // namespace quelmar
