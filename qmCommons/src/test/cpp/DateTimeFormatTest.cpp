/*
 * Checks formatDateTime on fixed times. The compact form packs date and time around an underscore,
 * the long form uses slashes and colons, and sub-second parts are dropped. Special values print as
 * Boost's names for them.
 */
#include "DateTimeFormat.h"

#include "TestSupport.h"

#include <boost/date_time/gregorian/gregorian_types.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>

namespace quelmar {
namespace {

using boost::posix_time::ptime;

TEST(DateTimeFormat, CompactAndLongForms) {
  const ptime time(boost::gregorian::date(2019, 5, 21),
                   boost::posix_time::hours(13) + boost::posix_time::minutes(45) + boost::posix_time::seconds(1) +
                       boost::posix_time::milliseconds(250));
  // Python: datetime(2019, 5, 21, 13, 45, 1, 250000).strftime(...)
  EXPECT_EQ(formatDateTime(time, true), "20190521_134501");
  EXPECT_EQ(formatDateTime(time, false), "2019/05/21 13:45:01");
  // Year 1900 and a time of only nine seconds check that every field is zero-padded.
  const ptime early(boost::gregorian::date(1900, 1, 2), boost::posix_time::seconds(9));
  EXPECT_EQ(formatDateTime(early, false), "1900/01/02 00:00:09");
}

TEST(DateTimeFormat, SpecialValuesPrintTheirNames) {
  EXPECT_EQ(formatDateTime(ptime(), true), "not-a-date-time");
  EXPECT_EQ(formatDateTime(ptime(boost::posix_time::pos_infin), false), "+infinity");
}

}  // namespace
}  // namespace quelmar
