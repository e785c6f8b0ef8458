// The session object's list-set visitors: each converted pair becomes one request of
// its kind, as the fake data server decodes it with Python's struct.
#include "pyModuleTestSupport.h"

#include "SetVisitor.h"
#include "pySetMultiple.h"

#include <string>
#include <vector>

namespace quelmar {
namespace test {
namespace {

using PyModuleSetVisitor = PyModuleTest;

/// "request path value" of every set the server received after the first index.
std::vector<std::string> setRequests(std::size_t from) {
  // The log is read as one copied snapshot; frames whose request field is missing decode to the
  // empty string and match no branch, so gets and other non-set traffic are left out.
  std::vector<std::string> out;
  const std::vector<LoggedFrame> frames = sharedFakeServer().frames();
  for (std::size_t i = from; i < frames.size(); ++i) {
    const auto& decoded = frames[i].decoded;
    const std::string request = decoded.get<std::string>("request", "");
    // Transaction marks are reported by their close field, so the begin mark reads "transaction 0"
    // and the end mark "transaction 1", as the transactional test expects.
    if (request == "transaction") {
      out.push_back("transaction " + decoded.get<std::string>("close"));
    } else if (request == "setComplex") {
      out.push_back(request + " " + decoded.get<std::string>("path") + " " + decoded.get<std::string>("real") +
                    " " + decoded.get<std::string>("imag"));
    } else if (request == "setVectorChunk") {
      out.push_back(request + " " + decoded.get<std::string>("path") + " " +
                    decoded.get<std::string>("elementType") + " " + decoded.get<std::string>("elements"));
    } else if (request.rfind("set", 0) == 0) {
      out.push_back(request + " " + decoded.get<std::string>("path") + " " + decoded.get<std::string>("value"));
    }
  }
  return out;
}

// One pair for each kind the list visitors handle; vector_hex is the little-endian bytes of the
// same doubles in hex, as the server logs a vector chunk.
const char* const kItems =
    "items = [('/qm/test/string', '\\xe9'), ('/qm/test/double', 5), ('/qm/test/complex', 1 + 2j),\n"
    "         ('/qm/test/integer', np.longlong(-3)), ('/qm/test/bytes', np.array([1.0, 2.0]))]\n"
    "vector_hex = np.array([1.0, 2.0]).astype('<f8').tobytes().hex()\n";

TEST_F(PyModuleSetVisitor, PlainSetsSendOneRequestPerPair) {
  run(kItems);
  // Counting the frames first keeps the fixture's own requests out of the comparison.
  const std::size_t before = sharedFakeServer().frames().size();
  SetVisitor visitor(*parent().session);
  setMultiple(ns["items"], visitor);
  parent().session->sync();
  const std::string vectorHex = boost::python::extract<std::string>(ns["vector_hex"]);
  // The Python int 5 arrives as setDouble and np.longlong as setInteger, the same kinds a single
  // set picks; requests follow the list order.
  EXPECT_EQ(setRequests(before),
            (std::vector<std::string>{"setBytes /qm/test/string c3a9", "setDouble /qm/test/double 5.0",
                                      "setComplex /qm/test/complex 1.0 2.0", "setInteger /qm/test/integer -3",
                                      "setVectorChunk /qm/test/bytes 5 " + vectorHex}));
}

TEST_F(PyModuleSetVisitor, TransactionalSetsGoBetweenTheTransactionMarks) {
  run(kItems);
  const std::size_t before = sharedFakeServer().frames().size();
  CoreServer& session = *parent().session;
  TransactionalSetVisitor visitor(session);
  session.beginTransaction();
  setMultiple(ns["items"], visitor);
  session.endTransaction();
  session.sync();
  const std::vector<std::string> requests = setRequests(before);
  // Without at least two requests, requests.begin() + 1 could pass requests.end() - 1 and the
  // slice below would be invalid.
  ASSERT_GE(requests.size(), 2u);
  EXPECT_EQ(requests.front(), "transaction 0");
  EXPECT_EQ(requests.back(), "transaction 1");
  const std::vector<std::string> sets(requests.begin() + 1, requests.end() - 1);
  const std::string vectorHex = boost::python::extract<std::string>(ns["vector_hex"]);
  EXPECT_EQ(sets, (std::vector<std::string>{"setBytes /qm/test/string c3a9", "setDouble /qm/test/double 5.0",
                                            "setComplex /qm/test/complex 1.0 2.0", "setInteger /qm/test/integer -3",
                                            "setVectorChunk /qm/test/bytes 5 " + vectorHex}));
}

}  // namespace
}  // namespace test
}  // namespace quelmar
