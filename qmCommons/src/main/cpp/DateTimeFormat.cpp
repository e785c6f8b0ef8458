#include "DateTimeFormat.h"

#include <boost/date_time/posix_time/posix_time_io.hpp>

#include <iostream>
#include <locale>
#include <sstream>

namespace quelmar {

std::string formatDateTime(const boost::posix_time::ptime& time, bool compact) {
  // The facet is owned by the locale, which deletes it with its last copy.
  auto* facet = new boost::posix_time::time_facet(compact ? "%Y%m%d_%H%M%S" : "%Y/%m/%d %H:%M:%S");
  std::ostringstream text;
  text.imbue(std::locale(std::cout.getloc(), facet));
  text << time;
  return text.str();
}

}  // namespace quelmar
