// Node collections, discovery records, text and numpy helpers and the release of
// the interpreter lock, judged in Python.
#include "PythonVisitorTestSupport.h"

#include "PyDiscoveryConvert.h"
#include "PyNumpyConvert.h"
#include "PyText.h"
#include "PyTreeConvert.h"
#include "ScopedGilRelease.h"
#include "TestSupport.h"

#include "CoreDiscoveryProperty.h"
#include "ValueNodes.h"
#include "qmNodeNone.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace quelmar {
namespace test {
namespace {

using python::nodeListToPython;
using python::nodeTreeToPython;

// Builds an untimestamped CoreDouble node with one chunk holding the single record (1, value).
// Untimestamped, it converts to a bare one-element array, which is what the checks' tolist() ==
// [value] rely on. The name is what list conversions use as the key.
qmNode::Ptr_t doubleNode(const std::string& name, double value) {
  auto node = makeNode<CoreDouble>(false, {{{1, value}}});
  node->setName(name);
  return node;
}

class PythonVisitorTree : public PythonTest {};

// With empty input, the tree conversions and the nested list conversion give an empty plain dict.
// The flat list conversion gives an empty OrderedDict.
TEST_F(PythonVisitorTree, EmptyCollections) {
  ns["tflat"] = nodeTreeToPython(CoreNodeTree(), true);
  ns["tnested"] = nodeTreeToPython(CoreNodeTree(), false);
  ns["lflat"] = nodeListToPython({}, true);
  ns["lnested"] = nodeListToPython({}, false);
  run("assert tflat == {} and tnested == {} and lnested == {}\n"
      "assert type(lflat) is collections.OrderedDict and len(lflat) == 0\n"
      "assert type(tflat) is dict and type(tnested) is dict");
}

// In flat mode the path strings are the keys unchanged, including case, doubled and trailing
// slashes, and a path that prefixes another. Keys come out sorted, and a node without chunks or a
// qmNodeNone gives [].
TEST_F(PythonVisitorTree, FlatTreeKeepsEveryPathAsGiven) {
  CoreNodeTree tree;
  tree["/dev10/demods/0/sample"] = doubleNode("", 1.0);
  tree["/dev10/Demods//1/sample/"] = doubleNode("", 2.0);
  tree["/a/b"] = doubleNode("", 3.0);
  tree["/a/b/c"] = doubleNode("", 4.0);
  // No inner vectors means no chunks. NodesWithoutChunksGiveEmptyLists shows that such a node
  // converts to [].
  tree["/empty"] = makeNode<CoreDouble>(true, {});
  tree["/none"] = std::make_shared<qmNodeNone>();
  ns["r"] = nodeTreeToPython(tree, true);
  run("assert list(r) == sorted(r), list(r)\n"
      "assert r['/dev10/demods/0/sample'].tolist() == [1.0]\n"
      "assert r['/dev10/Demods//1/sample/'].tolist() == [2.0]\n"
      "assert r['/a/b'].tolist() == [3.0] and r['/a/b/c'].tolist() == [4.0]\n"
      "assert r['/empty'] == [] and r['/none'] == []");
}

// In nested mode each path splits at '/' into nested dicts. Empty segments add no level, and
// segment text keeps its case and dots.
TEST_F(PythonVisitorTree, NestedTreeFollowsThePathLevels) {
  CoreNodeTree tree;
  tree["/dev10/demods/0/sample"] = doubleNode("", 1.0);
  tree["/dev10/demods/1/sample"] = doubleNode("", 2.0);
  tree["/a/b"] = doubleNode("", 3.0);  // dropped: /a/b/c puts children below it
  tree["/a/b/c"] = doubleNode("", 4.0);
  tree["/Up.Case//x/"] = doubleNode("", 5.0);
  // In nested mode a chunkless node or a qmNodeNone gives an empty dict at its level, not the []
  // that flat mode gives.
  tree["/empty/leaf"] = makeNode<CoreDouble>(true, {});
  tree["/none"] = std::make_shared<qmNodeNone>();
  ns["r"] = nodeTreeToPython(tree, false);
  run("assert sorted(r) == ['Up.Case', 'a', 'dev10', 'empty', 'none'], list(r)\n"
      "demods = r['dev10']['demods']\n"
      "assert sorted(demods) == ['0', '1']\n"
      "assert demods['0']['sample'].tolist() == [1.0] and demods['1']['sample'].tolist() == [2.0]\n"
      "assert list(r['a']) == ['b'] and list(r['a']['b']) == ['c'] and r['a']['b']['c'].tolist() == [4.0]\n"
      "assert r['Up.Case']['x'].tolist() == [5.0]\n"
      "assert r['empty'] == {'leaf': {}} and r['none'] == {}");
}

// Both paths reduce to the segments a and b, so they collide on one nested leaf.
TEST_F(PythonVisitorTree, DoubledSlashesLandOnTheSameLeaf) {
  CoreNodeTree tree;
  tree["/a/b"] = doubleNode("", 1.0);
  tree["/a//b/"] = doubleNode("", 2.0);  // sorts before "/a/b", whose value replaces it
  ns["r"] = nodeTreeToPython(tree, false);
  run("assert r == {'a': {'b': r['a']['b']}} and r['a']['b'].tolist() == [1.0], r");
}

// The flat OrderedDict keeps each name at the place it was first seen, while a repeated name takes
// its last node's value. '/z/last' stays first but holds 3.0, and the nested form holds the same
// value.
TEST_F(PythonVisitorTree, FlatNodeListIsOrderedAsReceived) {
  std::vector<qmNode::Ptr_t> nodes = {doubleNode("/z/last", 1.0), doubleNode("/a/first", 2.0),
                                      doubleNode("/z/last", 3.0), doubleNode("/m/mid", 4.0)};
  ns["flat"] = nodeListToPython(nodes, true);
  ns["nested"] = nodeListToPython(nodes, false);
  run("assert type(flat) is collections.OrderedDict\n"
      "assert list(flat) == ['/z/last', '/a/first', '/m/mid']\n"
      "assert flat['/z/last'].tolist() == [3.0]\n"
      "assert nested['z']['last'].tolist() == [3.0] and nested['a']['first'].tolist() == [2.0]");
}

// A discovery record becomes a plain dict of Python ints, bools, strs and lists with no numpy
// arrays, in a fixed key order starting with 'timestamp'.
TEST_F(PythonVisitorTree, DiscoveryRecord) {
  CoreDiscoveryProperty p;
  p.deviceid = "dev1234";
  p.devicetype = "PX2LI";
  p.serveraddress = "127.0.0.1";
  // 65535 and 4294967295 are the unsigned maxima, so truncation or a signed reading would change
  // them.
  p.serverport = 65535;
  p.apilevel = 6;
  p.serverversion = "19.05";
  p.minclientrev = 4294967295u;
  p.discoverable = true;
  p.interfaces = {"1GbE", "USB"};
  p.connected = "";
  p.available = false;
  // A valid two-byte UTF-8 sequence must decode to one character.
  p.owner = "caf\xC3\xA9";
  // 0xFF never occurs in UTF-8, so it must become U+FFFD instead of raising.
  p.status = "bad\xFF";
  p.options = {};
  p.firmwarerev = 12;
  p.minserverrev = 34;
  ns["r"] = python::devicePropertiesToPython(p);
  run("assert list(r) == ['timestamp', 'deviceid', 'devicetype', 'serveraddress', 'serverport', 'apilevel',\n"
      "  'serverversion', 'minclientrev', 'discoverable', 'interfaces', 'connected', 'available', 'owner',\n"
      "  'status', 'options', 'firmwarerev', 'minserverrev']\n"
      "assert r['timestamp'] == 0 and r['deviceid'] == 'dev1234' and r['devicetype'] == 'PX2LI'\n"
      "assert r['serverport'] == 65535 and r['apilevel'] == 6 and r['minclientrev'] == 4294967295\n"
      "assert r['discoverable'] is True and r['available'] is False\n"
      "assert r['interfaces'] == ['1GbE', 'USB'] and r['options'] == [] and r['connected'] == ''\n"
      "assert r['owner'] == 'caf\\u00e9' and r['status'] == 'bad\\ufffd'\n"
      "assert (r['firmwarerev'], r['minserverrev']) == (12, 34)\n"
      "assert not any(isinstance(v, np.ndarray) for v in r.values())");
}

// toPyText keeps embedded NULs and replaces invalid bytes with U+FFFD, while toPyBytes keeps bytes
// as they are. The scalar helpers return one-element arrays of the matching dtype, and an empty
// uint64 vector gives shape (0,).
TEST_F(PythonVisitorTree, TextAndNumpyHelpers) {
  ns["empty"] = python::toPyText(std::string());
  ns["nul"] = python::toPyText(std::string("a\0b", 3));
  // A lead byte followed by '(' and a truncated three-byte sequence at the end each become one
  // U+FFFD, and the '(' survives, as the check expects.
  ns["bad"] = python::toPyText(std::string("\xC3(\xE2\x82", 4));
  ns["bytes"] = python::toPyBytes(std::string("\x00\xFF", 2));
  ns["texts"] = python::toPyTextList({"x", "", "\xC3\xA9"});
  ns["u64"] = python::uint64ToPyArray(UINT64_MAX);
  ns["u32"] = python::uint32ToPyArray(4294967295u);
  ns["dbl"] = python::doubleToPyArray(-0.5);
  ns["dvec"] = python::doubleVectorToPyArray({1.0, 2.0, 3.0});
  ns["uvec"] = python::uint64VectorToPyArray({});
  run("assert empty == '' and type(empty) is str\n"
      "assert nul == 'a\\x00b' and len(nul) == 3\n"
      "assert bad == '\\ufffd(\\ufffd', repr(bad)\n"
      "assert bytes == b'\\x00\\xff' and type(bytes) is type(b'')\n"
      "assert texts == ['x', '', '\\u00e9']\n"
      "assert u64.dtype == np.uint64 and u64.tolist() == [2**64 - 1]\n"
      "assert u32.dtype == np.uint32 and u32.tolist() == [4294967295]\n"
      "assert dbl.dtype == np.float64 and dbl.shape == (1,) and dbl[0] == -0.5\n"
      "assert dvec.tolist() == [1.0, 2.0, 3.0] and uvec.dtype == np.uint64 and uvec.shape == (0,)");
}

// A Python thread appends to ticks about every millisecond, but it can only run while this thread
// has released the lock. The list passing 5 entries shows that the releases really let it run.
TEST_F(PythonVisitorTree, ReleasedLockLetsAnotherPythonThreadRun) {
  run("import threading, time\n"
      "ticks = []\n"
      "stop = threading.Event()\n"
      "def tick():\n"
      "    while not stop.is_set():\n"
      "        ticks.append(1)\n"
      "        time.sleep(0.001)\n"
      "worker = threading.Thread(target=tick)\n"
      "worker.start()\n");
  // The worker can only append while this thread does not hold the lock. The looks in
  // between take the length without running Python code, which could hand the lock over
  // by itself.
  const boost::python::object ticks = ns["ticks"];
  // Each call of the predicate drops the lock for 1 ms and then reads the length with the lock
  // held again. ticked is what waitUntil returns for that condition.
  const bool ticked = waitUntil([&ticks] {
    {
      // The release lasts for this inner scope only, so the lock is held again before
      // boost::python::len touches the list.
      python::ScopedGilRelease release;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return boost::python::len(ticks) > 5;
  });
  // The worker is stopped and joined before the expectation, so it does not keep running into the
  // next test.
  run("stop.set()\n"
      "worker.join()\n");
  // On failure the tick count is printed, which shows whether the worker ran at all.
  EXPECT_TRUE(ticked) << boost::python::len(ticks) << " ticks";
}

}  // namespace
}  // namespace test
}  // namespace quelmar
