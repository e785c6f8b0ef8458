// Large result arrays take their data from the block pool: values as converted, blocks
// of dropped results reused by the next conversion, and numpy's own resizing of such
// an array (in place, and beyond its block) keeping its values.
#include "PythonVisitorTestSupport.h"

#include "../../main/cpp/PyNumpyBlockPool.h"
#include "PyArgsNumpyScalar.h"
#include "PythonVisitor.h"

#include "SampleNodes.h"

#include <cstddef>
#include <string>
#include <vector>

namespace quelmar {
namespace test {
namespace {

using python::numpyBlockPoolFigures;

/// Past the pool's threshold for the 8-byte columns, below it for the 4-byte ones.
constexpr std::size_t kSamples = 200000;

/// Timestamps 1000 + i, x = 0.5 * i + offset, dio = i.
std::shared_ptr<qmData<qmDemodSample>> demodNode(std::size_t n, double offset = 0.0) {
  std::vector<qmDemodSample> samples(n);
  for (std::size_t i = 0; i < n; ++i) {
    samples[i].timestamp = 1000 + i;
    samples[i].x = 0.5 * static_cast<double>(i) + offset;
    samples[i].dio = static_cast<uint32_t>(i);
  }
  return makeNode<qmDemodSample>(true, {samples});
}

class PyNumpyBlockPool : public PythonTest {
 protected:
  void SetUp() override {
    PythonTest::SetUp();
    python::importNumpyArrayApi();
    // The pool is the process's: blocks an earlier test left waiting would be taken or
    // dropped as idle in the middle of this one's counts.
    python::forgetWaitingNumpyBlocks();
    ns["n"] = kSamples;
  }
  void convert(const char* name) { ns[name] = python::nodeToPython(*demodNode(kSamples)); }
};

const char* const kCheckValues =
    "i = np.arange(n)\n"
    "assert np.array_equal(r['timestamp'], 1000 + i.astype(np.uint64))\n"
    "assert np.array_equal(r['x'], 0.5 * i) and np.array_equal(r['dio'], i.astype(np.uint32))\n"
    "assert r['x'].flags['OWNDATA'] and r['x'].flags['WRITEABLE']\n";

TEST_F(PyNumpyBlockPool, DroppedResultsLendTheirBlocksToTheNext) {
  const auto before = numpyBlockPoolFigures();
  convert("r");
  run(kCheckValues);
  const auto held = numpyBlockPoolFigures();
  // Seven 8-byte columns are large enough for the pool; the two 4-byte ones are not.
  EXPECT_EQ(held.liveBlocks, before.liveBlocks + 7);

  run("del r");
  const auto dropped = numpyBlockPoolFigures();
  EXPECT_EQ(dropped.liveBlocks, before.liveBlocks);
  EXPECT_EQ(dropped.cachedBlocks, held.cachedBlocks + 7);

  convert("r");
  run(kCheckValues);
  const auto again = numpyBlockPoolFigures();
  EXPECT_EQ(again.liveBlocks, before.liveBlocks + 7);
  EXPECT_EQ(again.cachedBlocks, dropped.cachedBlocks - 7);
  run("del r");
}

TEST_F(PyNumpyBlockPool, APollsBlocksAreReadyBeforeTheNextPoll) {
  // Nothing remembered yet: nothing made ready.
  python::prepareNumpyBlocksForPoll();
  const auto before = numpyBlockPoolFigures();
  {
    const python::PollConversionScope conversion;
    convert("r");
  }
  run(kCheckValues);
  // The caller still holds the result while it polls again: the blocks for the next
  // conversion are new ones, waiting in the pool before it starts.
  python::prepareNumpyBlocksForPoll();
  const auto ready = numpyBlockPoolFigures();
  EXPECT_EQ(ready.liveBlocks, before.liveBlocks + 7);
  EXPECT_EQ(ready.cachedBlocks, before.cachedBlocks + 7);
  {
    const python::PollConversionScope conversion;
    convert("s");
  }
  run("r = s\n" + std::string(kCheckValues));
  const auto taken = numpyBlockPoolFigures();
  EXPECT_EQ(taken.liveBlocks, before.liveBlocks + 7);
  EXPECT_EQ(taken.cachedBlocks, before.cachedBlocks + 7);  // the first result's, dropped
  // The same sizes again, with blocks waiting that fit: none is added.
  python::prepareNumpyBlocksForPoll();
  EXPECT_EQ(numpyBlockPoolFigures().cachedBlocks, taken.cachedBlocks);
  // The sizes serve one poll: after a poll that converted nothing, nothing is made ready.
  python::prepareNumpyBlocksForPoll();
  run("del r, s");
  EXPECT_EQ(numpyBlockPoolFigures().liveBlocks, before.liveBlocks);
}

TEST_F(PyNumpyBlockPool, APollWithoutALargeResultLeavesNoBlockWaiting) {
  const auto before = numpyBlockPoolFigures();
  python::prepareNumpyBlocksForPoll();
  {
    const python::PollConversionScope conversion;
    convert("r");
  }
  run("del r");
  // The dropped result's blocks wait, made ready for the next poll of the same sizes.
  python::prepareNumpyBlocksForPoll();
  EXPECT_EQ(numpyBlockPoolFigures().cachedBlocks, before.cachedBlocks + 7);
  // That poll brings a few samples only (the stream stopped): nothing is left waiting
  // for a session that may not poll again.
  {
    const python::PollConversionScope conversion;
    ns["s"] = python::nodeToPython(*demodNode(16));
  }
  const auto idle = numpyBlockPoolFigures();
  EXPECT_EQ(idle.cachedBlocks, 0u);
  EXPECT_EQ(idle.cachedBytes, 0u);
  EXPECT_EQ(idle.liveBlocks, before.liveBlocks);
  run("del s");
}

TEST_F(PyNumpyBlockPool, ResultsStillHeldKeepTheirValuesThroughLaterPolls) {
  // Blocks come back to the pool and go out again, sized ahead of each poll: no array
  // the caller still holds may share its block with a later result.
  const auto convertPoll = [this](const char* name, double offset) {
    python::prepareNumpyBlocksForPoll();
    const python::PollConversionScope conversion;
    ns[name] = python::nodeToPython(*demodNode(kSamples, offset));
  };
  const char* const check =
      "def same(result, offset):\n"
      "    return np.array_equal(result['x'], 0.5 * np.arange(n) + offset)\n";
  run(check);
  convertPoll("r", 1.0);
  convertPoll("s", 2.0);
  run("assert same(r, 1.0) and same(s, 2.0)\ndel r");
  // The first result's blocks are waiting now; the third takes them.
  convertPoll("t", 3.0);
  convertPoll("u", 4.0);
  run("assert same(s, 2.0) and same(t, 3.0) and same(u, 4.0)\n"
      "del s, t, u\n");
}

TEST_F(PyNumpyBlockPool, ArraysOutsideAConversionUseNumpysAllocator) {
  const auto before = numpyBlockPoolFigures();
  run("a = np.ones(4 * n)\nb = a + 1\nassert b[-1] == 2.0");
  EXPECT_EQ(numpyBlockPoolFigures().liveBlocks, before.liveBlocks);
}

TEST_F(PyNumpyBlockPool, ResizingKeepsTheValues) {
  convert("r");
  // Within the block's room, then far beyond it (the data moves out of the pool), then
  // smaller again: numpy keeps the leading values each time.
  run("a = r['x']\n"
      "del r\n"
      "for size in (n + n // 2, 8 * n, n // 3):\n"
      "    a.resize(size, refcheck=False)\n"
      "    kept = min(size, n)\n"
      "    assert np.array_equal(a[:kept], 0.5 * np.arange(kept)), size\n"
      "del a\n");
  convert("r");
  run(kCheckValues);
  run("del r");
}

}  // namespace
}  // namespace test
}  // namespace quelmar
