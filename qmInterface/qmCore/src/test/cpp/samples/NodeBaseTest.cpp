/*
 * Tests the behaviour shared by nodes. createEmptyNode picks a node kind from a value type and API
 * level, and test::visitSlot identifies that kind by its visitor slot. Samples live in a list of
 * chunks with the newest at the back. The tests cover how chunk count changes, what clone and
 * createEmpty carry over, and which last-chunk operations throw when a node has no chunk.
 * qmNodeNone reports itself empty and refuses chunk, annotation and append work. Annotations are
 * placed by their chunk's created timestamp and looked up by id.
 */
#include "CreateEmptyNode.h"
#include "EventBuilder.h"
#include "LogCapture.h"
#include "QMClientException.h"
#include "RecordingVisitor.h"
#include "TestSupport.h"
#include "ValueNodes.h"
#include "qmNodeNone.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quelmar {
namespace {

using test::expectThrowWith;
using test::visitSlot;

// slot is the number test::visitSlot reports for the created node, and timestamped is the expected
// value of timestamped().
struct KindCase {
  const char* name;
  QMValueType_enum type;
  QMAPIVersion_enum level;
  int slot;
  bool timestamped;
};

// The level matters only for some types. A timestamped byte array maps to slot 3 at level 5 but
// slot 2 at level 6, while a plain byte array maps to slot 3 at both level 0 and level 6.
const KindCase kKinds[] = {
    {"double", QM_VALUE_DOUBLE, QM_API_V6, 9, false},
    {"double with timestamp", QM_VALUE_DOUBLE_TS, QM_API_V6, 9, true},
    {"integer", QM_VALUE_INTEGER, QM_API_V6, 4, false},
    {"integer with timestamp", QM_VALUE_INTEGER_TS, QM_API_V1, 4, true},
    {"complex", QM_VALUE_COMPLEX_TS, QM_API_V6, 10, true},
    {"byte array at level 6", QM_VALUE_BYTE_ARRAY, QM_API_V6, 3, false},
    {"byte array at level 0", QM_VALUE_BYTE_ARRAY, QM_API_V0, 3, false},
    {"timestamped byte array at level 5", QM_VALUE_BYTE_ARRAY_TS, QM_API_V5, 3, true},
    {"timestamped byte array at level 6", QM_VALUE_BYTE_ARRAY_TS, QM_API_V6, 2, true},
    {"tree change", QM_VALUE_TREE_CHANGE, QM_API_V6, 13, false},
    {"tree change with timestamp", QM_VALUE_TREE_CHANGE_TS, QM_API_V6, 13, true},
    {"asynchronous reply", QM_VALUE_ASYNC_REPLY, QM_API_V6, 17, true},
    {"vector", QM_VALUE_VECTOR_DATA, QM_API_V6, 18, true},
};

// A fresh node holds exactly one empty chunk, so empty() is false while allChunksEmpty() is true,
// and it has no name yet.
TEST(CreateEmptyNode, KindPerValueTypeAndLevel) {
  for (const auto& c : kKinds) {
    SCOPED_TRACE(c.name);
    qmNode::Ptr_t node = createEmptyNode(c.type, c.level);
    ASSERT_TRUE(node);
    EXPECT_EQ(visitSlot(*node), c.slot);
    EXPECT_EQ(node->timestamped(), c.timestamped ? 1 : 0);
    EXPECT_EQ(node->chunkCount(), 1u);
    EXPECT_FALSE(node->empty());
    EXPECT_TRUE(node->allChunksEmpty());
    EXPECT_EQ(node->timeBase(), kDefaultTimeBase);
    EXPECT_EQ(node->chunkedOutput(), 0);
    EXPECT_EQ(node->equisampled(), 0);
    EXPECT_TRUE(node->name().empty());
  }
}

// The QMAPIException handler comes first, so a throw of that type fails the case; only a plain
// QMException with the default text and general error code passes.
TEST(CreateEmptyNode, UnknownCodesThrowTheDefaultException) {
  for (uint32_t code : {0u, 9u, 69u, 1000u}) {
    SCOPED_TRACE(code);
    try {
      createEmptyNode(static_cast<QMValueType_enum>(code), QM_API_V6);
      ADD_FAILURE() << "no exception";
    } catch (const QMAPIException&) {
      ADD_FAILURE() << "expected the plain QMException";
    } catch (const QMException& e) {
      EXPECT_STREQ(e.what(), "QMException");
      EXPECT_EQ(e.code(), kGeneralErrorCode);
    }
  }
}

// Default last samples: NaN for double values and the complex real part, 0 for the imaginary part
// and the reply result code, and a non-null but empty vector for vector data.
TEST(CreateEmptyNode, DefaultLastSamples) {
  auto dbl = std::dynamic_pointer_cast<qmData<CoreDouble>>(createEmptyNode(QM_VALUE_DOUBLE_TS, QM_API_V6));
  auto cpx = std::dynamic_pointer_cast<qmData<CoreComplex>>(createEmptyNode(QM_VALUE_COMPLEX_TS, QM_API_V6));
  auto reply = std::dynamic_pointer_cast<qmData<CoreAsyncReply>>(createEmptyNode(QM_VALUE_ASYNC_REPLY, QM_API_V6));
  auto vec = std::dynamic_pointer_cast<qmData<CoreVectorData>>(createEmptyNode(QM_VALUE_VECTOR_DATA, QM_API_V6));
  ASSERT_TRUE(dbl && cpx && reply && vec);
  EXPECT_TRUE(std::isnan(dbl->lastSample().value));
  EXPECT_TRUE(std::isnan(cpx->lastSample().real));
  EXPECT_EQ(cpx->lastSample().imag, 0.0);
  EXPECT_EQ(reply->lastSample().resultcode, 0);
  ASSERT_TRUE(vec->lastSample().vector);
  EXPECT_TRUE(vec->lastSample().vector->empty());
}

// getLastChunkHeader builds a new default header on each call, so two calls give equal but
// distinct pointers. The setters are silently ignored, while each chunk, annotation and append
// operation throws its fixed message.
TEST(NodeNone, AnswersAsEmptyAndRefusesChunkWork) {
  qmNodeNone node;
  EXPECT_TRUE(node.empty());
  EXPECT_TRUE(node.allChunksEmpty());
  EXPECT_EQ(node.chunkCount(), 0u);
  EXPECT_TRUE(std::isnan(node.getLastValue()));
  EXPECT_EQ(node.getLastTimestamp(), 0u);
  EXPECT_EQ(node.lastChunkMinDelta(), 0u);
  EXPECT_EQ(visitSlot(node), 1);
  const ChunkHeader::Ptr_t first = node.getLastChunkHeader();
  const ChunkHeader::Ptr_t second = node.getLastChunkHeader();
  EXPECT_NE(first, second);
  EXPECT_EQ(*first, ChunkHeader());
  node.setChunkCount(4);
  node.setLastTimestamp(7);
  EXPECT_EQ(node.chunkCount(), 0u);

  const std::string chunks = "qmNodeNone does not contain data chunks.";
  const std::string notes = "qmNodeNone does not contain data chunks as well as no annotations.";
  auto target = std::make_shared<qmNodeNone>();
  ChunkMetaData meta;
  expectThrowWith<QMException>([&] { node.grow(0); }, "qmNodeNone cannot grow.");
  expectThrowWith<QMException>([&] { node.shiftBuffer(); }, chunks);
  expectThrowWith<QMException>([&] { node.transfer(target, 1); }, chunks);
  expectThrowWith<QMException>([&] { node.createDataChunk(&node, 0, 1, 0, false); }, chunks);
  expectThrowWith<QMException>([&] { node.createDataChunkResampled(&node, meta, 0, 1, 0, 1, 1, 0, true, 0, 1, 0); },
                               chunks);
  expectThrowWith<QMException>([&] { node.setLastChunkHeader(makeChunkHeader()); }, chunks);
  expectThrowWith<QMException>([&] { node.getAnnotation("a"); }, notes);
  expectThrowWith<QMException>([&] { node.removeAnnotation("a"); }, notes);
  expectThrowWith<QMException>([&] { node.addAnnotation(0, "a", 0, 0, 0, 0, "", "", "", 0, 0, ""); }, notes);
  test::EventBuilder event(QM_VALUE_DOUBLE, "/dev1/a", 0);
  expectThrowWith<QMException>([&] { node.appendData(event.event()); }, "Cannot assign data to qmNode.");
}

// Every push_back overload throws no matter what type it is given, and nothing is stored.
TEST(Node, PushBackAlwaysThrows) {
  auto node = createEmptyNode(QM_VALUE_DOUBLE, QM_API_V6);
  const std::string text = "Illegal mixing of types.";
  expectThrowWith<QMException>([&] { node->push_back(1.0); }, text);
  expectThrowWith<QMException>([&] { node->push_back(static_cast<unsigned char>(1)); }, text);
  expectThrowWith<QMException>([&] { node->push_back(int64_t{1}); }, text);
  expectThrowWith<QMException>([&] { node->push_back(uint64_t{1}); }, text);
  EXPECT_TRUE(node->allChunksEmpty());
}

// These kinds return true and leave start unchanged, so in an alignment pass they never raise the
// start.
TEST(Node, ValueNodesDoNotAlign) {
  for (QMValueType_enum type : {QM_VALUE_DOUBLE_TS, QM_VALUE_BYTE_ARRAY, QM_VALUE_VECTOR_DATA}) {
    SCOPED_TRACE(type);
    auto node = createEmptyNode(type, QM_API_V6);
    tickType start = 1234;
    EXPECT_TRUE(node->alignToTimestamp(start));
    EXPECT_EQ(start, 1234u);
  }
}

// Both the std::string and the const char* overloads of setName store the name in lower case.
TEST(Node, NameIsStoredLowerCase) {
  qmData<CoreDouble> node(true);
  node.setName("/DEV123/DEMODS/0/SAMPLE");
  EXPECT_EQ(node.name(), "/dev123/demods/0/sample");
  node.setName(static_cast<const char*>("/Dev1/X"));
  EXPECT_EQ(node.name(), "/dev1/x");
}

// Both copies take the time base and the chunked, equisampled and timestamped flags. Neither takes
// the name or the last sample, which returns to NaN. createEmpty gives no chunks. clone keeps only
// the newest of the two chunks, with a deep copy of its header and without annotations. A node
// with no chunks clones to an empty node.
TEST(Node, CreateEmptyAndCloneCarrySettingsNotName) {
  qmData<CoreDouble> node(true);
  node.setName("/dev1/x");
  node.setChunkedOutput(true);
  node.setEquisampled(true);
  node.setTimeBase(1e-8);
  node.setChunkCount(2);
  node.chunks().back()->samples.push_back(CoreDouble{5, 1.5});
  node.chunks().back()->lasttimestamp = 5;
  node.chunks().back()->header->name = "last";
  node.chunks().back()->annotations.push_back(makeAnnotation("a", 0, 0, 0, 0, "", "", "", 0, 0, ""));
  node.lastSample() = CoreDouble{5, 1.5};

  for (bool cloning : {false, true}) {
    SCOPED_TRACE(cloning ? "clone" : "createEmpty");
    auto copy = std::dynamic_pointer_cast<qmData<CoreDouble>>(cloning ? node.clone() : node.createEmpty());
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->timeBase(), 1e-8);
    EXPECT_EQ(copy->chunkedOutput(), 1);
    EXPECT_EQ(copy->equisampled(), 1);
    EXPECT_EQ(copy->timestamped(), 1);
    EXPECT_TRUE(copy->name().empty());
    EXPECT_TRUE(std::isnan(copy->lastSample().value));
    if (!cloning) {
      EXPECT_TRUE(copy->empty());
      continue;
    }
    ASSERT_EQ(copy->chunkCount(), 1u);
    const auto& chunk = *copy->chunks().front();
    ASSERT_EQ(chunk.samples.size(), 1u);
    EXPECT_EQ(chunk.samples[0].value, 1.5);
    EXPECT_EQ(chunk.lasttimestamp, 5u);
    EXPECT_EQ(*chunk.header, *node.chunks().back()->header);
    EXPECT_NE(chunk.header, node.chunks().back()->header);
    EXPECT_TRUE(chunk.annotations.empty());
  }
  qmData<CoreDouble> bare(false);
  EXPECT_TRUE(bare.clone()->empty());
}

// Growing from 3 to 5 copies detectloss, fillholes, throwonloss and lasttimestamp from the newest
// chunk into the two new ones, but mindelta restarts at 0. Shrinking to 2 removes chunks from the
// front, so the "oldest" header goes. grow(n) appends n chunks, and grow(0) does nothing, even on
// an empty node.
TEST(Node, SetChunkCountCarriesOptionsOfTheNewestChunk) {
  qmData<CoreDouble> node(true);
  node.setChunkCount(3);
  EXPECT_EQ(node.chunkCount(), 3u);
  node.chunks().back()->detectloss = 1;
  node.chunks().back()->throwonloss = 1;
  node.chunks().back()->lasttimestamp = 1000;
  node.chunks().back()->mindelta = 50;
  node.chunks().front()->header->name = "oldest";
  node.setChunkCount(5);
  for (auto it = std::next(node.chunks().begin(), 3); it != node.chunks().end(); ++it) {
    const auto& chunk = *it;
    EXPECT_EQ(chunk->detectloss, 1);
    EXPECT_EQ(chunk->fillholes, 0);
    EXPECT_EQ(chunk->throwonloss, 1);
    EXPECT_EQ(chunk->lasttimestamp, 1000u);
  }
  EXPECT_EQ(node.chunks().back()->mindelta, 0u);
  node.setChunkCount(2);
  EXPECT_EQ(node.chunkCount(), 2u);
  EXPECT_NE(node.chunks().front()->header->name, "oldest");
  node.grow(0);
  EXPECT_EQ(node.chunkCount(), 2u);
  node.grow(2);
  EXPECT_EQ(node.chunkCount(), 4u);
  node.setChunkCount(0);
  EXPECT_TRUE(node.empty());
  node.grow(0);
  EXPECT_TRUE(node.empty());
}

// On a node without chunks, every last-chunk accessor throws QMAPIException with the same text.
TEST(Node, LastChunkAccessOnEmptyNodeThrows) {
  qmData<CoreInteger> node(true);
  const std::string text = "Accessing last data chunk on empty data.";
  expectThrowWith<QMAPIException>([&] { node.lastChunkMinDelta(); }, text);
  expectThrowWith<QMAPIException>([&] { node.getLastChunkHeader(); }, text);
  expectThrowWith<QMAPIException>([&] { node.getChunkHeader(0); }, text);
  expectThrowWith<QMAPIException>([&] { node.setLastTimestamp(1); }, text);
  expectThrowWith<QMAPIException>([&] { node.updateLastTimestamp(1); }, text);
  expectThrowWith<QMAPIException>([&] { node.getLastTimestamp(); }, text);
  expectThrowWith<QMAPIException>([&] { node.shiftBuffer(); }, text);
  expectThrowWith<QMAPIException>([&] { node.clearLastBuffer(); }, text);
  expectThrowWith<QMAPIException>([] { throwExceptionIllegalIndex(7); }, "Illegal signal index 7.");
  EXPECT_TRUE(node.empty());
}

// With no chunk, a double or complex node gives NaN and an integer node gives 0. With samples, the
// value comes from the last sample, converted to double; complex stays NaN. The 3.5 survives
// clearLastBuffer, so the value is not read only from the chunk.
TEST(Node, GetLastValuePerKind) {
  qmData<CoreDouble> dbl(true);
  qmData<CoreInteger> integer(true);
  qmData<CoreComplex> cpx(true);
  EXPECT_TRUE(std::isnan(dbl.getLastValue()));
  EXPECT_EQ(integer.getLastValue(), 0.0);
  EXPECT_TRUE(std::isnan(cpx.getLastValue()));
  dbl.setChunkCount(1);
  integer.setChunkCount(1);
  cpx.setChunkCount(1);
  dbl.chunks().back()->samples = {{1, 2.5}, {2, 3.5}};
  integer.chunks().back()->samples = {{1, -4}};
  cpx.chunks().back()->samples = {{1, 1.0, 2.0}};
  EXPECT_EQ(dbl.getLastValue(), 3.5);
  EXPECT_EQ(integer.getLastValue(), -4.0);
  EXPECT_TRUE(std::isnan(cpx.getLastValue()));
  dbl.clearLastBuffer();
  EXPECT_TRUE(dbl.allChunksEmpty());
  EXPECT_EQ(dbl.getLastValue(), 3.5);
}

// On an empty chunk of a timestamped node, updateLastTimestamp sets the header's changed
// timestamp; once samples exist, it rewrites the last sample's timestamp. A std::string node
// records the timestamp but leaves the header's changed timestamp at 0.
TEST(Node, UpdateLastTimestampPerKind) {
  qmData<CoreDouble> dbl(true);
  qmData<std::string> bytes(false);
  dbl.setChunkCount(1);
  bytes.setChunkCount(1);
  dbl.updateLastTimestamp(40);
  EXPECT_EQ(dbl.getLastChunkHeader()->changedtimestamp, 40u);
  EXPECT_EQ(dbl.getLastTimestamp(), 40u);
  dbl.chunks().back()->samples = {{1, 2.5}};
  dbl.updateLastTimestamp(50);
  EXPECT_EQ(dbl.chunks().back()->samples.back().timestamp, 50u);
  bytes.chunks().back()->samples = {"abc"};
  bytes.updateLastTimestamp(60);
  EXPECT_EQ(bytes.getLastTimestamp(), 60u);
  EXPECT_EQ(bytes.getLastChunkHeader()->changedtimestamp, 0u);
}

// Two chunks share created timestamp 20, and the annotations go to the first of them, not the
// newest. A duplicate id is accepted. Lookup returns the earliest match, and each remove takes out
// only that one, which exposes the next. An unknown created timestamp is logged rather than
// thrown.
TEST(Node, Annotations) {
  qmData<CoreDouble> node(true);
  node.setChunkCount(3);
  auto it = node.chunks().begin();
  (*it++)->header->createdtimestamp = 10;
  (*it++)->header->createdtimestamp = 20;
  (*it)->header->createdtimestamp = 20;
  node.addAnnotation(20, "a", 1, 1.0, 2.0, 3.0, "x", "y", "z", 4, 5, "w");
  node.addAnnotation(20, "a", 1, 1.0, 2.0, 3.0, "second", "", "", 0, 0, "");
  EXPECT_EQ((*std::next(node.chunks().begin()))->annotations.size(), 2u);
  EXPECT_TRUE(node.chunks().back()->annotations.empty());
  const Annotation::Ptr_t found = node.getAnnotation("a");
  EXPECT_EQ(found->text1, "x");
  EXPECT_EQ(found->number2, 5);
  EXPECT_EQ(found->text4, "w");
  EXPECT_EQ(node.getConstAnnotation("a"), found);
  node.removeAnnotation("a");
  EXPECT_EQ(node.getAnnotation("a")->text1, "second");
  node.removeAnnotation("a");
  const std::string missing = "qmData has no Annotation with id 'a'.";
  expectThrowWith<QMException>([&] { node.getAnnotation("a"); }, missing);
  expectThrowWith<QMException>([&] { node.removeAnnotation("a"); }, missing);

  test::LogCapture log;
  node.addAnnotation(99, "lost", 0, 0, 0, 0, "", "", "", 0, 0, "");
  EXPECT_TRUE(log.contains("Unable to create annotation 'lost'. Cannot find Chunk with created TS 99."));
}

}  // namespace
}  // namespace quelmar
