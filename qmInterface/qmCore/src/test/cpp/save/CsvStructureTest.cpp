// structure.xml: parsed back with Boost.PropertyTree and with Python's XML parser,
// column descriptions matching the CSV headers, well-formed with awkward names.
#include "CsvColumns.h"
#include "CsvFile.h"
#include "CsvSaveContext.h"
#include "LogCapture.h"
#include "QMException.h"
#include "ResultWaveNodes.h"
#include "qmNodeNone.h"
#include "SampleNodes.h"
#include "SaveTestSupport.h"
#include "ValueNodes.h"
#include "WaveNodes.h"

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include <gtest/gtest.h>

#include <regex>

namespace quelmar {
namespace {

namespace pt = boost::property_tree;
using test::makeNode;

// read_xml throws on input that is not XML, which fails the calling test.
pt::ptree readXml(const std::string& path) {
  pt::ptree tree;
  pt::read_xml(path, tree);
  return tree;
}

/// Writes tree as save "name", series index, into a fresh folder; returns the folder.
std::string saveCsvFolder(const CoreNodeTree& tree, const std::string& name = "save", uint64_t index = 0) {
  const std::string folder = test::freshFolder("structure");
  CSVSaveContext context(folder, name, index, ";", false);
  context.writeNodes(tree, "C");
  context.writeStructure();
  return folder;
}

/// Python's parser is strict: it refuses what is not well-formed XML.
void expectWellFormed(const std::string& path) {
  // pyString turns the path into a Python literal; a parse error raises before the print, so the
  // output is not "ok" and the file is shown.
  const auto result = test::runPython("import xml.etree.ElementTree as E\nE.parse(" + test::pyString(path) +
                                      ")\nprint('ok')\n");
  EXPECT_EQ(result.first, "ok\n") << test::readFile(path);
}

TEST(CsvStructure, HeaderAndNodeElements) {
  // The three chunks hold two samples, none and one; structure.xml counts only the two chunks with
  // rows, as chunk_count 2 and chunk_size "2 1" show.
  auto demod = makeNode<qmDemodSample>({{{1, 1, 2, 3, 4, 5, 6, 7, 8}, {2, 1, 2, 3, 4, 5, 6, 7, 8}}, {}, {{3}}}, true);
  auto value = makeNode<CoreDouble>({{}});
  const std::string folder = saveCsvFolder({{"/dev8/demods/0/sample", demod}, {"/dev8/value", value}});
  const std::string path = folder + "/save_000/structure.xml";
  const std::string text = test::readFile(path);
  // rfind at position 0 checks that the text starts with the declaration, root and version 1.
  EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<root>\n  <header>\n    <version>1</version>\n", 0),
            0u)
      << text;
  // The chunk column is always col1, described as uint64 with no signal.
  EXPECT_NE(text.find("<col1 name=\"chunk\" datatype=\"uint64\" signal=\"-\"/>"), std::string::npos);
  const pt::ptree tree = readXml(path);
  EXPECT_EQ(tree.get<std::string>("root.header.sessionID"), "sessionID");
  EXPECT_EQ(tree.get<std::string>("root.header.author"), "Quelmar");
  EXPECT_EQ(tree.get<std::string>("root.header.description"), "Solvane Data Structure");
  // The date is written as a four-digit year, a three-letter month name, a two-digit day and the
  // time.
  EXPECT_TRUE(std::regex_match(tree.get<std::string>("root.header.date"),
                               std::regex("[0-9]{4}-[A-Z][a-z]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}")));
  // The series element is named after the series folder and holds one child per node, in the order
  // written.
  const pt::ptree& series = tree.get_child("root.save_000");
  ASSERT_EQ(series.size(), 2u);
  auto node = series.begin();
  EXPECT_EQ(node->second.get<std::string>("<xmlattr>.key"), "/dev8/demods/0/sample");
  EXPECT_EQ(node->second.get<std::string>("type.<xmlattr>.description"), "demod sample");
  EXPECT_EQ(node->second.get<std::string>("files"), "dev8_demods_0_sample_00000.csv");
  EXPECT_EQ(node->second.get<std::string>("header_files"), "dev8_demods_0_sample_header_00000.csv");
  EXPECT_EQ(node->second.get<int>("file_count"), 1);
  EXPECT_EQ(node->second.get<int>("chunk_count"), 2);
  EXPECT_EQ(node->second.get<std::string>("chunk_size"), "2 1");
  // freq is the fifth column, after chunk, timestamp, x and y.
  EXPECT_EQ(node->second.get<std::string>("signals.col5.<xmlattr>.signal"), "freq");
  ++node;
  EXPECT_EQ(node->second.get<std::string>("<xmlattr>.key"), "/dev8/value");
  EXPECT_EQ(node->second.get<int>("chunk_count"), 1);
  expectWellFormed(path);
}

TEST(CsvStructure, ColumnCountsEqualTheCsvHeaders) {
  struct Case {
    const char* name;
    qmNode::Ptr_t node;
    // The wave tail element is named by tail, as "col41-n"; an empty tail means the kind has no
    // tail.
    std::size_t fixedColumns;  // columns of the CSV header described one by one
    const char* tail;
  };
  // Three int16 values make the wave tail "wave" plus two empty cells.
  auto scope = makeScopeWaveNode(true);
  scope->grow(1);
  qmScopeWave wave;
  wave.waveint16 = {1, 2, 3};
  scope->chunks().back()->samples = {wave};
  auto oldScope = makeScopeWaveNode(false);
  oldScope->grow(1);
  oldScope->chunks().back()->samples = {wave};
  const Case cases[] = {
      {"demod", makeNode<qmDemodSample>({{{1}}}), 10, ""},
      {"auxin", makeNode<qmAuxInSample>({{{1}}}), 4, ""},
      {"dio", makeNode<qmDioSample>({{{1}}}), 3, ""},
      {"double", makeNode<CoreDouble>({{{1}}}), 3, ""},
      {"integer", makeNode<CoreInteger>({{{1}}}), 3, ""},
      {"complex", makeNode<CoreComplex>({{{1}}}), 4, ""},
      {"string", makeNode<CoreString>({{{1, "x"}}}), 3, ""},
      {"text", makeNode<std::string>({{"x"}}), 2, ""},
      {"tree", makeNode<qmTreeChanged>({{{1, 0, "x"}}}), 4, ""},
      {"reply", makeNode<CoreAsyncReply>({{{1}}}), 6, ""},
      {"impedance", makeNode<CoreImpedanceSample>({{{1}}}), 12, ""},
      {"counter", makeNode<CoreCounterSample>({{{1}}}), 4, ""},
      {"trigger", makeNode<CoreTriggerSample>({{{1}}}), 8, ""},
      {"scope", scope, 40, "col41-n"},
      {"old scope", oldScope, 7, "col8-n"},
  };
  std::vector<std::string> folders;
  std::vector<std::string> paths;
  for (const auto& c : cases) {
    folders.push_back(saveCsvFolder({{"/dev1/n", c.node}}));
    paths.push_back(folders.back() + "/save_000/dev1_n_00000.csv");
  }
  const auto files = test::readCsvFilesWithPython(paths, ";");
  for (std::size_t k = 0; k < std::size(cases); ++k) {
    const Case& c = cases[k];
    SCOPED_TRACE(c.name);
    const std::string& folder = folders[k];
    ASSERT_FALSE(files[k].empty());
    const auto& header = files[k].front();
    const pt::ptree tree = readXml(folder + "/save_000/structure.xml");
    // Each case saves a single node, so the first node element is the one to check.
    const pt::ptree& signals = tree.get_child("root.save_000.node.signals");
    std::size_t numbered = 0;
    for (const auto& column : signals) {
      // The tail is skipped so that the other columns must be numbered col1 to colN without a gap.
      if (column.first == c.tail) continue;
      ++numbered;
      EXPECT_EQ(column.first, "col" + std::to_string(numbered));
      // The column has no text and no children apart from its attributes.
      EXPECT_EQ(column.second.size(), 1u);  // only the attributes
      const auto& attributes = column.second.get_child("<xmlattr>");
      // ptree keeps the attributes in file order: name, datatype, signal.
      ASSERT_EQ(attributes.size(), 3u);
      auto it = attributes.begin();
      EXPECT_EQ((it++)->first, "name");
      EXPECT_EQ((it++)->first, "datatype");
      EXPECT_EQ(it->first, "signal");
    }
    EXPECT_EQ(numbered, c.fixedColumns);
    // The wave tail: one header cell "wave" and the empty columns after it.
    EXPECT_EQ(header.size(), std::string(c.tail).empty() ? c.fixedColumns : c.fixedColumns + 3);
    EXPECT_EQ(signals.count(c.tail), std::string(c.tail).empty() ? 0u : 1u);
  }
}

TEST(CsvStructure, UndescribedKindsAndEmptyNodes) {
  // A sweeper result is written but not described: header only.
  const std::string sweeper = saveCsvFolder({{"/dev1/sweep", makeNode<CoreSweeperWave>({{CoreSweeperWave()}})}});
  const pt::ptree tree = readXml(sweeper + "/save_000/structure.xml");
  // Only the header element is left, with no series element.
  EXPECT_EQ(tree.get_child("root").size(), 1u);
  // A described node without rows still gets its element.
  const std::string empty = saveCsvFolder({{"/dev1/s", makeNode<qmDemodSample>({{}})}});
  const pt::ptree described = readXml(empty + "/save_000/structure.xml");
  const pt::ptree& node = described.get_child("root.save_000.node");
  EXPECT_EQ(node.get<std::string>("files"), "dev1_s_00000.csv");
  EXPECT_EQ(node.get<int>("file_count"), 1);
  EXPECT_EQ(node.get<int>("chunk_count"), 0);
  EXPECT_EQ(node.get<std::string>("chunk_size"), "");
  EXPECT_FALSE(boost::filesystem::exists(empty + "/save_000/dev1_s_00000.csv"));
}

TEST(CsvStructure, NodeWithoutDataLeavesNoFolderAndLogs) {
  test::LogCapture log;
  // The node writes nothing, so the series folder is never made and structure.xml is skipped with
  // a log message instead of an exception.
  const std::string folder = saveCsvFolder({{"/dev1/none", std::make_shared<qmNodeNone>()}});
  EXPECT_FALSE(boost::filesystem::exists(folder + "/save_000"));
  EXPECT_TRUE(log.contains("Directory to write structure.xml does not exist: " + folder + "/save_000")) << log.text();
}

TEST(CsvStructure, AwkwardNamesStayWellFormed) {
  struct Case {
    const char* saveName;
    uint64_t index;
    const char* folder;
    const char* element;
  };
  // '&', '<' and '>' in the save name turn into entity text in the folder name; the element name
  // replaces each byte not allowed in an XML name by '_' and puts '_' before a leading digit, so
  // "a b&amp;c&lt;d&gt;_000" becomes "a_b_amp_c_lt_d_gt__000" and the two bytes of é become "__";
  // index 1000 keeps all four digits.
  const Case cases[] = {
      {"plain", 3, "plain_003", "plain_003"},
      {"v1.2", 0, "v1.2_000", "v1.2_000"},
      {"1run", 1000, "1run_1000", "_1run_1000"},
      {"a b&c<d>", 0, "a b&amp;c&lt;d&gt;_000", "a_b_amp_c_lt_d_gt__000"},
      {"caf\xc3\xa9", 0, "caf\xc3\xa9_000", "caf___000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.saveName);
    // The key with quote, angle brackets and ampersand must come back unchanged after parsing, so
    // the writer has to escape it in the attribute.
    const std::string folder =
        saveCsvFolder({{"/dev1/a\"b<c>&d", makeNode<CoreDouble>({{{1, 2}}})}, {"/dev1/ctl\x01", makeNode<CoreDouble>({{{1}}})},
                 {"/dev1/z\xc3\xa9\xff\xed\xa0\x80", makeNode<CoreDouble>({{{1}}})}},
                c.saveName, c.index);
    const std::string path = folder + "/" + c.folder + "/structure.xml";
    ASSERT_TRUE(boost::filesystem::exists(path));
    expectWellFormed(path);
    const pt::ptree tree = readXml(path);
    // The path uses '/' because element names such as "v1.2_000" contain the default separator
    // '.'.
    const pt::ptree& series = tree.get_child(pt::ptree::path_type(std::string("root/") + c.element, '/'));
    EXPECT_EQ(series.front().second.get<std::string>("<xmlattr>.key"), "/dev1/a\"b<c>&d");
    // The control byte 0x01 is written as '?'.
    EXPECT_EQ(std::next(series.begin())->second.get<std::string>("<xmlattr>.key"), "/dev1/ctl?");
    // Valid UTF-8 stays; a stray byte and an encoded surrogate do not.
    EXPECT_EQ(std::next(series.begin(), 2)->second.get<std::string>("<xmlattr>.key"), "/dev1/z\xc3\xa9????");
  }
  // The glob covers every structure.xml made so far in folders with the "structure" prefix,
  // earlier tests included; system returns 0 only when xmllint accepts each one.
  const auto lint = std::system(("xmllint --noout " + test::tempHome() + "/structure_*/*/structure.xml").c_str());
  EXPECT_EQ(lint, 0);
}

TEST(CsvStructure, SecondSaveIntoTheSameSeriesDescribesItselfOnly) {
  const std::string folder = test::freshFolder("again");
  for (const char* path : {"/dev1/a", "/dev1/b"}) {
    // Overwrite is true, so the second save replaces the series' structure.xml instead of adding
    // to it.
    CSVSaveContext context(folder, "save", 0, ";", true);
    context.writeNodes({{path, makeNode<CoreDouble>({{{1, 2}}})}}, "C");
    context.writeStructure();
  }
  const pt::ptree tree = readXml(folder + "/save_000/structure.xml");
  const pt::ptree& series = tree.get_child("root.save_000");
  ASSERT_EQ(series.size(), 1u);
  EXPECT_EQ(series.front().second.get<std::string>("<xmlattr>.key"), "/dev1/b");
}

TEST(CsvStructure, UnwritableFileRaisesTheWriterError) {
  const std::string folder = test::freshFolder("blocked");
  // A directory with the name of structure.xml makes only the structure write fail; writeNodes
  // before it still succeeds.
  boost::filesystem::create_directories(folder + "/save_000/structure.xml");
  CSVSaveContext context(folder, "save", 0, ";", false);
  context.writeNodes({{"/dev1/a", makeNode<CoreDouble>({{{1, 2}}})}}, "C");
  // The exception names the path and the system's reason for the failure.
  test::expectThrowWith<QMIOException>([&] { context.writeStructure(); },
                                       "Could not write '" + folder + "/save_000/structure.xml': Is a directory");
}

}  // namespace
}  // namespace quelmar
