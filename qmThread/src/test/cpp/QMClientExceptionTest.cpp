/*
 * Checks the client exception types. Each default-constructed one carries a fixed message and
 * status code. The server and not-found variants build their text from a given code, extra text or
 * path. The throw helpers attach boost throw-location info and keep the concrete type. Messages
 * print the code in decimal, so 0x8010 appears as 32784.
 */
#include "QMClientException.h"

#include "TestSupport.h"

#include <boost/exception/get_error_info.hpp>

using namespace quelmar;

TEST(QMClientException, MessagesAndCodes) {
  struct Case {
    const char* name;
    // Held by value as the base type, so each derived case is sliced on copy. The table therefore
    // checks that message and code survive in the base part alone.
    QMClientException e;
    const char* message;
    int32_t code;
  };
  const Case cases[] = {
      {"length", QMAPILengthException(),
       "QMAPILengthException with status code: 32784. Provided Buffer is too small.", 0x8010},
      {"level", QMAPILevelException(), "QMAPILevelException with status code: 32780. Connection invalid.", 0x800C},
      {"connection", QMAPIConnectionException(),
       "QMAPIConnectionException with status code: 32780. Connection invalid.", 0x800C},
      {"timeout", QMAPITimeoutException(), "QMAPITimeoutException with status code: 32781. Command timed out.",
       0x800D},
      {"command", QMAPICommandException(),
       "QMAPICommandException with status code: 32782. Command failed internally.", 0x800E},
      {"internal", QMAPIInternalException(),
       "QMAPIInternalException with status code: 32783. Command failed on the server.", 0x800F},
      {"null pointer", QMAPINullPointerException(),
       "QMAPINullPointerException with status code: 32768. Error (general).", 0x8000},
      {"server", QMAPIServerException(0x8013),
       "QMAPIServerException with status code: 32787. Attempt to set a read-only node.", 0x8013},
      {"server unknown code", QMAPIServerException(12345),
       "QMAPIServerException with status code: 12345. Unknown Error Code.", 12345},
      {"server extended", QMAPIServerException(0x8000, "disk full"),
       "QMAPIServerException with status code: 32768 - Error (general). Extended information: disk full", 0x8000},
      {"not found", QMAPINotFoundException("/dev1/x"),
       "QMAPINotFoundException with status code: 16387 - Value or Node not found. Extended information: Path "
       "'/dev1/x'.",
       0x4003},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_STREQ(c.e.what(), c.message);
    EXPECT_EQ(c.e.code(), c.code);
  }
}

TEST(QMClientException, ThrowApiExceptionRecordsGivenLocation) {
  try {
    // Function, file and line are passed explicitly instead of taken from this call site, so exact
    // values can be compared below.
    throwApiException(QMAPITimeoutException(), "void g()", "/src/main/cpp/G.cpp", 99);
  } catch (const QMAPIException& e) {
    EXPECT_STREQ(*boost::get_error_info<boost::throw_function>(e), "void g()");
    EXPECT_STREQ(*boost::get_error_info<boost::throw_file>(e), "/src/main/cpp/G.cpp");
    EXPECT_EQ(*boost::get_error_info<boost::throw_line>(e), 99);
    EXPECT_EQ(e.code(), 0x800D);
    // The report cuts the path after its last "main" folder, so "/src/main/cpp/G.cpp" shows as
    // "cpp/G.cpp" with the line in parentheses.
    EXPECT_EQ(formatExceptionReport(e),
              "Exception: QMAPITimeoutException with status code: 32781. Command timed out.\nSource: cpp/G.cpp(99)");
  }
}

TEST(QMClientException, SubclassThrowFunctionsKeepTheType) {
  // The subclass-specific throw functions must throw the subclass itself, not a copy sliced to the
  // base.
  EXPECT_THROW(throwApiLengthException(QMAPILengthException(), "f", "F.cpp", 1), QMAPILengthException);
  EXPECT_THROW(throwApiNotFoundException(QMAPINotFoundException("/p"), "f", "F.cpp", 1), QMAPINotFoundException);
  EXPECT_THROW(QM_THROW(QMAPIServerException(0x8013)), QMAPIServerException);
  // Caught as the base QMException; the 0x8013 server text contains "read-only", which is what the
  // helper looks for.
  test::expectThrowWith<QMException>([] { QM_THROW(QMAPIServerException(0x8013)); }, "read-only");
}
