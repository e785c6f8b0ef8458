// Sets from Python: which Python value reaches the module as which kind, vector
// element types, refusals, and the list form with its lock-free phase.
#include "pyModuleTestSupport.h"

#include "ScopedGilRelease.h"
#include "pySetMultiple.h"

#include <future>

namespace quelmar {
namespace test {
namespace {

using PyModuleSet = PyModuleTest;

// The string parameter "label" writes a number set on it as a default stream does,
// so the text shows which setter the value reached: a double keeps six significant
// digits (1.23457e+06), an integer all of them (1234567).
const char* const kValueKindCases =
    "cases = [\n"
    "    (1234567, '1.23457e+06'),            # int: double\n"
    "    (True, '1'),                         # bool: double 1.0\n"
    "    (2.7, '2.7'),\n"
    "    (2**53 + 1, '9.0072e+15'),           # rounded to a double\n"
    "    (np.float64(2.5), '2.5'),\n"
    "    (np.float32(0.5), '0.5'),\n"
    "    (np.int64(1234567), '1.23457e+06'),  # numpy long: double\n"
    "    (np.int32(-7), '-7'),\n"
    "    (np.longlong(1234567), '1234567'),   # numpy long long: integer\n"
    "    ('abc', 'abc'), (b'abc', 'abc'),\n"
    "    ('\\xe9', '\\xe9'),\n"
    "    ('\\U0001F600', '\\U0001F600'),\n"
    "    ('', ''),\n"
    "]\n";

TEST_F(PyModuleSet, EachValueKindReachesItsSetter) {
  run(kValueKindCases);
  run("m = parent.recorder()\n"
      "for value, text in cases:\n"
      "    m.set('label', 'reset')\n"
      "    assert m.set('label', value) is None\n"
      "    assert m.getString('label') == text, ('single', value, m.getString('label'), text)\n"
      "    m.set('label', 'reset')\n"
      "    assert m.set([('label', value)]) is None\n"
      "    assert m.getString('label') == text, ('list', value, m.getString('label'), text)\n"
      "m.set(path='label', value=5)\n"
      "assert m.getString('label') == '5'\n"
      "m.set(items=[['label', 'kw']])\n"
      "assert m.getString('label') == 'kw'\n");
}

TEST_F(PyModuleSet, TextReachesTheModuleAsUtf8) {
  run("m = parent.recorder()\n"
      "m.set('label', '\\xe9\\U0001F600')\n");
  const CoreServer::handle_t handle = wrapper<MOD_RECORDER>("m").getHandle();
  EXPECT_EQ(parent().session->getString(handle, "label"), "\xC3\xA9\xF0\x9F\x98\x80");
}

TEST_F(PyModuleSet, TextsWithNulOrLoneSurrogatesAreRefused) {
  // They were cut at the NUL ('ab\x00cd' set 'ab') and the surrogate dropped, and the
  // set reported success; a path with a NUL named the node before it.
  run("m = parent.recorder()\n"
      "m.set('label', 'kept')\n"
      "for call in (lambda: m.set('label', 'ab\\x00cd'), lambda: m.set([('label', 'ab\\x00cd')]),\n"
      "             lambda: m.set('label', b'ab\\x00cd'),\n"
      "             lambda: m.set('label\\x00/rate', 'x'), lambda: m.set([('label\\x00', 'x')]),\n"
      "             lambda: m.getString('label\\x00'), lambda: m.subscribe('rate\\x00')):\n"
      "    raises_type(ValueError, call)\n"
      "for call in (lambda: m.set('label', 'a\\ud800b'), lambda: m.set([('label', 'a\\udcffb')])):\n"
      "    raises_type(UnicodeEncodeError, call)\n"
      "assert m.getString('label') == 'kept'\n");
}

TEST_F(PyModuleSet, ComplexAndVectorValuesTakeTheirOwnRoads) {
  // The module's own refusals name the road a value took.
  run("m = parent.recorder()\n"
      "raises(RuntimeError, 'Path label does not accept complex values.', lambda: m.set('label', 1 + 2j))\n"
      "raises(RuntimeError, 'Path label is not a vector parameter.', lambda: m.set('label', np.arange(3.0)))\n"
      "raises(RuntimeError, 'Path label does not accept complex values.', lambda: m.set([('label', 1j)]))\n"
      "raises(RuntimeError, 'Path rate is not a string parameter.', lambda: m.set('rate', 'abc'))\n"
      "raises(RuntimeError, 'Path nope not found.', lambda: m.set('nope', 1.0))\n"
      "raises(RuntimeError, 'Path status/resets is read-only.', lambda: m.set('status/resets', 1.0))\n");
}

TEST_F(PyModuleSet, VectorsArriveWithTheElementTypeOfTheirArray) {
  // The double vector parameter converts what it receives by the element type sent;
  // signed integers travel as the unsigned type of their width.
  run("m = parent.recorder()\n"
      "arrays = [np.array([0.5, -1.5]), np.array([0.5, 2.25], dtype=np.float32),\n"
      "          np.array([1, 65535], dtype=np.uint16), np.array([-1, 2], dtype=np.int16),\n"
      "          np.array([255, 1], dtype=np.uint8), np.array([-2, 7], dtype=np.int8),\n"
      "          np.array([4000000000], dtype=np.uint32), np.array([-1], dtype=np.int32),\n"
      "          np.array([2**40], dtype=np.int64), np.array([3], dtype=np.uint64),\n"
      "          np.array([1.5, 2.5], dtype='>f8'),  # other byte order: converted first\n"
      "          np.array([], dtype=np.float64)]\n"
      "def unsigned(a):\n"
      "    a = a.astype(a.dtype.newbyteorder('='))\n"
      "    return a.view('u%d' % a.itemsize) if a.dtype.kind == 'i' else a\n"
      "for a in arrays:\n"
      "    for setter in (lambda: m.set('vector', a), lambda: m.set([('vector', a)])):\n"
      "        m.set('vector', np.array([99.0]))\n"
      "        setter()\n"
      "        got = m.get('vector', flat=True)['/vector'][-1]['vector']\n"
      "        want = unsigned(a).astype(np.float64)\n"
      "        assert got.dtype == np.float64 and np.array_equal(got, want), (a, got, want)\n");
}

TEST_F(PyModuleSet, RefusedValuesSetNothing) {
  run("m = parent.recorder()\n"
      "m.set('label', 'kept')\n"
      "for form in (lambda v: m.set('label', v), lambda v: m.set([('label', v)])):\n"
      "    raises(RuntimeError, 'Illegal type', lambda: form([1, 2, 3]))\n"
      "    raises_type(AttributeError, lambda: form(None))\n"
      "    raises_type(AttributeError, lambda: form(np.uint64(5)))  # no kind takes it\n"
      "    raises(RuntimeError, 'Illegal number of dimensions in array (ndim != 1)',\n"
      "           lambda: form(np.zeros((2, 2))))\n"
      "    raises(RuntimeError, 'Numpy array must be contiguous in memory', lambda: form(np.arange(10.0)[::2]))\n"
      "    for dtype in (bool, np.longlong, np.ulonglong, np.complex128):\n"
      "        raises(RuntimeError, 'Illegal numpy array type', lambda: form(np.zeros(3, dtype=dtype)))\n"
      "    raises_type(OverflowError, lambda: form(10**400))\n"
      "    raises_type(UnicodeDecodeError, lambda: form(b'\\xff'))\n"
      "assert m.getString('label') == 'kept'\n");
}

TEST_F(PyModuleSet, ListFormTakesAnyPairSequence) {
  run("m = parent.recorder()\n"
      "assert m.set([]) is None and m.set(()) is None\n"
      "m.set((('label', 'tuple'), ['rate', 3]))\n"
      "assert m.getString('label') == 'tuple' and m.getDouble('rate') == 3.0\n"
      "m.set([(['la', 'bel'], 'joined')])\n"
      "assert m.getString('label') == 'joined'\n"
      "m.set([(b'label', 'bytes path')])\n"
      "assert m.getString('label') == 'bytes path'\n");
}

TEST_F(PyModuleSet, ABadPairAnywhereSetsNothing) {
  run("m = parent.recorder()\n"
      "m.set('label', 'kept')\n"
      "pair_text = 'Path and value must form a pair in the list.'\n"
      "raises(RuntimeError, pair_text, lambda: m.set([('label', 'x'), ('rate', 1.0, 2)]))\n"
      "raises(RuntimeError, pair_text, lambda: m.set('label'))  # one argument: the list form\n"
      "raises_type(KeyError, lambda: m.set({'label': 'x'}))\n"
      "raises_type(AttributeError, lambda: m.set([('label', 'x'), 5]))\n"
      "raises_type(TypeError, lambda: m.set([('label', 'x'), (5, 'y')]))\n"
      "raises_type(AttributeError, lambda: m.set(5))\n"
      "assert m.getString('label') == 'kept'\n");
}

TEST_F(PyModuleSet, AFailingPairStopsTheListAfterTheEarlierOnes) {
  run("m = parent.recorder()\n"
      "m.set([('label', 'a'), ('rate', 2.0)])\n"
      "raises(RuntimeError, 'Path nope not found.', lambda: m.set(\n"
      "    [('label', 'b'), ('rate', 4.0), ('nope', 1.0), ('label', 'c'), ('rate', 8.0)]))\n"
      "assert m.getString('label') == 'b' and m.getDouble('rate') == 4.0\n");
}

/// Records what setMultiple hands over and whether the interpreter lock was held then.
struct RecordingVisitor {
  std::vector<std::string> seen;
  std::vector<int> lockHeld;
  std::vector<QMVectorRef> vectors;
  void note(const std::string& text) {
    seen.push_back(text);
    lockHeld.push_back(PyGILState_Check());
  }
  void operator()(const std::pair<std::string, std::wstring>& item) {
    note(item.first + " text " + python::wideTextToUtf8(item.second));
  }
  void operator()(const std::pair<std::string, double>& item) {
    note(item.first + " double " + std::to_string(item.second));
  }
  void operator()(const std::pair<std::string, std::complex<double>>& item) {
    note(item.first + " complex " + std::to_string(item.second.imag()));
  }
  void operator()(const std::pair<std::string, long long>& item) {
    note(item.first + " integer " + std::to_string(item.second));
  }
  void operator()(const std::pair<std::string, QMVectorRef>& item) {
    note(item.first + " vector " + std::to_string(item.second.elementType) + " " + std::to_string(item.second.count));
    vectors.push_back(item.second);
  }
};

TEST_F(PyModuleSet, PairsAreAppliedWithoutTheLockOnCopiedData) {
  run("array = np.array([1.0, 2.0, 3.0])\n"
      "items = [('/a', 'x'), ('/b', 5), ('/c', 1j), ('/d', np.longlong(-4)), ('/e', array)]\n");
  RecordingVisitor visitor;
  setMultiple(ns["items"], visitor);
  EXPECT_EQ(PyGILState_Check(), 1);
  EXPECT_EQ(visitor.seen, (std::vector<std::string>{"/a text x", "/b double 5.000000", "/c complex 1.000000",
                                                     "/d integer -4", "/e vector 5 3"}));
  EXPECT_EQ(visitor.lockHeld, (std::vector<int>{0, 0, 0, 0, 0}));
  ASSERT_EQ(visitor.vectors.size(), 1u);
  // The array may change once the lock is gone; the item keeps its own bytes.
  run("array[:] = 7.0");
  const QMVectorRef& vector = visitor.vectors[0];
  ASSERT_TRUE(vector.keeper);
  const double* values = static_cast<const double*>(vector.data);
  EXPECT_EQ(values[0], 1.0);
  EXPECT_EQ(values[2], 3.0);
}

TEST_F(PyModuleSet, AnEmptyListStillReleasesTheLockOnce) {
  run("items = []");
  RecordingVisitor visitor;
  setMultiple(ns["items"], visitor);
  EXPECT_TRUE(visitor.seen.empty());
  EXPECT_EQ(PyGILState_Check(), 1);
}

TEST_F(PyModuleSet, ParentDroppedDuringAListSetKeepsItsSessionUntilTheSetEnds) {
  // The module's facade is kept busy by a C++ call waiting for the parked worker, so
  // the list set blocks in its first pair with the interpreter lock released. The
  // parent is dropped meanwhile: the first pair still lands on a live session, the
  // second is refused, and nothing touches a freed session.
  run("m = parent.recorder()\n"
      "outcome = []\n"
      "def list_set():\n"
      "    try:\n"
      "        m.set([('rate', 3.0), ('rate', 4.0)])\n"
      "        outcome.append('returned')\n"
      "    except RuntimeError as e:\n"
      "        outcome.append(str(e))\n");
  TestParent& owner = parent();
  const CoreServer::handle_t handle = wrapper<MOD_RECORDER>("m").getHandle();
  TestModuleImpl& module = owner.module(handle);
  std::shared_ptr<CoreServer> session = owner.session;
  module.holdWorker();
  run("m.set('rate', 2.0)");  // pending until the parked worker takes it
  std::future<void> busy;
  {
    python::ScopedGilRelease release;
    busy = std::async(std::launch::async, [session, handle] { session->getDouble(handle, "rate"); });
    // The get holds the facade once it waits for the queued set to be applied.
    EXPECT_TRUE(waitUntil([&module] { return module.handOverPosted("set"); }));
  }
  run("worker = threading.Thread(target=list_set)\n"
      "worker.start()\n"
      "time.sleep(0.2)\n"  // the worker thread blocks in the module's facade
      "del parent\n");
  session.reset();  // only the list set holds the session now
  {
    python::ScopedGilRelease release;
    module.releaseWorker();
    busy.get();
  }
  run("worker.join(10)\n"
      "assert outcome == ['Main qmPython interface was removed. Calls to children are illegal.'], outcome\n"
      "del m\n");
}

}  // namespace
}  // namespace test
}  // namespace quelmar
