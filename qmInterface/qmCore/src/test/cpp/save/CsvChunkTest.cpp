// Chunks in CSV saves: chunk numbering, last-value rows, chunk header files, and the
// roll-over to new data and header files by lines and by bytes.
#include "ChunkHeader.h"
#include "CsvFile.h"
#include "CsvSaveContext.h"
#include "SampleNodes.h"
#include "SaveTestSupport.h"
#include "ValueNodes.h"

#include <gtest/gtest.h>

namespace quelmar {
namespace {

using test::makeNode;
using test::readFile;
using Lines = std::vector<std::string>;

// The chunk header file's first line: 36 semicolon-separated column names.
const std::string kChunkHeaderLine =
    "chunk_number;chunk_size;last_timestamp;fill_holes;min_delta;data_loss;block_loss;rate_change;invalid_delta;"
    "trigger;system_time;created_timestamp;changed_timestamp;flags;module_flags;chunk_size_bytes;history_name;"
    "history_status;history_group_index;history_color;history_active_row;sw-trigger_number;grid_columns;grid_rows;"
    "grid_reserved;grid_mode;grid_operation;grid_direction;grid_repetitions;grid_col_delta;grid_col_offset;"
    "grid_row_delta;grid_row_offset;grid_bandwidth;grid_center;grid_nenbw";

struct Saved {
  std::string series;
  std::shared_ptr<CSVFile> file;
};

/// Writes tree with the given roll-over limits; keeps the node's CSVFile for its lists.
Saved save(const CoreNodeTree& tree, uint64_t lines = CSVFile::kLineLimit, uint64_t bytes = CSVFile::kSizeLimit) {
  const std::string folder = test::freshFolder("chunks");
  CSVSaveContext context(folder, "save", 0, ";", false);
  context.setLimits(lines, bytes);
  context.writeNodes(tree, "C");
  // Each tree here holds one node, so the first entry of files() is that node's CSVFile.
  return {folder + "/save_000", context.files().begin()->second};
}

// count demodulator samples with consecutive timestamps from first; the other fields stay
// constant.
std::vector<qmDemodSample> demods(tickType first, std::size_t count) {
  std::vector<qmDemodSample> samples;
  for (std::size_t i = 0; i < count; ++i) samples.push_back({first + i, 1, 2, 3, 4, 0, 0, 5, 6});
  return samples;
}

// The text before the first ';' of each line, which is the chunk column.
std::vector<std::string> firstCells(const std::string& text) {
  std::vector<std::string> cells;
  for (const auto& line : test::lines(text)) cells.push_back(line.substr(0, line.find(';')));
  return cells;
}

TEST(CsvChunks, EmptyChunksOfAValueKindWriteTheLastValueOnce) {
  // Three empty chunks of a value kind produce a single row with the last value, numbered chunk 0.
  // The chunk size list reads "1" and no header file appears.
  auto node = makeNode<CoreDouble>({{}, {}, {}}, true);
  node->lastSample() = CoreDouble{77, 0.5};
  const Saved saved = save({{"/dev1/d", node}});
  EXPECT_EQ(readFile(saved.series + "/dev1_d_00000.csv"), "chunk;timestamp;value\n0;77;0.5\n");
  EXPECT_EQ(saved.file->chunkSizeList(), "1");
  EXPECT_EQ(test::listFolder(saved.series), Lines{"dev1_d_00000.csv"});
}

TEST(CsvChunks, SampleKindsSkipEmptyChunksAndNumberTheOthers) {
  // The empty middle chunk is skipped, and the remaining chunks are numbered 0 and 1, not 0 and 2.
  // Their sizes give the list "2 3".
  const Saved plain = save({{"/dev1/s", makeNode<qmDemodSample>({demods(1, 2), {}, demods(3, 3)})}});
  EXPECT_EQ(firstCells(readFile(plain.series + "/dev1_s_00000.csv")), (Lines{"chunk", "0", "0", "1", "1", "1"}));
  EXPECT_EQ(plain.file->chunkSizeList(), "2 3");
  EXPECT_EQ(test::listFolder(plain.series), Lines{"dev1_s_00000.csv"});

  auto node = makeNode<qmDemodSample>({demods(1, 2), {}, demods(3, 3)}, true);
  const Saved chunked = save({{"/dev1/s", node}});
  const Lines header = test::lines(readFile(chunked.series + "/dev1_s_header_00000.csv"));
  ASSERT_EQ(header.size(), 3u);
  EXPECT_EQ(header[0], kChunkHeaderLine);
  EXPECT_EQ(header[1].substr(0, 4), "0;2;");
  EXPECT_EQ(header[2].substr(0, 4), "1;3;");
  EXPECT_EQ(chunked.file->headerFileNameList(), "dev1_s_header_00000.csv");
}

TEST(CsvChunks, ChunkHeaderRowsWithAndWithoutHeader) {
  auto node = makeNode<CoreInteger>({{{1, 10}}, {{2, 20}}}, true);
  auto& first = *node->chunks().front();
  first.fillholes = 1;
  first.mindelta = 5;
  first.dataloss = 1;
  first.ratechange = 1;
  first.trigger = 9;
  first.lasttimestamp = 1;
  ChunkHeader& h = *first.header;
  h.systemtime = 100;
  h.createdtimestamp = 101;
  h.changedtimestamp = 102;
  h.flags = 3;
  h.moduleflags = 4;
  h.chunksizebytes = 4096;
  // The numeric character references are written decoded, as "run AB".
  h.name = "run &#65;&#x42;";
  h.status = 1;
  h.groupindex = 2;
  h.color = 3;
  h.activerow = 4;
  h.triggernumber = 5;
  h.gridcols = 6;
  h.gridrows = 7;
  h.gridreserved = 8;
  // Grid mode 3, operation 1 and direction 2 appear as the words lanczos, average and
  // bidirectional in the row below.
  h.gridmode = 3;
  h.gridoperation = 1;
  h.griddirection = 2;
  h.gridrepetitions = 9;
  h.gridcoldelta = 0.5;
  h.gridcoloffset = -1;
  // Written with six significant digits: 1.23457e+06.
  h.gridrowdelta = 1234567.891;
  h.gridrowoffset = 0;
  h.bandwidth = 1e-9;
  h.center = 2;
  h.nenbw = 1.5;
  // The second chunk loses its header, so its row carries only the ten chunk fields.
  node->chunks().back()->header.reset();
  const Saved saved = save({{"/dev1/i", node}});
  const std::string path = saved.series + "/dev1_i_header_00000.csv";
  const Lines rows = test::lines(readFile(path));
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[1],
            "0;1;1;1;5;1;0;1;0;9;100;101;102;3;4;4096;run AB;1;2;3;4;5;6;7;8;lanczos;average;bidirectional;9;0.5;-1;"
            "1.23457e+06;0;1e-09;2;1.5");
  EXPECT_EQ(rows[2], "1;1;0;0;0;0;0;0;0;0" + std::string(21, ';'));
  // An independent CSV parser must agree on the cell count of each row.
  const auto cells = test::readCsvWithPython(path, ";");
  ASSERT_EQ(cells.size(), 3u);
  EXPECT_EQ(cells[0].size(), 36u);
  EXPECT_EQ(cells[1].size(), 36u);
  // A chunk without header: ten values, then 21 empty cells.
  ASSERT_EQ(cells[2].size(), 31u);
  for (std::size_t i = 10; i < 31; ++i) EXPECT_EQ(cells[2][i], "");
}

TEST(CsvChunks, RollOverByLinesMovesRowsAndTheChunkHeaderToTheNextFiles) {
  // Line limit 4: the header and three rows fill the first file.
  auto node = makeNode<qmDemodSample>({demods(1, 2), demods(3, 5)}, true);
  // File 00000 holds chunk 0's two rows and chunk 1's first, file 00001 three more, file 00002 the
  // last. Chunk 1's header row lands in header file 00002, beside the data file where that chunk
  // ends. Header file 00001 is never created.
  const Saved saved = save({{"/dev1/s", node}}, 4);
  EXPECT_EQ(firstCells(readFile(saved.series + "/dev1_s_00000.csv")), (Lines{"chunk", "0", "0", "1"}));
  EXPECT_EQ(firstCells(readFile(saved.series + "/dev1_s_00001.csv")), (Lines{"chunk", "1", "1", "1"}));
  EXPECT_EQ(firstCells(readFile(saved.series + "/dev1_s_00002.csv")), (Lines{"chunk", "1"}));
  EXPECT_EQ(test::lines(readFile(saved.series + "/dev1_s_header_00000.csv")).size(), 2u);
  EXPECT_FALSE(boost::filesystem::exists(saved.series + "/dev1_s_header_00001.csv"));
  const Lines last = test::lines(readFile(saved.series + "/dev1_s_header_00002.csv"));
  ASSERT_EQ(last.size(), 2u);
  EXPECT_EQ(last[0], kChunkHeaderLine);
  EXPECT_EQ(last[1].substr(0, 4), "1;5;");
  EXPECT_EQ(saved.file->fileNameList(), "dev1_s_00000.csv dev1_s_00001.csv dev1_s_00002.csv");
  EXPECT_EQ(saved.file->headerFileNameList(), "dev1_s_header_00000.csv dev1_s_header_00002.csv");
  EXPECT_EQ(saved.file->fileCount(), 2u);
  EXPECT_EQ(saved.file->chunkCounter(), 2u);
}

// The limit is checked after a row is written. With a limit of 26, the file at exactly 26 bytes
// still takes the third row. With 25, 26 > 25 moves it to a new file that starts with its own
// header line.
TEST(CsvChunks, RollOverByBytesOnlyBeyondTheLimit) {
  // "chunk;value\n" is 12 bytes, each row "0;abcd\n" 7: after the header and two rows
  // the file holds 26 bytes.
  const auto node = [] { return makeNode<std::string>({{"abcd", "abcd", "abcd"}}); };
  const Saved equal = save({{"/dev1/t", node()}}, CSVFile::kLineLimit, 26);
  EXPECT_EQ(test::lines(readFile(equal.series + "/dev1_t_00000.csv")).size(), 4u);
  const Saved beyond = save({{"/dev1/t", node()}}, CSVFile::kLineLimit, 25);
  EXPECT_EQ(readFile(beyond.series + "/dev1_t_00000.csv"), "chunk;value\n0;abcd\n0;abcd\n");
  EXPECT_EQ(readFile(beyond.series + "/dev1_t_00001.csv"), "chunk;value\n0;abcd\n");
}

TEST(CsvChunks, RealLineLimit) {
  std::vector<std::string> values(CSVFile::kLineLimit, "v");
  const Saved saved = save({{"/dev1/t", makeNode<std::string>({values})}});
  // The header takes one of the 1,048,576 lines, so the last value moves on.
  EXPECT_EQ(test::lines(readFile(saved.series + "/dev1_t_00000.csv")).size(), CSVFile::kLineLimit);
  // The moved row opens the second file under a fresh header line.
  EXPECT_EQ(readFile(saved.series + "/dev1_t_00001.csv"), "chunk;value\n0;v\n");
}

}  // namespace
}  // namespace quelmar
