// Parameter access by path: keys and wildcard patterns, checked and queued sets,
// gets after the queue was applied, typed reads, and the applying of the queue with
// its error reported once.
#include "LogCapture.h"
#include "ModuleParamAccess.h"
#include "ModuleParamQueue.h"
#include "ModuleParamRegistry.h"
#include "ModuleParamVector.h"
#include "ModulePathRegex.h"
#include "QMClientException.h"
#include "TestSupport.h"
#include "ValueNodes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <thread>

namespace quelmar {
namespace {

/// Applies the queue on a thread of its own, as the module's worker would, and
/// reports like the "set" hand-over: the stored apply error first, then the pass's.
class WorkerHandOver : public ModuleSetHandOver {
 public:
  // Holds a reference, so the queue must outlive this object; the fixture declares the queue
  // before the hand-over.
  explicit WorkerHandOver(ModuleParamQueue& queue) : m_queue(queue) {}
  // Runs handleSet on another thread and carries its exception back as an exception_ptr; after the
  // join, a stored apply error is thrown first and the pass's own error after it.
  void handOverQueuedSets() override {
    ++calls;
    std::exception_ptr error;
    std::thread worker([&] {
      try {
        m_queue.handleSet();
      } catch (...) {
        error = std::current_exception();
      }
    });
    // The join must come before error is read, since the worker thread writes it.
    worker.join();
    m_queue.rethrowApplyError();
    if (error) std::rethrow_exception(error);
  }
  // Counts hand-overs, so a test can see whether a get caused one.
  int calls = 0;

 private:
  ModuleParamQueue& m_queue;
};

/// A small module's parameters: the module is called "sweep".
class ParamAccessFixture : public ::testing::Test {
 protected:
  // access takes registry, queue and handOver, so they are declared before it and are built first;
  // "sweep" is the module name that parameterKey strips.
  ParamAccessFixture() : registry("sweep"), handOver(queue), access(registry, queue, handOver) {
    registry.makeUnboundParam(start, "start", 1.0, ModuleParamLimits<double>{}, 0);
    // The callback records each applied value, so a test can see every queued set arrive in order;
    // samplecount is limited to 1 to 100000.
    registry.makeUnboundParam(count, "samplecount", int64_t{100}, ModuleParamLimits<int64_t>{1, 100000}, 0,
                       [this] { seenCounts.push_back(count->value); });
    registry.makeUnboundParam(readOnly, "records", int64_t{0}, ModuleParamLimits<int64_t>{}, PARAM_READONLY);
    // String parameters are made without a limits argument.
    registry.makeUnboundParam(fileName, "save/filename", std::string("sweep"), 0);
    registry.makeUnboundParam(directory, "save/directory", std::string("/tmp"), 0);
    // "save" is a parameter and also the prefix of save/filename and save/directory, which lets
    // the get cases tell a key from its children.
    registry.makeUnboundParam(saveTop, "save", int64_t{0}, ModuleParamLimits<int64_t>{}, 0);
    // The byte-vector parameter is built directly on the registry's mutex and then added.
    vector = std::make_shared<ModuleParamVector<uint8_t>>(registry.mutex(), "wave", std::vector<uint8_t>{},
                                                          std::make_unique<ModuleValueVectorRefVoid<uint8_t>>(),
                                                          ModuleParamBase::Callback{}, 0);
    registry.addParam(vector);
  }

  ModuleParamRegistry registry;
  ModuleParamQueue queue;
  WorkerHandOver handOver;
  ModuleParamAccess access;
  std::shared_ptr<ModuleParamDouble> start;
  std::shared_ptr<ModuleParamInt> count;
  std::shared_ptr<ModuleParamInt> readOnly;
  std::shared_ptr<ModuleParamString> fileName;
  std::shared_ptr<ModuleParamString> directory;
  std::shared_ptr<ModuleParamInt> saveTop;
  std::shared_ptr<ModuleParamVector<uint8_t>> vector;
  std::vector<int64_t> seenCounts;
};

// A "sweep/" segment is removed once, at the start or after a device, and a leading slash is
// added; "sweep" alone is kept, empty text gives "/", and the match is case-sensitive, so
// "Sweep/start" stays whole.
TEST(ModuleParamKey, ModuleNameIsRemovedOnceAnywhere) {
  ModuleParamRegistry registry("sweep");
  const std::pair<const char*, const char*> cases[] = {
      {"sweep/start", "/start"}, {"/sweep/start", "/start"}, {"start", "/start"},
      {"/start", "/start"},      {"", "/"},                  {"Sweep/start", "/Sweep/start"},
      {"/dev1/sweep/x", "/dev1/x"}, {"sweep", "/sweep"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    EXPECT_EQ(registry.parameterKey(c.first), c.second);
  }
}

// Each case gives the key, whether matching below is allowed, the expected regex text, one path
// that matches and one that does not.
TEST(ModulePathRegex, WildcardsMatchSegmentsAndBelow) {
  struct Case {
    const char* key;
    bool below;
    const char* text;
    const char* matching;
    const char* notMatching;
  };
  const Case cases[] = {
      {"/save/*", true, "/save/.*", "/save/a/b", "/saves"},
      {"/*", true, "/.*", "/save/directory", ""},
      {"/*/enable", true, "/[^\\/]+/enable.*", "/x/enable2", "/x/y/enable"},
      {"/*", false, "/[^\\/]+", "/start", "/save/directory"},
      {"/SAVE/*", false, "/SAVE/[^\\/]+", "/save/filename", "/save/a/b"},
      {"/save", true, "/save.*", "/savefile", "/sav"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    const ModulePathRegex pattern(c.key, c.below);
    EXPECT_EQ(pattern.text(), c.text);
    EXPECT_TRUE(pattern.matches(c.matching));
    EXPECT_FALSE(pattern.matches(c.notMatching));
  }
}

// Each set is checked and queued but not applied, and the queue raises its interrupt flag.
TEST_F(ParamAccessFixture, SetsAreQueuedAndAppliedInOrderBeforeAGet) {
  access.set("sweep/samplecount", int64_t{5});
  access.set("/samplecount", int64_t{7});
  EXPECT_EQ(queue.pendingCount(), 2u);
  EXPECT_TRUE(queue.interruptFlag());
  EXPECT_EQ(count->value, 100);  // nothing applied yet
  // A get with pending sets hands the queue over once; both sets apply in order, so the callback
  // saw 5 and then 7, and the flag drops.
  EXPECT_EQ(access.getInt("samplecount"), 7);
  EXPECT_EQ(seenCounts, (std::vector<int64_t>{5, 7}));
  EXPECT_EQ(handOver.calls, 1);
  EXPECT_EQ(queue.pendingCount(), 0u);
  EXPECT_FALSE(queue.interruptFlag());
  // Nothing pending: no hand-over.
  EXPECT_EQ(access.getDouble("start"), 1.0);
  EXPECT_EQ(handOver.calls, 1);
}

TEST_F(ParamAccessFixture, RefusedSetsNameThePathAndQueueNothing) {
  struct Case {
    const char* name;
    std::function<void()> call;
    const char* message;
  };
  // Each refusal is a QMAPIException naming the path as given; a text set on the read-only records
  // reports the type and not read-only, so the type is checked first.
  const Case cases[] = {
      {"unknown", [&] { access.set("nothere", int64_t{1}); }, "Path nothere not found."},
      {"case-sensitive", [&] { access.set("Sweep/start", 1.0); }, "Path Sweep/start not found."},
      {"text on number", [&] { access.set("start", std::string("x")); }, "Path start is not a string parameter."},
      {"text on read-only number", [&] { access.set("records", std::string("x")); },
       "Path records is not a string parameter."},
      {"int read-only", [&] { access.set("records", int64_t{1}); }, "Path records is read-only."},
      {"double read-only", [&] { access.set("records", 1.0); }, "Path records is read-only."},
      {"complex", [&] { access.set("start", std::complex<double>(1, 2)); },
       "Path start does not accept complex values."},
      {"vector on number", [&] { access.set("samplecount", CoreVectorData(std::vector<double>{1.0})); },
       "Path samplecount is not a vector parameter."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::expectThrowWith<QMAPIException>(c.call, c.message);
  }
  // After all refusals, the queue is empty and the flag is still down.
  EXPECT_EQ(queue.pendingCount(), 0u);
  EXPECT_FALSE(queue.interruptFlag());
}

TEST_F(ParamAccessFixture, GetFillsTheTreeByKeyOrPattern) {
  struct Case {
    const char* path;
    std::vector<std::string> keys;
  };
  // Keys come out sorted. Patterns ignore case, but a plain key must match exactly, so
  // "/SAVE/filename" finds nothing; "/save" gives only that parameter, and "*" gives every
  // parameter including the vector.
  const Case cases[] = {
      {"/save/*", {"/save/directory", "/save/filename"}},
      {"/SAVE/*", {"/save/directory", "/save/filename"}},
      {"/SAVE/filename", {}},
      {"/save", {"/save"}},
      {"sweep/start", {"/start"}},
      {"*", {"/records", "/samplecount", "/save", "/save/directory", "/save/filename", "/start", "/wave"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    CoreNodeTree tree;
    // Every expected list lacks the stale entry, so get clears the tree before filling it.
    tree["/stale"] = start->makeNode();
    access.get(c.path, tree);
    std::vector<std::string> keys;
    for (const auto& entry : tree) keys.push_back(entry.first);
    EXPECT_EQ(keys, c.keys);
  }
  CoreNodeTree tree;
  // "/(*" does not form a valid pattern, and get throws.
  EXPECT_ANY_THROW(access.get("/(*", tree));
}

TEST_F(ParamAccessFixture, TypedReadsConvertOrRefuse) {
  access.set("start", 2.9);
  // Doubles read as integers are truncated toward zero: 2.9 gives 2 and -2.9 gives -2; NaN gives
  // the smallest int64.
  EXPECT_EQ(access.getInt("start"), 2);
  access.set("start", -2.9);
  EXPECT_EQ(access.getInt("start"), -2);
  access.set("start", std::numeric_limits<double>::quiet_NaN());
  EXPECT_EQ(access.getInt("start"), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(access.getDouble("samplecount"), 100.0);
  access.set("save/filename", int64_t{12});  // a number on a string parameter becomes text
  EXPECT_EQ(access.getString("save/filename"), "12");
  // A number read as a string is refused; a pattern or an unknown path in a typed read throws the
  // not-found exception, which quotes the path.
  test::expectThrowWith<QMAPIException>([&] { access.getString("samplecount"); },
                                        "Illegal data type during processsing of get command.");
  test::expectThrowWith<QMAPINotFoundException>([&] { access.getInt("/save/*"); }, "Path '/save/*'.");
  test::expectThrowWith<QMAPINotFoundException>([&] { access.getDouble("sweep/nothere"); },
                                                "Path 'sweep/nothere'.");
}

// A routine pass takes the whole batch; a throwing callback ends it, later entries are dropped,
// and the error is kept for the next API call.
TEST_F(ParamAccessFixture, RoutineApplyErrorIsThrownExactlyOnce) {
  std::shared_ptr<ModuleParamInt> failing;
  int applied = 0;
  registry.makeUnboundParam(failing, "failing", int64_t{0}, ModuleParamLimits<int64_t>{}, 0, [&] {
    ++applied;
    throw std::runtime_error("apply failed at " + std::to_string(failing->value));
  });
  access.set("samplecount", int64_t{3});
  access.set("failing", int64_t{1});
  access.set("samplecount", int64_t{4});
  // The pass applies samplecount 3, then failing=1, whose callback throws; the set of 4 is lost.
  queue.applyRoutinePass();
  EXPECT_EQ(queue.pendingCount(), 0u);  // the whole batch counts as taken
  EXPECT_EQ(count->value, 3);           // applied before the failure; the third was discarded
  EXPECT_EQ(failing->value, 1);         // the failing value stays stored
  EXPECT_EQ(applied, 1);

  // A second failing pass while the first error is stored is not recorded.
  queue.push(QueuedIntSet{failing, 2});
  // The callback ran again, so applied is 2, but its error is not kept; the next call still
  // reports the first error, "at 1".
  queue.applyRoutinePass();
  EXPECT_EQ(applied, 2);

  // The kept error is thrown by the next call and then cleared, so the repeated set goes through.
  test::expectThrowWith<std::runtime_error>([&] { access.set("start", 5.0); }, "apply failed at 1");
  access.set("start", 5.0);  // proceeds normally now
  EXPECT_EQ(access.getDouble("start"), 5.0);
}

// When a pass handed over by a get fails, the error reaches that get directly instead of being
// kept.
TEST_F(ParamAccessFixture, ErrorOfAHandedOverPassReachesTheWaitingGet) {
  std::shared_ptr<ModuleParamInt> failing;
  registry.makeUnboundParam(failing, "failing", int64_t{0}, ModuleParamLimits<int64_t>{}, 0,
                     [] { throw std::runtime_error("during hand-over"); });
  access.set("failing", int64_t{1});
  test::expectThrowWith<std::runtime_error>([&] { access.getInt("failing"); }, "during hand-over");
  EXPECT_EQ(access.getInt("failing"), 1);  // not stored: seen once
}

TEST_F(ParamAccessFixture, DeprecatedParametersWarnOncePerAppliedSet) {
  std::shared_ptr<ModuleParamInt> oldInt;
  std::shared_ptr<ModuleParamString> oldText;
  registry.makeUnboundParam(oldInt, "oldint", int64_t{0}, ModuleParamLimits<int64_t>{}, PARAM_DEPRECATED);
  registry.makeUnboundParam(oldText, "oldtext", std::string(""), PARAM_DEPRECATED);
  // Counts occurrences of the deprecation line for one key; each search restarts one past the last
  // hit.
  auto warnings = [](const std::string& text, const std::string& path) {
    int count = 0;
    const std::string line = "Module parameter " + path + " is deprecated.";
    for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++count;
    return count;
  };
  test::LogCapture log;
  access.set("oldint", int64_t{1});
  // Two applied sets on oldint, an integer and a double, give two warnings.
  access.set("oldint", 2.0);
  // A number on a string parameter warns in the applier and again in the text set.
  access.set("oldtext", int64_t{5});
  // handleSet applies the queue directly on this thread, without a hand-over.
  queue.handleSet();
  EXPECT_EQ(warnings(log.text(), "/oldint"), 2) << log.text();
  EXPECT_EQ(warnings(log.text(), "/oldtext"), 2) << log.text();
}

// A set queued by a callback during a pass waits for the next pass; the first pass leaves it
// pending and samplecount unchanged.
TEST_F(ParamAccessFixture, SetQueuedDuringAPassWaitsForTheNextOne) {
  std::shared_ptr<ModuleParamInt> trigger;
  registry.makeUnboundParam(trigger, "trigger", int64_t{0}, ModuleParamLimits<int64_t>{}, 0,
                     [&] { access.set("samplecount", int64_t{9}); });
  access.set("trigger", int64_t{1});
  queue.handleSet();
  EXPECT_EQ(queue.pendingCount(), 1u);
  EXPECT_EQ(count->value, 100);
  queue.handleSet();
  EXPECT_EQ(count->value, 9);
}

TEST_F(ParamAccessFixture, SetsFromAnApiThreadAreAllAppliedByARunningWorker) {
  // The worker applies routine passes while the API thread queues: no entry is lost
  // and the count returns to zero.
  constexpr int kSets = 2000;
  std::atomic<bool> stop{false};
  // After stop, one more pass picks up sets queued between the last check of stop and the end of
  // the loop.
  std::thread worker([&] {
    while (!stop) queue.applyRoutinePass();
    queue.applyRoutinePass();
  });
  // All 2000 sets are queued from this thread while the worker is applying passes.
  for (int i = 1; i <= kSets; ++i) access.set("samplecount", int64_t{i});
  stop = true;
  worker.join();
  EXPECT_EQ(queue.pendingCount(), 0u);
  EXPECT_EQ(count->value, kSets);
  ASSERT_EQ(seenCounts.size(), static_cast<std::size_t>(kSets));
  // Every value arrives once and in order: the i-th applied value is i+1.
  for (int i = 0; i < kSets; ++i) ASSERT_EQ(seenCounts[static_cast<std::size_t>(i)], i + 1);
}

CoreVectorData rawVector(uint32_t elementType, const void* bytes, std::size_t size) {
  CoreVectorData data;
  data.elementType = elementType;
  data.vector = std::make_shared<std::vector<uint8_t>>(size);
  if (size != 0) std::memcpy(data.vector->data(), bytes, size);
  return data;
}

TEST(VectorDataToVector, ConvertsEveryElementTypeWithoutUndefinedCasts) {
  const float floats[] = {1.5f, 2.25f};
  // Element type 4 with float bytes reads as floats and widens to double.
  EXPECT_EQ(vectorDataToVector<double>(rawVector(4, floats, sizeof floats)), (std::vector<double>{1.5, 2.25}));
  const double doubles[] = {3.9, -0.5, std::nan(""), 1e300, -1e300};
  // Doubles to bytes truncate toward zero; negative values and NaN give 0, and values above the
  // range give 255. Converted to uint64, 1e300 gives its largest value.
  EXPECT_EQ(vectorDataToVector<uint8_t>(rawVector(5, doubles, sizeof doubles)),
            (std::vector<uint8_t>{3, 0, 0, 255, 0}));
  EXPECT_EQ(vectorDataToVector<uint64_t>(rawVector(5, doubles, sizeof doubles))[3],
            std::numeric_limits<uint64_t>::max());
  const uint16_t shorts[] = {0x1234};
  // A 16-bit value converted to a byte keeps the low byte: 0x1234 gives 0x34.
  EXPECT_EQ(vectorDataToVector<uint8_t>(rawVector(1, shorts, sizeof shorts)), std::vector<uint8_t>{0x34});
  const uint8_t tenBytes[10] = {};
  // Ten bytes of 8-byte elements make one element; the last two bytes are ignored.
  EXPECT_EQ(vectorDataToVector<double>(rawVector(5, tenBytes, sizeof tenBytes)).size(), 1u);
  const char text[] = "AB";
  // Text is characters, not numbers: refused rather than converted byte by byte.
  test::expectThrowWith<QMAPIException>([&] { vectorDataToVector<float>(rawVector(6, text, 2)); },
                                        "text vector (element type 6)");
  // Element type 7 gives an empty result whatever its bytes; a data object with no block also
  // converts to empty.
  EXPECT_TRUE(vectorDataToVector<double>(rawVector(7, doubles, sizeof doubles)).empty());
  CoreVectorData noBlock;
  noBlock.vector.reset();
  EXPECT_TRUE(vectorDataToVector<double>(noBlock).empty());
}

TEST_F(ParamAccessFixture, VectorSetIsConvertedToTheParameterType) {
  // The get hands the queue over; at apply time, doubles are turned into the parameter's bytes by
  // the same rules: 3.9 gives 3 and -0.5 gives 0.
  access.set("wave", CoreVectorData(std::vector<double>{3.9, -0.5}));
  CoreNodeTree tree;
  access.get("wave", tree);
  EXPECT_EQ(vector->value, (std::vector<uint8_t>{3, 0}));
  // An empty type-7 block empties the parameter.
  access.set("wave", rawVector(7, nullptr, 0));
  access.get("wave", tree);
  EXPECT_TRUE(vector->value.empty());
  // A text vector is refused while the caller waits, and nothing is queued.
  test::expectThrowWith<QMAPIException>([&] { access.set("wave", rawVector(6, "AB", 2)); },
                                        "Path wave does not accept a text vector (element type 6)");
  access.get("wave", tree);
  EXPECT_TRUE(vector->value.empty());
}

}  // namespace
}  // namespace quelmar
