/*
 * Forwards each public call unchanged to an AWGCompilerImpl that is built from the configuration
 * and owned through a unique pointer; all compile state lives there.
 */
#include "AWGCompiler.h"

#include "AWGCompilerImpl.h"

namespace quelmar {

AWGCompiler::AWGCompiler(const AWGCompilerConfig& config) : m_impl(std::make_unique<AWGCompilerImpl>(config)) {}

// Defaulted in this file, where AWGCompilerImpl is a complete type, because the unique pointer's
// deleter needs it.
AWGCompiler::~AWGCompiler() = default;

void AWGCompiler::setCallback(std::weak_ptr<CompileCancelCallback> callback) {
  m_impl->setCallback(std::move(callback));
}

void AWGCompiler::loadWaveforms(const std::vector<std::string>& paths) { m_impl->loadWaveforms(paths); }

void AWGCompiler::compileFile(const std::string& path) { m_impl->compileFile(path); }

void AWGCompiler::compileString(const std::string& text) { m_impl->compileString(text); }

void AWGCompiler::writeElf(const std::string& path) { m_impl->writeElf(path); }

std::string AWGCompiler::getMessageText() const { return m_impl->getMessageText(); }

}  // namespace quelmar
