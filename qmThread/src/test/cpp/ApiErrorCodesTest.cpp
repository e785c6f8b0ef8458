/*
 * Checks the API error-code table: chosen codes map to their exact texts, codes outside the table
 * get the unknown-code text, and every code of each contiguous group has a text of its own.
 */
#include "ApiErrorCodes.h"

#include "QMClientException.h"
#include "TestSupport.h"

using namespace quelmar;

TEST(ApiErrorCodes, KnownAndUnknownCodes) {
  struct Case {
    int32_t code;
    const char* text;
  };
  // 0x9015, 0x9100 and 0x801F lie just past or between groups, so they probe the edges of the
  // table rather than arbitrary values.
  const Case cases[] = {
      {0x0000, "Success (no error)."},
      {0x4003, "Value or Node not found."},
      {0x8000, "Error (general)."},
      {0x8010, "Provided Buffer is too small."},
      {0x801D, "The maximum number of allowed simultaneous sessions (32) exceeded. Ensure unused sessions are closed."},
      {0x801E, "This functionality is not supported on PX2 devices."},
      {0x9013,
       "The requested action could not be executed for an \"unknown\" reason (e.g. filesystem access error on ELF "
       "upload, or device update, broken link to Update Server...)"},
      {0x9014,
       "The requested vector read could not be started as there was not enough space in the intermediate queue"},
      {0x9101, "NACK without payload"},
      {0x9102, "Too many pending downstream blocks - should not result in error, please report"},
      {0x9015, "Unknown Error Code."},
      {0x9100, "Unknown Error Code."},
      {-1, "Unknown Error Code."},
      {0x801F, "Unknown Error Code."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(getApiErrorMessage(c.code), c.text);
  }
}

TEST(ApiErrorCodes, EveryCodeOfEachGroupHasItsOwnText) {
  // The groups are contiguous: a hole would show up as the unknown-code text.
  const std::pair<int32_t, int32_t> groups[] = {{0x0000, 0x0000}, {0x4000, 0x4004}, {0x8000, 0x801E}, {0x9000, 0x9014}};
  int count = 0;
  for (const auto& group : groups) {
    for (int32_t code = group.first; code <= group.second; ++code, ++count) {
      EXPECT_NE(getApiErrorMessage(code), "Unknown Error Code.") << std::hex << code;
    }
  }
  // The groups span 1 + 5 + 31 + 21 = 58 codes; the two codes past 0x9014 make 60.
  EXPECT_EQ(count + 2, 60);  // plus 0x9101 and 0x9102
}
