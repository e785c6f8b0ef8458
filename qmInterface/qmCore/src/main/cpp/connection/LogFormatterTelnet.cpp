/*
 * Returns the pieces of a command log in telnet syntax, from which a log sequence is built up. The
 * preamble and module starts become lines that begin with "#". Commands are bare words with their
 * arguments separated by spaces, and values appear in brackets. A call with no telnet command
 * still appears as a "#" comment, so the log keeps it. moduleStart also records its module through
 * noteModuleStart before it returns its line.
 */
#include "LogFormatterTelnet.h"

#include "CommandLog.h"

#include <cstdio>

namespace quelmar {

std::string LogFormatterTelnet::preamble() { return "# Log sequence recorded on " + logTimeStamp() + "\n"; }

std::string LogFormatterTelnet::moduleStart(const std::string& /*variable*/, const std::string& module) {
  noteModuleStart(module);
  return "# Starting module " + module + " on " + logTimeStamp();
}

std::string LogFormatterTelnet::statementPrefix() { return ""; }
std::string LogFormatterTelnet::argumentSeparator() { return " "; }
// Telnet commands take their arguments as bare words, one command per line: only a
// control character could break out of its line, so those are written as escapes.
std::string LogFormatterTelnet::quote(const std::string& text) {
  std::string out;
  // Each byte is read as unsigned char, so bytes from 0x80 up compare above 0x20 and pass through
  // unchanged, which keeps multi-byte UTF-8 text intact.
  for (unsigned char c : text) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7f) {
      // Eight characters hold the four of an escape plus the terminator.
      char escaped[8];
      std::snprintf(escaped, sizeof(escaped), "\\x%02x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string LogFormatterTelnet::command(uint32_t code) {
  // The typed variants of a set or get share one telnet word. Codes with no telnet command,
  // including ones not listed, return a "#" comment.
  switch (code) {
    case LOG_SET_DOUBLE: case LOG_SET_INT: case LOG_SET_BYTE: case LOG_SET_STRING:
    case LOG_SET_COMPLEX: case LOG_SET_VECTOR:
      return "set";
    case LOG_SYNC_SET_DOUBLE: case LOG_SYNC_SET_INT: case LOG_SYNC_SET_BYTE: case LOG_SYNC_SET_STRING:
      return "syncSet";
    case LOG_GET_DOUBLE: case LOG_GET_INT: case LOG_GET_BYTE: case LOG_GET_STRING: case LOG_GET_DEMOD:
    case LOG_GET_DIO: case LOG_GET_AUXIN: case LOG_GET_COMPLEX: case LOG_GET:
      return "?";
    case LOG_LISTNODES: return "ls";
    case LOG_SUBSCRIBE: return "subs";
    case LOG_UNSUBSCRIBE: return "unsubs";
    case LOG_GET_AS_EVENT: return "# getAsEvent";
    case LOG_UPDATE: return "update";
    case LOG_POLL_EVENT: return "# pollEvent";
    case LOG_POLL: return "# poll";
    case LOG_CONNECT_DEVICE: return "# connectDevice";
    case LOG_DISCONNECT_DEVICE: return "# disconnectDevice";
    case LOG_SYNC: return "# sync";
    case LOG_ECHO_DEVICE: return "# echoDevice";
    default: return "# unknown";
  }
}

std::string LogFormatterTelnet::moduleCommand(uint32_t moduleCode, const std::string& /*variable*/) {
  // Every module code, known or not, yields a "#" comment, and the variable is ignored.
  switch (moduleCode) {
    case LOG_MODULE_SET_DOUBLE: case LOG_MODULE_SET_INT: case LOG_MODULE_SET_BYTE: case LOG_MODULE_SET_STRING:
    case LOG_MODULE_SET_COMPLEX:
      return "# module set";
    case LOG_MODULE_GET: case LOG_MODULE_GET_DOUBLE: case LOG_MODULE_GET_INT: case LOG_MODULE_GET_STRING:
      return "# module get";
    case LOG_MODULE_SUBSCRIBE: return "# module subscribe";
    case LOG_MODULE_UNSUBSCRIBE: return "# module unsubscribe";
    case LOG_MODULE_EXECUTE: return "# module execute";
    case LOG_MODULE_START: return "# module start";
    case LOG_MODULE_FINISH: return "# module finish";
    case LOG_MODULE_STOP: return "# module stop";
    case LOG_MODULE_TRIGGER: return "# module trigger";
    case LOG_MODULE_SAVE: return "# module save";
    case LOG_MODULE_READ: return "# module read";
    case LOG_MODULE_FINISHED: return "# module finished";
    case LOG_MODULE_STOPPED: return "# module stopped";
    case LOG_MODULE_PROGRESS: return "# module progress";
    default: return "# module unknown";
  }
}

std::string LogFormatterTelnet::valueSeparator() { return " "; }
std::string LogFormatterTelnet::listOpen() { return "["; }
std::string LogFormatterTelnet::listClose() { return "]"; }
std::string LogFormatterTelnet::indent() { return "         "; }
std::string LogFormatterTelnet::listSeparator() { return " "; }
std::string LogFormatterTelnet::statementEnd() { return ""; }
std::string LogFormatterTelnet::moduleReadLoop(uint32_t /*moduleCode*/) { return ""; }

// The imaginary part follows " + " as defaultNumberText writes it, so a negative part keeps its
// own minus sign after the plus.
std::string LogFormatterTelnet::complexValue(double real, double imaginary) {
  return defaultNumberText(real) + " + " + defaultNumberText(imaginary) + "i";
}

}  // namespace quelmar
