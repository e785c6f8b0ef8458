// The advisor-wave result parameter: the parameter on its own, then published
// through the test module and delivered by its reads.
#include "CoreBaseTestSupport.h"
#include "ModuleParamCoreAdvisorWave.h"
#include "ResultWaveNodes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>

namespace quelmar {
namespace test {
namespace {

// Tests the advisor-wave result parameter in three settings: on its own (path, read-only status,
// which kinds of set it accepts, change stamp), as a node made from it, and as delivered by the
// test module's reads. fivePointWave builds a wave on the grid 1 to 5 whose two signals are the
// grid times scale and its negative, so each scale gives a distinct wave. sameWave compares waves
// field by field, and onlyWave pulls the single sample out of a node.
CoreAdvisorWave fivePointWave(double scale) {
  const std::vector<double> grid{1, 2, 3, 4, 5};
  std::vector<double> x, y;
  for (double g : grid) {
    x.push_back(g * scale);
    y.push_back(-g * scale);
  }
  return CoreAdvisorWave(QM_ADVISOR_RESULT_STEP, 0, grid, x, y);
}

// The timestamp is not compared, so waves that differ only in their stamp count as equal; the read
// test checks timestamps separately.
bool sameWave(const CoreAdvisorWave& a, const CoreAdvisorWave& b) {
  return a.samplecount == b.samplecount && a.flags == b.flags && a.sampleformat == b.sampleformat &&
         a.doubleSignals == b.doubleSignals && a.spareDoubleSignal == b.spareDoubleSignal &&
         a.spareIntegerSignal == b.spareIntegerSignal;
}

// Checks that the node is a qmData<CoreAdvisorWave> holding one chunk with one sample, and returns
// that sample.
const CoreAdvisorWave& onlyWave(const qmNode::Ptr_t& node) {
  auto* typed = dynamic_cast<qmData<CoreAdvisorWave>*>(node.get());
  EXPECT_NE(typed, nullptr);
  EXPECT_EQ(typed->chunks().size(), 1u);
  EXPECT_EQ(typed->chunks().back()->samples.size(), 1u);
  return typed->chunks().back()->samples.back();
}

TEST(ModuleParamCoreAdvisorWave, IsReadOnlyAndIgnoresNumbers) {
  std::recursive_mutex mutex;
  // A path given without a leading slash is stored with one.
  auto param = createModuleParamCoreAdvisorWave(mutex, "wave/output/initialwave", 0);
  EXPECT_EQ(param->path, "/wave/output/initialwave");
  EXPECT_TRUE(param->isReadOnly());
  EXPECT_EQ(param->typeName(), "QMAdvisorWave");
  EXPECT_FALSE(param->subscribed.load());
  EXPECT_FALSE(param->onChange);

  // The counters are preset to non-zero values so that the two numeric sets below can be seen to
  // change neither of them.
  param->readCount = 4;
  param->changeStamp = 2;
  param->set(1.5);
  param->set(int64_t{7});
  EXPECT_EQ(param->changeStamp.load(), 2u);
  EXPECT_EQ(param->readCount.load(), 4u);
  EXPECT_TRUE(sameWave(param->value, CoreAdvisorWave()));

  // Only a wave publication moves changeStamp, here from 2 to 4.
  param->set(fivePointWave(2));
  EXPECT_EQ(param->changeStamp.load(), 4u);
  EXPECT_TRUE(sameWave(param->value, fivePointWave(2)));
  param->set(param->value);  // publishing the held wave itself keeps it
  EXPECT_TRUE(sameWave(param->value, fivePointWave(2)));
}

TEST(ModuleParamCoreAdvisorWave, NodeHoldsACopyInOneFlaggedChunk) {
  std::recursive_mutex mutex;
  auto param = createModuleParamCoreAdvisorWave(mutex, "bode", 0);
  param->set(fivePointWave(3));
  // The node is built from the wave currently held, the scale-3 wave.
  const qmNode::Ptr_t node = param->makeNode();
  EXPECT_EQ(node->timestamped(), 1);
  EXPECT_TRUE(sameWave(onlyWave(node), fivePointWave(3)));
  // The one chunk carries the header flag value checked here.
  EXPECT_EQ(node->getLastChunkHeader()->flags, 0x10u);
  auto* typed = dynamic_cast<qmData<CoreAdvisorWave>*>(node.get());
  ASSERT_NE(typed, nullptr);
  // The node's last sample stays a default wave while its chunk holds the published one, and its
  // last value is NaN.
  EXPECT_TRUE(sameWave(typed->lastSample(), CoreAdvisorWave()));
  EXPECT_TRUE(std::isnan(node->getLastValue()));

  // The node shares nothing with the parameter: a later publication leaves it alone.
  param->set(fivePointWave(4));
  EXPECT_TRUE(sameWave(onlyWave(node), fivePointWave(3)));
}

TEST(CoreBaseAdvisorWave, ReadsDeliverEachPublicationOnce) {
  ModuleRig rig;
  CoreNodeTree first;
  // The first read delivers the initial default wave, stamped 1.
  rig.module->read(first);
  ASSERT_EQ(first.count("/wave"), 1u);
  EXPECT_TRUE(sameWave(onlyWave(first.at("/wave")), CoreAdvisorWave()));
  EXPECT_EQ(onlyWave(first.at("/wave")).timestamp, 1u);

  CoreNodeTree second;
  // With no publication since the first read, /wave is absent from the tree.
  rig.module->read(second);
  EXPECT_EQ(second.count("/wave"), 0u);

  // Two publications between reads: only the second is delivered, stamped with the read count + 1.
  rig.impl().runOnWorker([](TestModuleImpl& module) {
    module.publishWave(fivePointWave(1));
    module.publishWave(fivePointWave(2));
  });
  CoreNodeTree third;
  rig.module->read(third);
  ASSERT_EQ(third.count("/wave"), 1u);
  EXPECT_TRUE(sameWave(onlyWave(third.at("/wave")), fivePointWave(2)));
  // Two reads came before this one, so the stamp is 2 + 1 = 3.
  EXPECT_EQ(onlyWave(third.at("/wave")).timestamp, 3u);

  CoreNodeTree fourth;
  rig.module->read(fourth);
  EXPECT_EQ(fourth.count("/wave"), 0u);

  // Unsubscribed, a publication is not delivered.
  rig.module->unsubscribe("/wave");
  // The publication is made directly, not through runOnWorker.
  rig.impl().publishWave(fivePointWave(5));
  CoreNodeTree fifth;
  rig.module->read(fifth);
  EXPECT_EQ(fifth.count("/wave"), 0u);
}

}  // namespace
}  // namespace test
}  // namespace quelmar
