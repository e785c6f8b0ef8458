#pragma once
// Time stamps as text for session names, command-log headers and file names.
#include <boost/date_time/posix_time/ptime.hpp>

#include <string>

namespace quelmar {

/// "%Y%m%d_%H%M%S" when compact, else "%Y/%m/%d %H:%M:%S"; whole seconds; the time is
/// printed as given (no time-zone conversion); special values print their names.
std::string formatDateTime(const boost::posix_time::ptime& time, bool compact);

}  // namespace quelmar
