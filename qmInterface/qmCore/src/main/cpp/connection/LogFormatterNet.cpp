/*
 * Writes the command log as C# code for the qmDotNET class. The preamble discovers the device,
 * initialises a daq object and connects it. Each entry opens a method call on daq or on a module
 * variable, which statementEnd closes with ');'. Method names come from pythonMethodText and
 * moduleMethodNames in the Python formatter, since both syntaxes call daq.name( and
 * variable.name(. Only the demodulator and DIO reads and the module set codes are chosen here.
 * Strings go through csharpLiteral.
 */
#include "LogFormatterNet.h"

#include "CommandLog.h"
#include "LogMethodNames.h"

#include <cstdio>
#include <map>

namespace quelmar {

namespace {

/// A C# string literal; backslashes, double quotes and control characters escaped.
std::string csharpLiteral(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      // A NUL byte becomes the escape \0 rather than staying raw inside the literal.
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char escaped[8];
          std::snprintf(escaped, sizeof(escaped), "\\u%04x", c);
          out += escaped;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

}  // namespace

std::string LogFormatterNet::preamble() {
  return "qmDotNET daq = new qmDotNET();\n"
         "String device_id = daq.discoveryFind(dev);\n"
         "String interface_type = daq.discoveryGetValueS(device_id, \"connected\");\n"
         "String host = daq.discoveryGetValueS(device_id, \"serveraddress\");\n"
         "long port = daq.discoveryGetValueI(device_id, \"serverport\");\n"
         "long api = daq.discoveryGetValueI(device_id, \"apilevel\");\n"
         "daq.init(host, Convert.ToUInt16(port), (QMAPIVersion_enum)api);\n"
         "daq.connectDevice(device_id, interface_type, \"\");";
}

std::string LogFormatterNet::moduleStart(const std::string& variable, const std::string& module) {
  noteModuleStart(module);
  std::string factory;
  // Three module names map to differently named C# factory methods. Every other name falls back to
  // moduleFactoryName, which gives an empty name for an unknown module and so produces daq.().
  if (module == "trigger") factory = "swTrigger";
  else if (module == "sweep") factory = "sweeper";
  else if (module == "zoomFFT") factory = "spectrum";
  else factory = moduleFactoryName(module);
  return "// Starting module " + module + " on " + logTimeStamp() + "\n" + variable + " = daq." + factory + "()";
}

std::string LogFormatterNet::statementPrefix() { return ""; }
std::string LogFormatterNet::argumentSeparator() { return ", "; }
std::string LogFormatterNet::quote(const std::string& text) { return csharpLiteral(text); }

std::string LogFormatterNet::command(uint32_t code) {
  // Sample reads of the demodulator and DIO use C#-specific method names. All other codes reuse
  // the Python table, whose texts already read daq.name(.
  if (code == LOG_GET_DEMOD) return "daq.getDemodSample(";
  if (code == LOG_GET_DIO) return "daq.getDIOSample(";
  const std::string text = pythonMethodText(code);
  return text.empty() ? "# Unknown command code " + std::to_string(code) : text;
}

std::string LogFormatterNet::moduleCommand(uint32_t moduleCode, const std::string& variable) {
  static const std::map<uint32_t, const char*> kSets = {
      {LOG_MODULE_SET_DOUBLE, ".set("}, {LOG_MODULE_SET_INT, ".setDouble("}, {LOG_MODULE_SET_BYTE, ".setInt("},
      {LOG_MODULE_SET_STRING, ".setString("}, {LOG_MODULE_SET_COMPLEX, ".setComplex("}};
  auto found = kSets.find(moduleCode);
  // Set codes are looked up in the local table first. All other module codes share the Python
  // table of .name( suffixes appended to the variable.
  if (found != kSets.end()) return variable + found->second;
  found = moduleMethodNames().find(moduleCode);
  if (found == moduleMethodNames().end()) return "// Unknown command code " + std::to_string(moduleCode);
  return variable + found->second;
}

std::string LogFormatterNet::valueSeparator() { return ""; }
std::string LogFormatterNet::listOpen() { return "["; }
std::string LogFormatterNet::listClose() { return "]"; }
std::string LogFormatterNet::indent() { return "         "; }
std::string LogFormatterNet::listSeparator() { return ","; }
std::string LogFormatterNet::statementEnd() { return ");"; }

std::string LogFormatterNet::moduleReadLoop(uint32_t moduleCode) {
  // Only an execute gets the loop, and only while progressLoop is set. The C# loop is written as
  // // comments and sleeps 100 ms per pass.
  if (moduleCode != LOG_MODULE_EXECUTE || !progressLoop()) return "";
  return "\n// while (!h.finished())\n"
         "// {\n"
         "//   System.Threading.Thread.Sleep(100);\n"
         "//   double progress = h.progress() * 100;\n"
         "//   System.Diagnostics.Trace.WriteLine(progress, \"Progress\");\n"
         "//   // Using intermediate reads you can plot an ongoing function.\n"
         "// }";
}

std::string LogFormatterNet::complexValue(double real, double imaginary) {
  // A complex number becomes a constructor call, so 1.5 and -2 give new Complex(1.5, -2).
  return "new Complex(" + defaultNumberText(real) + ", " + defaultNumberText(imaginary) + ")";
}

}  // namespace quelmar
