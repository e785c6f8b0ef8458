#include "LogFormatter.h"

#include "DateTimeFormat.h"
#include "LogFormatterMatlab.h"
#include "LogFormatterNet.h"
#include "LogFormatterPython.h"
#include "LogFormatterTelnet.h"
#include "QMLog.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <sstream>

namespace quelmar {

LogFormatter::~LogFormatter() = default;

void LogFormatter::noteModuleStart(const std::string& module) {
  m_progressLoop = module != "awgModule" && module != "multiDeviceSyncModule";
}

LogFormatter::Ptr_t makeLogFormatter(int32_t style) {
  switch (style) {
    case LOG_STYLE_TELNET: return std::make_unique<LogFormatterTelnet>();
    case LOG_STYLE_MATLAB: return std::make_unique<LogFormatterMatlab>();
    case LOG_STYLE_PYTHON: return std::make_unique<LogFormatterPython>();
    case LOG_STYLE_NET: return std::make_unique<LogFormatterNet>();
    default:
      QM_LOG(logging::error) << "Unknown format type for logger. Will fall back to default.";
      return std::make_unique<LogFormatterTelnet>();
  }
}

std::string logTimeStamp() {
  return formatDateTime(boost::posix_time::second_clock::local_time(), false);
}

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

std::string defaultNumberText(double value) {
  std::ostringstream text;
  text << value;
  return text.str();
}

}  // namespace quelmar
