/*
 * Turns each connection command into one log statement in the current formatter's syntax and
 * writes it to the connection's stream. Every public logger first passes begin, which checks the
 * suppress depth, then the stream's bad state, then the mask. While a mask is set, begin also
 * writes the formatter's preamble once before the first entry. The text is then built from the
 * formatter's pieces and handed to write, which keeps a copy as the last entry. Transaction
 * loggers write without a line end, so a transaction begin and its elements build up one open
 * statement until a complete entry adds the line end.
 */
#include "CommandLog.h"

#include "SiPrefix.h"

#include <cstdio>

namespace quelmar {

namespace {

/// The code with all but its highest set bit cleared.
uint32_t highestBit(uint32_t code) {
  // Shifting and OR-ing sets every bit below the highest set bit, and the XOR then keeps only that
  // bit. Example: 0x40000002 smears to 0x7fffffff, and 0x7fffffff ^ 0x3fffffff = 0x40000000, so
  // all three transaction codes select on one mask bit; 0 stays 0.
  code |= code >> 1;
  code |= code >> 2;
  code |= code >> 4;
  code |= code >> 8;
  code |= code >> 16;
  return code ^ (code >> 1);
}

}  // namespace

std::string logNumberText(double value) {
  char text[64];
  // %.9g keeps nine significant digits, drops trailing zeros and switches to exponent form for
  // large magnitudes: 0.1 is written 0.1 and 1e10 is written 1e+10.
  std::snprintf(text, sizeof(text), "%.9g", value);
  return text;
}

std::string logVectorDescription(int32_t elementType, std::size_t count) {
  static const char* const kNames[] = {"uint8", "uint16", "uint32", "uint64", "float", "double", "char"};
  // Types 0 to 6 index the name table, and any other type, negative ones included, is named
  // unknown. Example: type 5 with 3 elements gives vector_double_3.
  const char* name = elementType >= 0 && elementType <= 6 ? kNames[elementType] : "unknown";
  return std::string("vector_") + name + "_" + std::to_string(count);
}

// Starts in the telnet style with mask 0, so until setMask only code 0 passes begin.
CommandLog::CommandLog(std::ostream& stream, std::string& lastEntry)
    : m_stream(stream), m_lastEntry(lastEntry), m_formatter(makeLogFormatter(LOG_STYLE_TELNET)) {}

void CommandLog::setStyle(int32_t style) { m_formatter = makeLogFormatter(style); }

bool CommandLog::begin(uint32_t code) {
  // Code 0 skips the mask test and is logged whenever the log is not suppressed and the stream is
  // not bad.
  if (m_suppressDepth != 0) return false;
  // Only the bad state stops the log; a failed stream is written to and drops the text.
  if (m_stream.bad()) return false;
  if (code != 0 && (highestBit(code) & m_mask) == 0) return false;
  // The preamble is flushed at once and written only once, before the first entry that passes
  // while the mask is nonzero. Entries let through with mask 0 leave it pending.
  if (m_mask != 0 && m_preamblePending) {
    m_stream << m_formatter->preamble() << '\n';
    m_stream.flush();
    m_preamblePending = false;
  }
  return true;
}

void CommandLog::write(const std::string& entry, bool complete) {
  // For transaction pieces this stores only the latest fragment, not the whole statement built so
  // far.
  m_lastEntry = entry;
  m_stream << m_lastEntry;
  // Only complete statements flush, so a partial transaction statement may stay buffered until the
  // next complete entry.
  if (complete) {
    m_stream << '\n';
    m_stream.flush();
  }
}

std::string CommandLog::pathEntry(uint32_t code, const std::string& path) {
  return m_formatter->command(code) + m_formatter->valueSeparator() + m_formatter->quote(path);
}

void CommandLog::logPlain(uint32_t code) {
  if (!begin(code)) return;
  write(m_formatter->command(code) + m_formatter->statementEnd(), true);
}

void CommandLog::logPath(uint32_t code, const std::string& path) {
  if (!begin(code)) return;
  write(pathEntry(code, path) + m_formatter->statementEnd(), true);
}

void CommandLog::logPathFlags(uint32_t code, const std::string& path, uint32_t flags) {
  // The flags go through the double formatter, so values above nine digits switch to exponent
  // form: 4294967295 is written 4.2949673e+09.
  logSetValue(code, path, logNumberText(static_cast<double>(flags)));
}

void CommandLog::logSetValue(uint32_t code, const std::string& path, const std::string& value) {
  if (!begin(code)) return;
  write(pathEntry(code, path) + m_formatter->argumentSeparator() + value + m_formatter->statementEnd(), true);
}

void CommandLog::logSetInt(uint32_t code, const std::string& path, int64_t value) {
  logSetValue(code, path, std::to_string(value));
}

void CommandLog::logSetDouble(uint32_t code, const std::string& path, double value) {
  logSetValue(code, path, logNumberText(value));
}

void CommandLog::logSetComplex(uint32_t code, const std::string& path, double real, double imaginary) {
  if (!begin(code)) return;
  write(pathEntry(code, path) + m_formatter->argumentSeparator() + m_formatter->complexValue(real, imaginary) +
            m_formatter->statementEnd(),
        true);
}

void CommandLog::logSetString(uint32_t code, const std::string& path, const std::string& value) {
  logSetText(code, path, value);
}

void CommandLog::logSetBytes(uint32_t code, const std::string& path, const std::vector<uint8_t>& value) {
  // The bytes are copied unchanged into a string and quoted like any other text.
  logSetText(code, path, std::string(value.begin(), value.end()));
}

void CommandLog::logSetText(uint32_t code, const std::string& path, const std::string& text) {
  if (!begin(code)) return;
  // A text set under the transaction code joins the open transaction statement instead of forming
  // its own line. begin has already run here, and the element helper does not call it again.
  if (code == LOG_TRANSACTION_SET) {
    logTransactionElement(path, m_formatter->quote(text));
    return;
  }
  write(pathEntry(code, path) + m_formatter->argumentSeparator() + m_formatter->quote(text) +
            m_formatter->statementEnd(),
        true);
}

void CommandLog::logSetVector(uint32_t code, const std::string& path, int32_t elementType, std::size_t count) {
  logSetValue(code, path, logVectorDescription(elementType, count));
}

void CommandLog::logTransactionBegin(uint32_t code) {
  if (!begin(code)) return;
  // Marks the next element as the first, so it follows the command directly, without a separator.
  m_transactionStart = true;
  write(m_formatter->command(code), false);
}

void CommandLog::logTransactionElement(const std::string& path, const std::string& value) {
  std::string entry;
  // Each element after the first is preceded by the argument separator, a line break and the
  // indent, so every element after the first starts its own indented line.
  if (!m_transactionStart) {
    entry = m_formatter->argumentSeparator() + "\n" + m_formatter->indent();
  }
  entry += m_formatter->listOpen() + m_formatter->quote(path) + m_formatter->argumentSeparator() + value +
           m_formatter->listClose();
  write(entry, false);
  // Reset only after writing, so the first element still sees the start flag set by
  // logTransactionBegin.
  m_transactionStart = false;
}

void CommandLog::logTransactionDouble(uint32_t code, const std::string& path, double value) {
  // logTransactionElement does no selection itself, so each transaction wrapper calls begin first.
  if (!begin(code)) return;
  logTransactionElement(path, logNumberText(value));
}

void CommandLog::logTransactionInt(uint32_t code, const std::string& path, int64_t value) {
  if (!begin(code)) return;
  logTransactionElement(path, std::to_string(value));
}

void CommandLog::logTransactionComplex(uint32_t code, const std::string& path, double real, double imaginary) {
  if (!begin(code)) return;
  logTransactionElement(path, m_formatter->complexValue(real, imaginary));
}

void CommandLog::logTransactionVector(uint32_t code, const std::string& path, int32_t elementType,
                                      std::size_t count) {
  if (!begin(code)) return;
  logTransactionElement(path, logVectorDescription(elementType, count));
}

void CommandLog::logPollEvent(uint32_t code, uint32_t timeoutMs) {
  if (!begin(code)) return;
  write(m_formatter->command(code) + m_formatter->valueSeparator() + std::to_string(timeoutMs) +
            m_formatter->statementEnd(),
        true);
}

void CommandLog::logPoll(uint32_t code, uint32_t timeoutMs, double duration) {
  if (!begin(code)) return;
  // The duration is written before the timeout, which is the reverse of the argument order.
  write(m_formatter->command(code) + m_formatter->valueSeparator() +
            formatNumberColumn(duration, false, "", 9).first + m_formatter->argumentSeparator() +
            std::to_string(timeoutMs) + m_formatter->statementEnd(),
        true);
}

}  // namespace quelmar
