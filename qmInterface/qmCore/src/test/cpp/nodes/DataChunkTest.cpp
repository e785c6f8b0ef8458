// Chunks, chunk headers, annotations and transitions.
#include "DataChunk.h"
#include "StreamingTransition.h"
#include "ValueRecords.h"

#include <gtest/gtest.h>

namespace quelmar {
namespace {

// Every flag and counter is nonzero and the header and annotation are filled, so the copy and
// clear tests can show which fields each operation keeps.
qmDataChunk<CoreDouble> filledChunk() {
  qmDataChunk<CoreDouble> chunk;
  chunk.detectloss = 1;
  chunk.fillholes = 1;
  chunk.throwonloss = 1;
  chunk.mindelta = 10;
  chunk.pending = 1;
  chunk.dataloss = 1;
  chunk.blockloss = 1;
  chunk.ratechange = 1;
  chunk.invalidtimestamp = 1;
  chunk.trigger = 5;
  chunk.lasttimestamp = 30;
  chunk.samples = {{10, 1.0}, {20, 2.0}, {30, 3.0}};
  chunk.header->name = "shot";
  chunk.header->gridreserved = 9;
  chunk.header->nenbw = 1.5;
  chunk.annotations.push_back(makeAnnotation("a", 0, 0, 0, 0, "", "", "", 0, 0, ""));
  return chunk;
}

TEST(DataChunk, CopyHasOwnHeaderAndNoAnnotations) {
  const qmDataChunk<CoreDouble> source = filledChunk();
  // The copy keeps samples, flags, mindelta, trigger and lasttimestamp, and has a header that
  // compares equal to the source's but is a separate object. Annotations are not copied.
  auto copy = makeDataChunkCopy(source);
  EXPECT_EQ(copy->samples.size(), 3u);
  EXPECT_EQ(copy->samples[2].value, 3.0);
  EXPECT_EQ(copy->mindelta, 10u);
  EXPECT_EQ(copy->invalidtimestamp, 1);
  EXPECT_EQ(copy->trigger, 5u);
  EXPECT_EQ(copy->lasttimestamp, 30u);
  EXPECT_EQ(*copy->header, *source.header);
  EXPECT_NE(copy->header, source.header);
  EXPECT_TRUE(copy->annotations.empty());
}

TEST(DataChunk, ClearKeepsAnnotationsAndCapacity) {
  qmDataChunk<CoreDouble> chunk = filledChunk();
  chunk.samples.reserve(100);
  const ChunkHeader::Ptr_t old = chunk.header;
  // clear empties the samples but keeps at least the reserved capacity and the annotations. It
  // zeroes the flags and counters and installs a new default header.
  chunk.clear();
  EXPECT_TRUE(chunk.samples.empty());
  EXPECT_GE(chunk.samples.capacity(), 100u);
  EXPECT_EQ(chunk.annotations.size(), 1u);
  EXPECT_EQ(chunk.mindelta + chunk.trigger + chunk.lasttimestamp, 0u);
  EXPECT_EQ(chunk.detectloss + chunk.dataloss + chunk.pending + chunk.invalidtimestamp, 0);
  EXPECT_NE(chunk.header, old);
  EXPECT_EQ(*chunk.header, ChunkHeader());
  // The old header object is replaced, not reset, so anyone who still holds it keeps the name
  // "shot".
  EXPECT_EQ(old->name, "shot");  // a header handed elsewhere stays intact
}

TEST(DataChunk, ShrinkOnlyWellOversizedBuffers) {
  struct Case {
    std::size_t capacity, n, expected;
  };
  // Each case is capacity, sample count and expected capacity. 42 for 21 (exactly twice) is kept
  // and 43 shrinks to 21; 200 for 100 is kept and 201 shrinks to 100. 1000 for 20 is expected to
  // stay, so the ratio alone does not decide.
  const Case cases[] = {{1000, 20, 1000}, {42, 21, 42}, {43, 21, 21}, {200, 100, 200}, {201, 100, 100}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.capacity) + " for " + std::to_string(c.n));
    qmDataChunk<CoreDouble> chunk;
    chunk.samples.reserve(c.capacity);
    shrinkSampleCapacity(chunk, c.n);
    EXPECT_EQ(chunk.samples.capacity(), c.expected);
  }
}

TEST(DataChunk, AdoptHeaderKeepsWhatTheOldStatusAsks) {
  struct Case {
    uint32_t oldStatus;
    uint32_t color;
    const char* name;
    uint32_t newStatus;
  };
  // Reading the rows: old status 2 keeps the old color, 4 keeps the old name, and 6 keeps both;
  // each of these is carried into the new header. Status 1 keeps neither, and the new header's
  // status ends up 0.
  const Case cases[] = {{6, 7, "old", 6}, {1, 0, "new", 0}, {2, 7, "new", 2}, {4, 0, "old", 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.oldStatus);
    qmDataChunk<CoreDouble> chunk;
    chunk.header->status = c.oldStatus;
    chunk.header->color = 7;
    chunk.header->name = "old";
    auto header = makeChunkHeader();
    header->name = "new";
    adoptChunkHeader(chunk, header);
    EXPECT_EQ(chunk.header, header);
    EXPECT_EQ(header->color, c.color);
    EXPECT_EQ(header->name, c.name);
    EXPECT_EQ(header->status, c.newStatus);
  }
}

TEST(DataChunk, AnnotationLookupAndErase) {
  qmDataChunk<CoreDouble> chunk;
  chunk.annotations.push_back(makeAnnotation("a", 1, 1, 1, 1, "first", "", "", 1, 2, ""));
  chunk.annotations.push_back(makeAnnotation("a", 2, 2, 2, 2, "second", "", "", 1, 2, ""));
  // Lookup returns the first annotation with a matching name.
  EXPECT_EQ(findAnnotation(chunk, "a")->text1, "first");
  EXPECT_EQ(findAnnotation(chunk, "b"), nullptr);
  // Erase removes only the first match, so the second "a" becomes the one found.
  EXPECT_TRUE(eraseAnnotation(chunk, "a"));
  EXPECT_EQ(findAnnotation(chunk, "a")->text1, "second");
  EXPECT_FALSE(eraseAnnotation(chunk, "b"));
  // The tick and the three numbers are not kept.
  EXPECT_EQ(*makeAnnotation("x", 1, 1, 2, 3, "s", "t", "u", 4, 5, "v"),
            *makeAnnotation("x", 9, 9, 8, 7, "s", "t", "u", 4, 5, "v"));
}

TEST(StreamingTransition, LookupFallsBackToTheFirstPair) {
  StreamingTransition transition;
  // With no pairs at all, the lookup gives 0.
  EXPECT_EQ(lookupStreamingTransition(transition, "/a"), 0u);
  transition.timestamps = {{"/a", 10}, {"/b", 20}};
  EXPECT_EQ(lookupStreamingTransition(transition, "/b"), 20u);
  // An unknown path falls back to the first pair's tick, 10.
  EXPECT_EQ(lookupStreamingTransition(transition, "/c"), 10u);
}

}  // namespace
}  // namespace quelmar
