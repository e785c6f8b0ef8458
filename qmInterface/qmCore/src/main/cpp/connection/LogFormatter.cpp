/*
 * Renders logged commands as text in one of four script syntaxes: Telnet, MATLAB, Python and .NET.
 * Each `LogFormatter` points at one row of the constant `kSyntaxes` table, chosen by style; an
 * unknown style falls back to the first row, Telnet. That row's texts and function pointers decide
 * quoting, separators, preambles and how command codes become statements. Codes are turned into
 * names through the two `NamedCode` tables, using the name column the syntax selects.
 * `moduleStart` records whether the module gets a progress read loop, and `moduleReadLoop` emits
 * that loop after an execute.
 */
#include "LogFormatter.h"

#include "CommandLog.h"
#include "DateTimeFormat.h"
#include "QMLog.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <cstdio>
#include <memory>
#include <sstream>
#include <utility>

namespace quelmar {

/// One row of the syntax table: the texts and rules in which the syntaxes differ.
struct LogSyntax {
  /// Which name of a NamedCode the syntax writes.
  enum class NameColumn { kTelnet, kMethod, kNet };

  LogStyle style;
  const char* preambleHead;
  const char* preambleTail;  // after the time stamp; nullptr: the preamble has none
  const char* comment;       // starts a comment line
  const char* factoryOpen;   // around the factory call of a module start; nullptr: none
  const char* factoryClose;
  // Maps a module name to the factory method that creates it.
  std::string (*factoryName)(const std::string& module);
  std::string (*quote)(const std::string& text);
  NameColumn names;
  // Builds the opening of a command statement from its name. Codes missing from the table use
  // `unknownCommand` instead.
  std::string (*command)(const char* name);
  std::string (*unknownCommand)(uint32_t code);
  bool transactionStatements;  // the Python transaction texts
  std::string (*moduleCommand)(const char* name, const std::string& variable);
  std::string (*unknownModuleCommand)(uint32_t code, const std::string& variable);
  const char* argumentSeparator;
  const char* valueSeparator;
  const char* listSeparator;
  const char* statementEnd;
  const char* readLoop;  // after an execute with a progress loop; nullptr: never
  // A complex value is written as open, real, separator, imaginary, close: "1 + 2i" in Telnet and
  // "new Complex(1, 2)" in .NET.
  const char* complexOpen;
  const char* complexSeparator;
  const char* complexClose;
};

namespace {

/// A command or module operation by name: `method` in the MATLAB and Python syntaxes,
/// `telnet` in the Telnet one and `net` (when set, else `method`) in the .NET one.
struct NamedCode {
  uint32_t code;
  const char* method;
  const char* telnet;
  const char* net;
};

// Searched linearly. In the Telnet column, reads share "?", and commands that have no Telnet form
// begin with "# ", which makes them comment lines.
const NamedCode kCommandNames[] = {
    {LOG_SET_DOUBLE, "setDouble", "set", nullptr},
    {LOG_SET_INT, "setInt", "set", nullptr},
    {LOG_SET_BYTE, "setByte", "set", nullptr},
    {LOG_SET_STRING, "setString", "set", nullptr},
    {LOG_SYNC_SET_DOUBLE, "syncSetDouble", "syncSet", nullptr},
    {LOG_SYNC_SET_INT, "syncSetInt", "syncSet", nullptr},
    {LOG_SYNC_SET_BYTE, "syncSetByte", "syncSet", nullptr},
    {LOG_SYNC_SET_STRING, "syncSetString", "syncSet", nullptr},
    {LOG_GET_DOUBLE, "getDouble", "?", nullptr},
    {LOG_GET_INT, "getInt", "?", nullptr},
    {LOG_GET_BYTE, "getByte", "?", nullptr},
    {LOG_GET_STRING, "getString", "?", nullptr},
    {LOG_GET_DEMOD, "getSample", "?", "getDemodSample"},
    {LOG_GET_DIO, "getDIO", "?", "getDIOSample"},
    {LOG_GET_AUXIN, "getAuxInSample", "?", nullptr},
    {LOG_GET_COMPLEX, "getComplex", "?", nullptr},
    {LOG_LISTNODES, "listNodes", "ls", nullptr},
    {LOG_SUBSCRIBE, "subscribe", "subs", nullptr},
    {LOG_UNSUBSCRIBE, "unsubscribe", "unsubs", nullptr},
    {LOG_GET_AS_EVENT, "getAsEvent", "# getAsEvent", nullptr},
    {LOG_UPDATE, "update", "update", nullptr},
    {LOG_POLL_EVENT, "pollEvent", "# pollEvent", nullptr},
    {LOG_POLL, "poll", "# poll", nullptr},
    {LOG_CONNECT_DEVICE, "connectDevice", "# connectDevice", nullptr},
    {LOG_DISCONNECT_DEVICE, "disconnectDevice", "# disconnectDevice", nullptr},
    {LOG_SYNC, "sync", "# sync", nullptr},
    {LOG_ECHO_DEVICE, "echoDevice", "# echoDevice", nullptr},
    {LOG_GET, "get", "?", nullptr},
    {LOG_SET_COMPLEX, "setComplex", "set", nullptr},
    {LOG_SET_VECTOR, "setVector", "set", nullptr},
};

// In the .NET syntax, a row with a `net` name writes that name instead of `method`.
const NamedCode kModuleCommandNames[] = {
    {LOG_MODULE_SET_DOUBLE, "set", "set", nullptr},
    {LOG_MODULE_SET_INT, "set", "set", "setDouble"},
    {LOG_MODULE_SET_BYTE, "set", "set", "setInt"},
    {LOG_MODULE_SET_STRING, "set", "set", "setString"},
    {LOG_MODULE_SET_COMPLEX, "set", "set", "setComplex"},
    {LOG_MODULE_GET, "get", "get", nullptr},
    {LOG_MODULE_GET_DOUBLE, "getDouble", "get", nullptr},
    {LOG_MODULE_GET_INT, "getInt", "get", nullptr},
    {LOG_MODULE_GET_STRING, "getString", "get", nullptr},
    {LOG_MODULE_SUBSCRIBE, "subscribe", "subscribe", nullptr},
    {LOG_MODULE_UNSUBSCRIBE, "unsubscribe", "unsubscribe", nullptr},
    {LOG_MODULE_EXECUTE, "execute", "execute", nullptr},
    {LOG_MODULE_START, "start", "start", nullptr},
    {LOG_MODULE_FINISH, "finish", "finish", nullptr},
    {LOG_MODULE_STOP, "stop", "stop", nullptr},
    {LOG_MODULE_TRIGGER, "trigger", "trigger", nullptr},
    {LOG_MODULE_SAVE, "save", "save", nullptr},
    {LOG_MODULE_READ, "read", "read", nullptr},
    {LOG_MODULE_FINISHED, "finished", "finished", nullptr},
    {LOG_MODULE_STOPPED, "stopped", "stopped", nullptr},
    {LOG_MODULE_PROGRESS, "progress", "progress", nullptr},
};

// Returns nullptr for a code missing from the table, which sends callers to the unknown-code
// texts. The Telnet column always uses `telnet`, and the .NET column falls back to `method`.
template <std::size_t N>
const char* nameOf(const NamedCode (&table)[N], uint32_t code, LogSyntax::NameColumn column) {
  for (const NamedCode& row : table) {
    if (row.code != code) continue;
    if (column == LogSyntax::NameColumn::kTelnet) return row.telnet;
    return column == LogSyntax::NameColumn::kNet && row.net != nullptr ? row.net : row.method;
  }
  return nullptr;
}

/// A control character as an escape: printf format of its code.
std::string escapedControl(unsigned char c, const char* format) {
  char escaped[8];
  std::snprintf(escaped, sizeof(escaped), format, c);
  return escaped;
}

// Control means the C0 range and DEL. Bytes from 0x80 up pass through unescaped.
bool isControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

/// How a syntax escapes a text: the quote around it, none for bare words; whether a zero
/// byte has a short escape of its own; the printf format of the other control characters.
/// Inside quotes a backslash and the quote itself are escaped too.
struct EscapeRules {
  char quote;
  bool shortZero;
  const char* controlFormat;
};

// The backslash and quote test comes first and applies only inside quotes, so a bare Telnet word
// keeps its backslashes. Newline, carriage return and tab get their short escapes in every syntax.
// For example, the Python literal of "a'b" plus a newline is 'a\'b\n'.
std::string escapedText(const std::string& text, const EscapeRules& rules) {
  const bool quoted = rules.quote != '\0';
  std::string out;
  if (quoted) out += rules.quote;
  for (unsigned char c : text) {
    if (quoted && (c == '\\' || c == static_cast<unsigned char>(rules.quote))) {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\0' && rules.shortZero) {
      out += "\\0";
    } else if (isControl(c)) {
      out += escapedControl(c, rules.controlFormat);
    } else {
      out += static_cast<char>(c);
    }
  }
  if (quoted) out += rules.quote;
  return out;
}

// Telnet commands take their arguments as bare words, one command per line: only a
// control character could break out of its line, so those are written as escapes.
std::string telnetLiteral(const std::string& text) { return escapedText(text, {'\0', false, "\\x%02x"}); }

/// A MATLAB char literal: apostrophes doubled. Control characters cannot stand inside
/// a literal, so such a text becomes a concatenation of literals and char(n) values.
std::string matlabLiteral(const std::string& text) {
  // Apostrophes are doubled inside a literal piece, and each control character is cut out as
  // char(n). For example, "ab" + newline + "cd" gives ['ab' char(10) 'cd'], "it's" gives 'it''s',
  // and an empty text gives ''.
  std::string parts;
  std::string literal;
  bool hasControl = false;
  const auto addPart = [&parts](const std::string& part) { parts += (parts.empty() ? "" : " ") + part; };
  for (unsigned char c : text) {
    if (isControl(c)) {
      if (!literal.empty()) addPart("'" + literal + "'");
      literal.clear();
      addPart("char(" + std::to_string(static_cast<int>(c)) + ")");
      hasControl = true;
      continue;
    }
    literal += static_cast<char>(c);
    if (c == '\'') literal += '\'';
  }
  if (!hasControl) return "'" + literal + "'";
  if (!literal.empty()) addPart("'" + literal + "'");
  return "[" + parts + "]";
}

/// A Python string literal in single quotes, read back as the same text by a replayed log.
std::string pythonLiteral(const std::string& text) { return escapedText(text, {'\'', false, "\\x%02x"}); }

/// A C# string literal.
std::string csharpLiteral(const std::string& text) { return escapedText(text, {'"', true, "\\u%04x"}); }

std::string telnetCommand(const char* name) { return name; }
// MATLAB statements call `qmDAQ` with the command name as the first argument, while Python and
// .NET call methods on `daq`.
std::string matlabCommand(const char* name) { return std::string("qmDAQ('") + name + "'"; }
std::string daqCommand(const char* name) { return std::string("daq.") + name + "("; }

std::string telnetUnknownCommand(uint32_t /*code*/) { return "# unknown"; }
// MATLAB marks an unknown code with a % comment. Python and .NET both use the # comment of
// `numberedUnknownCommand`.
std::string matlabUnknownCommand(uint32_t /*code*/) { return "% Unknown command code for qmDAQ('nnn'"; }
std::string numberedUnknownCommand(uint32_t code) { return "# Unknown command code " + std::to_string(code); }

std::string telnetModuleCommand(const char* name, const std::string& /*variable*/) {
  return std::string("# module ") + name;
}
std::string matlabModuleCommand(const char* name, const std::string& variable) {
  return std::string("qmDAQ('") + name + "', " + variable;
}
// The module statement in Python and .NET is a method call on the module variable, for example
// "h.execute(".
std::string methodModuleCommand(const char* name, const std::string& variable) { return variable + "." + name + "("; }

std::string telnetUnknownModuleCommand(uint32_t /*code*/, const std::string& /*variable*/) {
  return "# module unknown";
}
std::string matlabUnknownModuleCommand(uint32_t /*code*/, const std::string& variable) {
  return "% Unknown command code for qmDAQ('nnn', " + variable;
}
std::string pythonUnknownModuleCommand(uint32_t code, const std::string& /*variable*/) {
  return "# Unknown command code " + std::to_string(code);
}
std::string netUnknownModuleCommand(uint32_t code, const std::string& /*variable*/) {
  return "// Unknown command code " + std::to_string(code);
}

// Three modules have their own factory names in .NET. All others use the shared mapping, including
// its warning for unknown names.
std::string netFactoryName(const std::string& module) {
  if (module == "trigger") return "swTrigger";
  if (module == "sweep") return "sweeper";
  if (module == "zoomFFT") return "spectrum";
  return moduleFactoryName(module);
}

/// The Python syntax writes a transaction as one set call with a list of pairs.
const std::pair<uint32_t, const char*> kPythonTransaction[] = {
    {LOG_TRANSACTION_BEGIN, "daq.set(["}, {LOG_TRANSACTION_END, "]"}, {LOG_TRANSACTION_SET, ""}};

}  // namespace

namespace {

// The initializers follow the field order of `LogSyntax`. The first row also serves as the
// fallback for unknown styles. Telnet has no factory texts and no read loop, and .NET has no
// preamble tail, so its preamble carries no time stamp.
const LogSyntax kSyntaxes[] = {
    {LOG_STYLE_TELNET,
     "# Log sequence recorded on ",
     "\n",
     "# ",
     nullptr,
     nullptr,
     moduleFactoryName,
     telnetLiteral,
     LogSyntax::NameColumn::kTelnet,
     telnetCommand,
     telnetUnknownCommand,
     false,
     telnetModuleCommand,
     telnetUnknownModuleCommand,
     " ",
     " ",
     " ",
     "",
     nullptr,
     "",
     " + ",
     "i"},
    {LOG_STYLE_MATLAB,
     "function qmVove(host, port)\n"
     "% Log sequence recorded on ",
     "\n"
     "device_id = lower(qmDAQ('discoveryFind', dev));\n"
     "device_props = qmDAQ('discoveryGet', device_id);\n"
     "qmDAQ('connect', device_props.serveraddress, device_props.serverport, device_props.apilevel);\n",
     "% ",
     " = qmDAQ('",
     "');",
     moduleFactoryName,
     matlabLiteral,
     LogSyntax::NameColumn::kMethod,
     matlabCommand,
     matlabUnknownCommand,
     false,
     matlabModuleCommand,
     matlabUnknownModuleCommand,
     ", ",
     ", ",
     ", ",
     ");",
     "\n%result = [];\n"
     "%while ~qmDAQ('finished', h)\n"
     "  %pause(1);\n"
     "  %result = qmDAQ('read', h);\n"
     "  %fprintf('Progress %0.0f%%\\n', qmDAQ('progress', h) * 100);\n"
     "  % Using intermediate reads you can plot an ongoing function.\n"
     "%end",
     "",
     " + ",
     "i"},
    {LOG_STYLE_PYTHON,
     "#import time\n"
     "import quelmar.qmPython as qm\n"
     "# Log sequence recorded on ",
     "\n"
     "discovery = qm.qmDiscovery()\n"
     "device_id = discovery.find(dev)\n"
     "device_props = discovery.get(device_id)\n"
     "daq = qm.qmDAQServer(device_props['serveraddress'], device_props['serverport'], "
     "device_props['apilevel'])\n",
     "# ",
     " = daq.",
     "()",
     moduleFactoryName,
     pythonLiteral,
     LogSyntax::NameColumn::kMethod,
     daqCommand,
     numberedUnknownCommand,
     true,
     methodModuleCommand,
     pythonUnknownModuleCommand,
     ", ",
     "",
     ",",
     ")",
     "\n#result = 0\n"
     "#while not h.finished():\n"
     "  #time.sleep(1);\n"
     "  #result = h.read()\n"
     "  #print \"Progress %.2f%%\\r\" %(h.progress() * 100)\n"
     "  # Using intermediate reads you can plot an ongoing function.",
     "",
     " + ",
     "j"},
    {LOG_STYLE_NET,
     "qmDotNET daq = new qmDotNET();\n"
     "String device_id = daq.discoveryFind(dev);\n"
     "String interface_type = daq.discoveryGetValueS(device_id, \"connected\");\n"
     "String host = daq.discoveryGetValueS(device_id, \"serveraddress\");\n"
     "long port = daq.discoveryGetValueI(device_id, \"serverport\");\n"
     "long api = daq.discoveryGetValueI(device_id, \"apilevel\");\n"
     "daq.init(host, Convert.ToUInt16(port), (QMAPIVersion_enum)api);\n"
     "daq.connectDevice(device_id, interface_type, \"\");",
     nullptr,
     "// ",
     " = daq.",
     "()",
     netFactoryName,
     csharpLiteral,
     LogSyntax::NameColumn::kNet,
     daqCommand,
     numberedUnknownCommand,
     false,
     methodModuleCommand,
     netUnknownModuleCommand,
     ", ",
     "",
     ",",
     ");",
     "\n// while (!h.finished())\n"
     "// {\n"
     "//   System.Threading.Thread.Sleep(100);\n"
     "//   double progress = h.progress() * 100;\n"
     "//   System.Diagnostics.Trace.WriteLine(progress, \"Progress\");\n"
     "//   // Using intermediate reads you can plot an ongoing function.\n"
     "// }",
     "new Complex(",
     ", ",
     ")"},
};

// Linear search by style, falling back to the first row, Telnet, when none matches.
const LogSyntax& syntaxOf(int32_t style) {
  for (const LogSyntax& syntax : kSyntaxes) {
    if (syntax.style == style) return syntax;
  }
  return kSyntaxes[0];
}

}  // namespace

LogFormatter::LogFormatter(int32_t style) : m_syntax(&syntaxOf(style)) {}

LogStyle LogFormatter::style() const { return m_syntax->style; }

std::string LogFormatter::preamble() const {
  if (m_syntax->preambleTail == nullptr) return m_syntax->preambleHead;
  return m_syntax->preambleHead + logTimeStamp() + m_syntax->preambleTail;
}

// `m_progressLoop` is set here, so a module must be started before its execute is formatted for
// the read loop to follow. For example, Python with variable "h" and module "sweep" gives the
// comment line, then "h = daq.sweep()". Telnet stops after the comment line.
std::string LogFormatter::moduleStart(const std::string& variable, const std::string& module) {
  // No read loop for the AWG and the multi-device sync modules: their execute returns at once.
  m_progressLoop = module != "awgModule" && module != "multiDeviceSyncModule";
  std::string text = m_syntax->comment + ("Starting module " + module + " on " + logTimeStamp());
  if (m_syntax->factoryOpen == nullptr) return text;
  return text + "\n" + variable + m_syntax->factoryOpen + m_syntax->factoryName(module) + m_syntax->factoryClose;
}

std::string LogFormatter::statementPrefix() const { return ""; }
std::string LogFormatter::argumentSeparator() const { return m_syntax->argumentSeparator; }
std::string LogFormatter::quote(const std::string& text) const { return m_syntax->quote(text); }

// The Python transaction codes are checked before the name table. For any other syntax they are
// looked up like ordinary codes.
std::string LogFormatter::command(uint32_t code) const {
  if (m_syntax->transactionStatements) {
    for (const auto& statement : kPythonTransaction) {
      if (statement.first == code) return statement.second;
    }
  }
  const char* name = nameOf(kCommandNames, code, m_syntax->names);
  return name == nullptr ? m_syntax->unknownCommand(code) : m_syntax->command(name);
}

std::string LogFormatter::moduleCommand(uint32_t moduleCode, const std::string& variable) const {
  const char* name = nameOf(kModuleCommandNames, moduleCode, m_syntax->names);
  if (name == nullptr) return m_syntax->unknownModuleCommand(moduleCode, variable);
  return m_syntax->moduleCommand(name, variable);
}

std::string LogFormatter::valueSeparator() const { return m_syntax->valueSeparator; }
std::string LogFormatter::listOpen() const { return "["; }
std::string LogFormatter::listClose() const { return "]"; }
std::string LogFormatter::indent() const { return "         "; }
std::string LogFormatter::listSeparator() const { return m_syntax->listSeparator; }
std::string LogFormatter::statementEnd() const { return m_syntax->statementEnd; }

// The loop is emitted only for an execute code, only in a syntax that defines one, and only when
// the last started module allowed it.
std::string LogFormatter::moduleReadLoop(uint32_t moduleCode) const {
  if (m_syntax->readLoop == nullptr || moduleCode != LOG_MODULE_EXECUTE || !progressLoop()) return "";
  return m_syntax->readLoop;
}

// Both parts use default stream formatting, which keeps six significant digits: 1.23456789 is
// written as 1.23457.
std::string LogFormatter::complexValue(double real, double imaginary) const {
  return m_syntax->complexOpen + defaultNumberText(real) + m_syntax->complexSeparator + defaultNumberText(imaginary) +
         m_syntax->complexClose;
}

// An unknown style is logged as an error but still yields a formatter. That formatter uses the
// Telnet row, so its `style()` reports Telnet, not the requested style.
LogFormatter::Ptr_t makeLogFormatter(int32_t style) {
  if (syntaxOf(style).style != style) {
    QM_LOG(logging::error) << "Unknown format type for logger. Will fall back to default.";
  }
  return std::make_unique<LogFormatter>(style);
}

// Local wall-clock time at whole-second resolution.
std::string logTimeStamp() {
  return formatDateTime(boost::posix_time::second_clock::local_time(), false);
}

// "trigger" becomes "record", and the listed modules keep their names. Any other name logs a
// warning and yields an empty factory name, which leaves the factory call in the module-start text
// without a method name.
std::string moduleFactoryName(const std::string& module) {
  static const char* const kUnchanged[] = {
      "sweep", "zoomFFT", "pllAdvisor", "pidAdvisor", "precompensationAdvisor", "deviceSettings", "saveEngine",
      "awgModule", "impedanceModule", "multiDeviceSyncModule", "scopeModule", "dataAcquisitionModule"};
  if (module == "trigger") return "record";
  for (const char* name : kUnchanged) {
    if (module == name) return module;
  }
  QM_LOG(logging::warning) << "Unknown module name for '" << module << "'.";
  return "";
}

// Uses the stream's default notation and precision, so large or tiny values may appear in exponent
// form.
std::string defaultNumberText(double value) {
  std::ostringstream text;
  text << value;
  return text.str();
}

}  // namespace quelmar
