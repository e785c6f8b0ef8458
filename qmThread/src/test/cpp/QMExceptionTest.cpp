/*
 * Tests the base exception hierarchy and formatExceptionReport. With no arguments the message is
 * the class name and the code is 0x8000 unless one is given. thrownAt throws through
 * throwQMException with a chosen file and line and returns the caught copy, so reports can be
 * compared to known paths. A report is "Exception: " plus the message, then a "Source:" line when
 * a file and usable line are attached, then any stack trace. For nested causes only the innermost
 * one's text and place appear.
 */
#include "QMException.h"

#include "QMExceptionStackTrace.h"
#include "TestSupport.h"

#include <boost/exception/errinfo_nested_exception.hpp>
#include <boost/exception/info.hpp>
#include <boost/exception_ptr.hpp>

#include <stdexcept>

using namespace quelmar;

namespace {

// Throws e with a chosen location, the way a throw site in another file would.
template <class E>
E thrownAt(const E& e, const char* file, int line) {
  try {
    // throwQMException attaches function, file and line as boost throw info before throwing e's
    // type.
    throwQMException(e, "void f()", file, line);
  } catch (const E& caught) {
    return caught;
  }
  // Reached only if throwQMException returns without throwing; e then comes back unchanged, with
  // no location.
  return e;
}

}  // namespace

TEST(QMException, DefaultMessagesAndCodes) {
  struct Case {
    const char* name;
    // Stored as the base type, so each derived case is sliced; message and code must live in the
    // base part.
    QMException e;
    const char* message;
    int32_t code;
  };
  const Case cases[] = {
      {"base default", QMException(), "QMException", 0x8000},
      {"socket default", QMSocketException(), "QMSocketException", 0x8000},
      {"interrupt default", QMInterruptException(), "QMInterruptException", 0x8000},
      {"api with code", QMAPIException("m", 5), "m", 5},
      {"api without code", QMAPIException("m"), "m", 0x8000},
      {"io", QMIOException("io"), "io", 0x8000},
      {"device", QMDeviceException("dev"), "dev", 0x8000},
      {"compiler", QMAWGCompilerException("c"), "c", 0x8000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_STREQ(c.e.what(), c.message);
    EXPECT_EQ(c.e.code(), c.code);
  }
}

TEST(QMException, AppendExtendsMessageWithoutSeparator) {
  QMException e("first");
  // The texts are joined with nothing between them; a caller wanting a space must pass it.
  e.append("second");
  EXPECT_STREQ(e.what(), "firstsecond");
}

TEST(QMException, ThrowMacroRecordsLocationAndKeepsType) {
  try {
    QM_THROW(QMIOException("broken pipe"));
  } catch (const QMException& e) {
    EXPECT_NE(dynamic_cast<const QMIOException*>(&e), nullptr);
    const int* line = boost::get_error_info<boost::throw_line>(e);
    ASSERT_NE(line, nullptr);
    EXPECT_GT(*line, 0);
    const char* const* function = boost::get_error_info<boost::throw_function>(e);
    ASSERT_NE(function, nullptr);
    // QM_THROW records the enclosing function's name, and googletest runs each test body inside a
    // TestBody method.
    EXPECT_NE(std::string(*function).find("TestBody"), std::string::npos);
  }
}

TEST(QMException, CopyKeepsMessageCodeAndLocation) {
  const QMAPIException thrown = thrownAt(QMAPIException("m", 7), "/x/main/src/A.cpp", 3);
  // The copy must carry the boost location info as well as message and code, or the report below
  // loses its Source line.
  const QMAPIException copy = thrown;  // NOLINT(performance-unnecessary-copy-initialization)
  EXPECT_EQ(formatExceptionReport(copy), "Exception: m\nSource: src/A.cpp(3)");
  EXPECT_EQ(copy.code(), 7);
}

TEST(FormatExceptionReport, SourcePathIsCutAfterLastMainFolder) {
  struct Case {
    const char* file;
    const char* expected;
  };
  const Case cases[] = {
      {"/home/b/qm/src/main/cpp/Worker.cpp", "Exception: m\nSource: cpp/Worker.cpp(42)"},
      {"/a/main/b/main/cpp/Worker.cpp", "Exception: m\nSource: cpp/Worker.cpp(42)"},
      {"C:\\build\\src\\main\\cpp\\Worker.cpp", "Exception: m\nSource: cpp\\Worker.cpp(42)"},
      {"/no/such/folder/Worker.cpp", "Exception: m\nSource: /no/such/folder/Worker.cpp(42)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(formatExceptionReport(thrownAt(QMException("m"), c.file, 42)), c.expected);
  }
}

TEST(FormatExceptionReport, WithoutLocationOnlyMessage) {
  EXPECT_EQ(formatExceptionReport(QMException("plain")), "Exception: plain");
  QMException lineless("no line");
  // A file is attached but the line is -1, so the Source line is left out entirely.
  lineless << boost::throw_file("/x/main/A.cpp") << boost::throw_line(-1);
  EXPECT_EQ(formatExceptionReport(lineless), "Exception: no line");
}

TEST(FormatExceptionReport, StackTraceIsAppended) {
  QMException e = thrownAt(QMException("m"), "/x/main/A.cpp", 1);
  // The stack-trace text goes on its own line after the Source line.
  e << tag_stack_trace_info("#0 frame");
  EXPECT_EQ(formatExceptionReport(e), "Exception: m\nSource: A.cpp(1)\n#0 frame");
}

TEST(FormatExceptionReport, DescribesOnlyTheInnermostCause) {
  // An I/O error wrapped into a device error reports the I/O error's text and place.
  try {
    try {
      throwQMException(QMIOException("socket closed"), "void io()", "/r/main/cpp/Io.cpp", 17);
    } catch (const QMIOException& io) {
      // The outer exception copies the inner text and keeps the caught exception as nested info;
      // the report then follows the nesting inward.
      QMDeviceException outer(io.what());
      outer << boost::errinfo_nested_exception(boost::current_exception());
      QM_THROW(outer);
    }
  } catch (const QMDeviceException& e) {
    // The outer QM_THROW site in this file does not appear; only the innermost I/O throw site
    // does.
    EXPECT_EQ(formatExceptionReport(e), "Exception: socket closed\nSource: cpp/Io.cpp(17)");
  }

  try {
    try {
      throw std::runtime_error("std cause");
    } catch (const std::exception&) {
      QMException outer("outer");
      outer << boost::errinfo_nested_exception(boost::current_exception());
      QM_THROW(outer);
    }
  } catch (const QMException& e) {
    // The innermost cause is a std exception without boost location, so only its text is reported
    // and no Source line.
    EXPECT_EQ(formatExceptionReport(e), "Exception: std cause");
  }
}

TEST(QMException, CrossesThreadsAsExceptionPointer) {
  boost::exception_ptr held;
  try {
    // exception_ptr is how a worker hands a failure to another thread; this checks that the type,
    // message and code survive capture and rethrow.
    QM_THROW(QMAPIException("from worker", 0x800D));
  } catch (...) {
    held = boost::current_exception();
  }
  try {
    boost::rethrow_exception(held);
  } catch (const QMAPIException& e) {
    EXPECT_STREQ(e.what(), "from worker");
    EXPECT_EQ(e.code(), 0x800D);
  }
}
