// A vector event holds exactly one block: a larger declared count is logged and the
// bytes behind the first block's record are still read as its payload.
#include "EventBuilder.h"
#include "LogCapture.h"
#include "ValueNodes.h"

#include <gtest/gtest.h>

namespace quelmar {
namespace {

TEST(VectorEventCount, CountAboveOneIsLoggedAndIgnored) {
  test::EventBuilder event(QM_VALUE_VECTOR_DATA, "/dev1/awgs/0/waveform/waves/0", 3);
  EventVectorBlock block{};
  block.timestamp = 77;
  block.totalElements = 2;
  block.blockElements = 2;
  block.flags = kVectorFlagLastFrame;
  block.elementType = QM_VECTOR_UINT8;
  event.put(block).zeros(kEventVectorPayloadOffset - sizeof(block)).put<uint8_t>(9).put<uint8_t>(8);
  qmData<CoreVectorData> node(true);
  test::LogCapture log;
  node.appendData(event.event());
  EXPECT_TRUE(log.contains("declares 3 blocks; only the first is read.")) << log.text();
  ASSERT_EQ(node.chunkCount(), 1u);
  ASSERT_EQ(node.chunks().back()->samples.size(), 1u);
  EXPECT_EQ(*node.chunks().back()->samples[0].vector, (std::vector<uint8_t>{9, 8}));
}

}  // namespace
}  // namespace quelmar
