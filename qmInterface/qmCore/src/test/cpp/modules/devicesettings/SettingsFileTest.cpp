// The settings document: exact text for a fixture tree (read back by Python's XML
// parser), value encodings, the header, removal and lookup of device elements.
#include "Settings.h"

#include "CoreVectorData.h"
#include "FifoSupport.h"
#include "LogCapture.h"
#include "PythonOracle.h"
#include "QMException.h"
#include "TestSupport.h"
#include "ValueNodes.h"
#include "ValueRecords.h"
#include "qmData.h"

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>

namespace quelmar {
namespace {

using boost::property_tree::ptree;

// Wraps one record in a shared qmData<T>, built with true and that record, so it can stand in a
// CoreNodeTree.
template <class T>
qmNode::Ptr_t nodeWith(const T& record) {
  return std::make_shared<qmData<T>>(true, record);
}

// Copies the bytes exactly as given, so the caller decides whether a terminating zero is present.
// "abc\0" has one and "xyz" does not.
qmNode::Ptr_t textVector(const std::string& bytes) {
  CoreVectorData value;
  value.elementType = QM_VECTOR_ASCIIZ;
  value.vector->assign(bytes.begin(), bytes.end());
  return nodeWith(value);
}

// The dev2 node belongs to neither device written below, so it must appear in no deviceSettings
// element of the golden text.
CoreNodeTree fixtureTree() {
  CoreNodeTree tree;
  CoreDouble range{};
  range.value = 0.1;
  tree["/dev1/sigouts/0/range"] = nodeWith(range);
  // A node without chunks: its kept last value is written.
  auto on = std::make_shared<qmData<CoreInteger>>(true);
  on->lastSample().value = 5;
  tree["/dev1/sigouts/0/on"] = on;
  CoreComplex offset{};
  offset.real = 1.5;
  offset.imag = -2.25;
  tree["/dev1/zctrls/0/offset"] = nodeWith(offset);
  // The byte values 1 and 200 and the double 1/3 show how vectors are joined with commas. The
  // double 1/3 is written to 17 digits as 0.33333333333333331.
  tree["/dev1/awgs/0/bytes"] = nodeWith(CoreVectorData(std::vector<uint8_t>{1, 200}));
  tree["/dev1/awgs/0/wave"] = nodeWith(CoreVectorData(std::vector<double>{1.0, 2.5, 1.0 / 3.0}));
  tree["/dev1/system/label"] = textVector(std::string("abc\0", 4));
  // Without a terminating zero this node is not saved. That is why kGolden has no raw element and
  // one error is logged.
  tree["/dev1/system/raw"] = textVector("xyz");
  CoreString name{};
  name.value = "bench";
  tree["/dev1/system/name"] = nodeWith(name);
  CoreDouble other{};
  other.value = 7.0;
  tree["/dev2/sigouts/0/range"] = nodeWith(other);
  return tree;
}

// The exact bytes ptreeToFile must produce, including the two-space indentation, the attribute
// order and the final line end. The dev3 element holds only its options, because the fixture has
// no dev3 nodes.
const char* const kGolden = R"(<?xml version="1.0" encoding="utf-8"?>
<settings format="6">
  <head>
    <revision>64471</revision>
    <modified>0</modified>
  </head>
  <deviceSettings deviceType="PX2LI" deviceSerial="dev1">
    <options>
      <option>BOX</option>
      <option>IA</option>
    </options>
    <nodes>
      <awgs>
        <ch0>
          <bytes vectortype="uint8">1,200</bytes>
          <wave vectortype="double">1,2.5,0.33333333333333331</wave>
        </ch0>
      </awgs>
      <sigouts>
        <ch0>
          <on>5</on>
          <range>0.10000000000000001</range>
        </ch0>
      </sigouts>
      <system>
        <label vectortype="6">abc</label>
        <name>nan</name>
      </system>
      <zctrls>
        <ch0>
          <offset complextype="double">
            <real>1.5</real>
            <imag>-2.25</imag>
          </offset>
        </ch0>
      </zctrls>
    </nodes>
  </deviceSettings>
  <deviceSettings deviceType="VRZLI" deviceSerial="dev3">
    <options>
      <option/>
    </options>
  </deviceSettings>
</settings>
)";

// Builds one settings document with two device elements from the same fixture tree.
// nodeTreeToPtree keeps only the nodes of the serial it is given, so dev3 gets no nodes child. Its
// option list {""} becomes one empty option element. The file text is returned so tests can
// compare it or damage it.
std::string savedFixture(const std::string& path) {
  ptree tree;
  ptree& settings = addSettingsHeader(tree, kSettingsRevision);
  settings.put("head.modified", 0);  // the save time cannot be golden
  ptree& first = settings.add("deviceSettings", "");
  writeDeviceHeader(first, {"IA", "BOX"}, "PX2LI", "dev1");
  nodeTreeToPtree(first, fixtureTree(), "dev1");
  ptree& second = settings.add("deviceSettings", "");
  writeDeviceHeader(second, {""}, "VRZLI", "dev3");
  nodeTreeToPtree(second, fixtureTree(), "dev3");
  ptreeToFile(tree, path);
  return test::readFile(path);
}

TEST(SettingsFile, FixtureTreeGivesTheGoldenText) {
  test::LogCapture log;
  const std::string path = test::tempHome() + "/golden.xml";
  EXPECT_EQ(savedFixture(path), kGolden);
  // Only the dev1 pass sees /dev1/system/raw, so the error about the missing terminating zero is
  // logged exactly once.
  EXPECT_EQ(log.count(logging::error, "Ascii vector data is not null-terminated. Setting will not be saved"), 1u);
}

TEST(SettingsFile, PythonReadsTheDeviceElements) {
  const std::string path = test::tempHome() + "/parsed.xml";
  savedFixture(path);
  // The script reads the file with the standard library parser and prints one line per check. The
  // float comparison shows that the 17-digit text of 0.1 reads back as 0.1. The label text 'abc'
  // shows the terminating zero was not written.
  const auto [output, status] = test::runPython(
      "import xml.etree.ElementTree as ET\n"
      "root = ET.parse('" + path + "').getroot()\n"
      "devs = root.findall('deviceSettings')\n"
      "print(root.tag, root.get('format'), [d.get('deviceSerial') for d in devs])\n"
      "n = devs[0].find('nodes')\n"
      "print(n.find('sigouts/ch0/range').text, float(n.find('sigouts/ch0/range').text) == 0.1)\n"
      "print(n.find('awgs/ch0/bytes').text, n.find('awgs/ch0/bytes').get('vectortype'))\n"
      "print(repr(n.find('system/label').text), n.find('system/label').get('vectortype'))\n"
      "print(devs[1].find('nodes'), [o.text for o in devs[1].find('options')])\n"
      "print([float(v) for v in n.find('awgs/ch0/wave').text.split(',')] == [1.0, 2.5, 1 / 3])\n");
  // A status of 0 means the script raised no exception, for example from a missing element.
  EXPECT_EQ(status, 0) << output;
  EXPECT_EQ(output,
            "settings 6 ['dev1', 'dev3']\n0.10000000000000001 True\n1,200 uint8\n'abc' 6\nNone [None]\nTrue\n");
}

TEST(SettingsFile, HeaderKeepsAnExistingHeadAndStampsTheTime) {
  ptree tree;
  tree.put("settings.head.note", "kept");
  const auto before = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch()).count();
  // The tree already has a settings element with a head. The checks below show it is reused, not
  // duplicated: size stays 1 and head.note is kept. format is set to 6, and revision takes the 17
  // passed in.
  ptree& settings = addSettingsHeader(tree, 17);
  EXPECT_EQ(&settings, &tree.get_child("settings"));
  EXPECT_EQ(tree.size(), 1u);
  EXPECT_EQ(settings.get<int>("<xmlattr>.format"), 6);
  EXPECT_EQ(settings.get<std::string>("head.note"), "kept");
  EXPECT_EQ(settings.get<int>("head.revision"), 17);
  // modified is seconds since the epoch, taken during the call, so it can only be equal to or
  // later than the time read just before.
  EXPECT_GE(settings.get<int64_t>("head.modified"), before);
}

TEST(SettingsFile, TransferErrorIsLoggedAndTheValueStillWritten) {
  test::LogCapture log;
  CoreVectorData failed(std::vector<uint16_t>{});
  // A failed transfer still writes the element with its vectortype, uint16 here. The error names
  // the element path, not the node path.
  failed.flags = CoreVectorData::kFlagFailed;
  CoreNodeTree tree;
  tree["/dev1/awgs/0/x"] = nodeWith(failed);
  // An empty ASCIIZ vector is written as empty text with vectortype "6". The check only looks for
  // the error of x.
  tree["/dev1/awgs/0/y"] = textVector("");
  ptree element;
  nodeTreeToPtree(element, tree, "dev1");
  EXPECT_EQ(element.get<std::string>("nodes.awgs.ch0.x.<xmlattr>.vectortype"), "uint16");
  EXPECT_EQ(element.get<std::string>("nodes.awgs.ch0.y"), "");
  EXPECT_EQ(element.get<std::string>("nodes.awgs.ch0.y.<xmlattr>.vectortype"), "6");
  EXPECT_EQ(log.count(logging::error, "Vector transfer error while saving settings. Path: nodes.awgs.ch0.x"), 1u);
}

TEST(SettingsFile, RemoveKeepsOtherChildrenInOrder) {
  ptree settings;
  settings.add("a", "1");
  settings.add("deviceSettings", "x");
  settings.add("b", "2");
  settings.add("deviceSettings", "y");
  // Every deviceSettings child goes, wherever it stands. The others keep their relative order, so
  // "a" stays ahead of "b".
  removeDeviceSettings(settings);
  ASSERT_EQ(settings.size(), 2u);
  EXPECT_EQ(settings.front().first, "a");
  EXPECT_EQ(settings.back().first, "b");
}

TEST(SettingsFile, FindByAttributeOrBareRoot) {
  std::istringstream text(
      "<settings><deviceSettings deviceSerial=\"dev1\" deviceType=\"A\"/><deviceSettings deviceType=\"B\"/>"
      "</settings>");
  ptree tree;
  boost::property_tree::read_xml(text, tree);
  const ptree* first = findDeviceSettings(tree, "deviceSettings", "deviceSerial", "dev1");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->get<std::string>("<xmlattr>.deviceType"), "A");
  // dev2 finds nothing, even though the second element has no serial at all.
  EXPECT_EQ(findDeviceSettings(tree, "deviceSettings", "deviceSerial", "dev2"), nullptr);
  // The serial "unknown" matches an element that lacks the attribute, here the one of type B.
  const ptree* unknown = findDeviceSettings(tree, "deviceSettings", "deviceSerial", "unknown");
  ASSERT_NE(unknown, nullptr);
  EXPECT_EQ(unknown->get<std::string>("<xmlattr>.deviceType"), "B");
  ptree bare;
  bare.put("deviceSettings.<xmlattr>.deviceSerial", "dev9");
  // This tree has no settings element above deviceSettings. The element is then returned without
  // its serial being compared, although dev9 differs from dev1.
  EXPECT_NE(findDeviceSettings(bare, "deviceSettings", "deviceSerial", "dev1"), nullptr) << "no attribute test";
}

TEST(SettingsFile, AFileThatCannotBeWrittenIsNamedWithTheReason) {
  const std::string folder = test::tempHome() + "/unwritable";
  // A folder named like the file and a FIFO make two paths that exist but cannot be written as
  // files.
  std::filesystem::create_directories(folder + "/folder.xml");
  test::makeFifo(folder + "/fifo.xml");
  const struct {
    std::string path;
    const char* reason;
  } cases[] = {
      {test::tempHome() + "/no/such/folder/settings.xml", "No such file or directory"},
      {folder + "/folder.xml", "Is a directory"},
      {folder + "/fifo.xml", "Is a FIFO that no program reads from"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    test::expectNoWaitOn(c.path, [&] {
      try {
        // An empty tree is enough: the failure must come from opening the path, not from the
        // content.
        ptreeToFile(ptree(), c.path);
        ADD_FAILURE() << "written";
      } catch (const QMException& e) {
        EXPECT_EQ(e.message(), "Unable to write to file " + c.path + ": " + c.reason);
      }
    });
  }
}

// On any read failure the reason is wrapped in one message and the tree passed in stays empty. A
// file that does not exist is not an error and gives an empty tree.
TEST(SettingsFile, UnreadableFileIsRefusedAndAbsentOneIsEmpty) {
  const std::string broken = test::tempHome() + "/broken.xml";
  test::writeFile(broken, "<settings><unclosed>");
  const std::string fifo = test::tempHome() + "/fifo.xml";
  test::makeFifo(fifo);
  const struct {
    std::string path;
    std::string reason;
  } cases[] = {
      {broken, broken + "(1): unexpected end of data"},
      {fifo, "Failed to open file '" + fifo + "' for reading. Is a FIFO, not a regular file."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    ptree tree;
    test::expectNoWaitOn(c.path, [&] {
      test::expectThrowWith<QMException>([&] { readSettingsFile(tree, c.path); },
                                         "Settings file " + c.path + " could not be read, so it was left as it is: " +
                                             c.reason);
    });
    EXPECT_TRUE(tree.empty());
  }
  ptree tree;
  readSettingsFile(tree, test::tempHome() + "/absent.xml");
  EXPECT_TRUE(tree.empty());
}

std::string repeated(const std::string& text, std::size_t times) {
  std::string result;
  for (std::size_t i = 0; i < times; ++i) result += text;
  return result;
}

// Builds levels opening "<a>" tags, then leaf, then the same number of closings. For example,
// nested(2, "x") is "<a><a>x</a></a>".
std::string nested(std::size_t levels, const std::string& leaf) {
  std::string text;
  for (std::size_t i = 0; i < levels; ++i) text += "<a>";
  text += leaf;
  for (std::size_t i = 0; i < levels; ++i) text += "</a>";
  return text;
}

TEST(SettingsFile, NestingIsLimitedBeforeTheRecursiveParserRuns) {
  const std::string path = test::tempHome() + "/nested.xml";
  struct Case {
    const char* name;
    std::string text;
    bool accepted;
  };
  // The limit is 1000 levels: 1000 is read and 1001 is refused. In the third case, the elements
  // that open and close inside the innermost level add nothing beyond 1000 while open. Brackets in
  // comments, CDATA, quoted attributes and processing instructions are not counted at all.
  const Case cases[] = {
      {"1000 levels", nested(1000, ""), true},
      {"1001 levels", nested(1001, ""), false},
      {"closed elements, comments and quoted brackets do not count",
       nested(999, "<b/><c x='>' y=\"/>\"></c><!-- <d><d> --><![CDATA[<e><e>]]><?pi <f>?>"), true},
      // Deep enough to overflow the stack of the recursive reader.
      {"a hostile file", nested(200000, ""), false},
      // Quotes the reader does not take as quotes must not hide the elements after them.
      {"a quote in a processing instruction", "<?pi ' ?>" + nested(200000, ""), false},
      {"a quote in an attribute name", "<r x'=\"\">" + nested(200000, "") + "</r>", false},
      {"closings inside a document type's brackets",
       repeated("<a>", 999) + "<!DOCTYPE d [ > " + repeated("</a>", 999) + "]>" + nested(2, "") + repeated("</a>", 999),
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::writeFile(path, c.text);
    ptree tree;
    if (c.accepted) {
      EXPECT_NO_THROW(readSettingsXml(path, tree));
      // The single top-level child is the outermost "a".
      EXPECT_EQ(tree.size(), 1u);
    } else {
      test::expectThrowWith<QMException>([&] { readSettingsXml(path, tree); },
                                         "Settings file " + path + " nests elements deeper than 1000 levels.");
      // readSettingsFile must report the same depth failure under its own prefix and leave the
      // tree empty.
      test::expectThrowWith<QMException>([&] { readSettingsFile(tree, path); },
                                         "Settings file " + path + " could not be read, so it was left as it is: ");
      EXPECT_TRUE(tree.empty());
    }
  }
}

// Reads text as a settings file at path. A parse error must be the XML reader's, naming
// the line and what it found there; anything read must be a tree that the loader can
// search for its device and that the writer puts back on file as the same tree.
// Returns whether the text was read.
bool readDamaged(const std::string& path, const std::string& text, ptree& tree) {
  // Writes the damaged text to a real file, because readSettingsXml takes a path.
  test::writeFile(path, text);
  try {
    readSettingsXml(path, tree);
  } catch (const boost::property_tree::xml_parser_error& e) {
    EXPECT_EQ(e.filename(), path);
    EXPECT_GT(e.line(), 0u) << e.what();
    EXPECT_FALSE(e.message().empty());
    return false;
  }
  // Runs the loader's lookups for both serials. A tree that reads must survive them without an
  // exception.
  for (const char* device : {"dev1", "dev3"}) {
    if (const ptree* element = findDeviceSettings(tree, "deviceSettings", "deviceSerial", device)) {
      (void)element->get_child_optional("nodes");
    }
  }
  std::ostringstream written;
  try {
    boost::property_tree::write_xml(written, tree);
  } catch (const boost::property_tree::ptree_error&) {
    return true;  // a flipped name that XML cannot carry: nothing to compare
  }
  // Parsing the written text again with whitespace trimmed must give back a tree equal to the one
  // that was read, so nothing the reader accepted is lost on save.
  ptree again;
  std::istringstream input(written.str());
  boost::property_tree::read_xml(input, again, boost::property_tree::xml_parser::trim_whitespace);
  EXPECT_EQ(again, tree) << written.str();
  return true;
}

// The text is parsed from memory, where the XML reader knows no file name: its error
// must still say which file is damaged, as the depth check's does.
TEST(SettingsFile, ParseErrorsNameTheFile) {
  const std::string path = test::tempHome() + "/unnamed.xml";
  test::writeFile(path, "<settings>\n<head>\n<revision x=1/>\n</head>\n</settings>\n");
  ptree tree;
  try {
    readSettingsXml(path, tree);
    ADD_FAILURE() << "a malformed file was read";
  } catch (const boost::property_tree::xml_parser_error& e) {
    EXPECT_EQ(e.filename(), path);
    EXPECT_EQ(e.line(), 3u);
    EXPECT_EQ(std::string(e.what()).rfind(path + "(3): expected ' or \"", 0), 0u) << e.what();
  }
  // readSettingsFile keeps the parser's file and line text behind its own prefix.
  test::expectThrowWith<QMException>([&] { readSettingsFile(tree, path); },
                                     "Settings file " + path + " could not be read, so it was left as it is: " + path +
                                         "(3): ");
}

// A settings file cut short anywhere, as an interrupted save leaves it: a cut inside the
// root element is a parse error; one before it leaves no element at all, and one after
// it only loses the final line end.
TEST(SettingsFile, EveryTruncationOfASavedFileIsAParseErrorOrWhole) {
  test::LogCapture log;
  const std::string path = test::tempHome() + "/truncated.xml";
  const std::string saved = savedFixture(test::tempHome() + "/whole.xml");
  ptree whole;
  readSettingsXml(test::tempHome() + "/whole.xml", whole);
  // rootStart and rootEnd bound the root element. For example, with the golden text, rootEnd lies
  // one byte short of the size, just before the final line end.
  const std::size_t rootStart = saved.find("<settings");
  const std::size_t rootEnd = saved.rfind("</settings>") + std::strlen("</settings>");
  // Every prefix length is tried, from the empty text up to one byte short of the whole file.
  for (std::size_t cut = 0; cut < saved.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    ptree tree;
    const bool read = readDamaged(path, saved.substr(0, cut), tree);
    // A cut at or after rootEnd only drops the final line end, so the tree must equal the whole
    // one.
    if (cut >= rootEnd) {
      ASSERT_TRUE(read);
      EXPECT_EQ(tree, whole);
    } else if (read) {
      EXPECT_LE(cut, rootStart) << "a cut root element was read";
      EXPECT_EQ(tree.count("settings"), 0u);
    }
    // Stops at the first failed assertion, so one broken case does not repeat over every later
    // cut.
    if (HasFatalFailure()) return;
  }
}

// A flipped bit may leave well-formed XML (a changed value, name or attribute, which
// the loader checks per node) or break it; either way the reader returns a tree or its
// parse error. Every bit of the head and the first device header is flipped, and every
// bit of every fifth byte after them.
TEST(SettingsFile, EveryFlippedBitIsAParseErrorOrAConsistentTree) {
  test::LogCapture log;
  const std::string path = test::tempHome() + "/flipped.xml";
  const std::string saved = savedFixture(test::tempHome() + "/whole.xml");
  // Bytes before nodes are flipped one by one. From there on, only every fifth byte is flipped,
  // which keeps the run shorter while still reaching every line.
  const std::size_t dense = saved.find("<nodes>");
  ASSERT_NE(dense, std::string::npos);
  std::size_t refused = 0;
  for (std::size_t at = 0; at < saved.size(); at += at < dense ? 1 : 5) {
    for (int bit = 0; bit < 8; ++bit) {
      SCOPED_TRACE("byte " + std::to_string(at) + " bit " + std::to_string(bit));
      std::string flipped = saved;
      // XOR with 1 << bit changes exactly one bit. For example, bit 5 turns a lower-case ASCII
      // letter into its capital.
      flipped[at] = static_cast<char>(flipped[at] ^ (1 << bit));
      ptree tree;
      if (!readDamaged(path, flipped, tree)) ++refused;
      if (HasFatalFailure()) return;
    }
  }
  // At least one flip must break the markup; otherwise the loop never exercised the parser's error
  // path.
  EXPECT_GT(refused, 0u) << "no flip broke the markup: the table does not reach the parser's checks";
}

}  // namespace
}  // namespace quelmar
