/*
 * Declares the formatter whose overrides each return one piece of log text in C#. Its definitions
 * reuse the Python method-name tables and differ from the Python syntax mainly in literals, module
 * factory names, statement ends and the // form of the progress loop.
 */
#pragma once
// Command-log syntax: C# statements for the qmDotNET class.
#include "LogFormatter.h"

namespace quelmar {

class LogFormatterNet : public LogFormatter {
 public:
  std::string preamble() override;
  std::string moduleStart(const std::string& variable, const std::string& module) override;
  std::string statementPrefix() override;
  std::string argumentSeparator() override;
  std::string quote(const std::string& text) override;
  std::string command(uint32_t code) override;
  std::string moduleCommand(uint32_t moduleCode, const std::string& variable) override;
  std::string valueSeparator() override;
  std::string listOpen() override;
  std::string listClose() override;
  std::string indent() override;
  std::string listSeparator() override;
  std::string statementEnd() override;
  std::string moduleReadLoop(uint32_t moduleCode) override;
  std::string complexValue(double real, double imaginary) override;
};

}  // namespace quelmar
