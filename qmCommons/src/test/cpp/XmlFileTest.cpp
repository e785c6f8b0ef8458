/*
 * Tests util::filesystem::read_xml, which reads an XML file into a Boost property tree using the
 * given parser flags. A file that cannot be opened, whether missing or a FIFO, becomes a
 * QMException naming the path and the reason. Parse errors keep the Boost reader's own exception
 * type.
 */
#include "XmlFile.h"

#include "FifoSupport.h"
#include "QMException.h"
#include "TestSupport.h"

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include <fstream>

namespace quelmar {
namespace {

TEST(XmlFile, ReadsWithFlags) {
  const std::string path = test::tempHome() + "/settings.xml";
  // The comment and the padding around text give the two flags something to remove.
  std::ofstream(path) << "<root>\n  <!-- note -->\n  <a x=\"1\">  text  </a>\n</root>\n";
  boost::property_tree::ptree tree;
  util::filesystem::read_xml(path, tree, boost::property_tree::xml_parser::trim_whitespace |
                                             boost::property_tree::xml_parser::no_comments);
  EXPECT_EQ(tree.get<std::string>("root.a"), "text");
  EXPECT_EQ(tree.get<std::string>("root.a.<xmlattr>.x"), "1");
  EXPECT_EQ(tree.get_child("root").count("<xmlcomment>"), 0u);
}

TEST(XmlFile, AFileThatCannotBeOpenedIsNamedWithTheReason) {
  const std::string missing = test::tempHome() + "/absent.xml";
  const std::string fifo = test::tempHome() + "/fifo.xml";
  // Opening a FIFO for reading can block until a writer appears, so each case runs inside
  // expectNoWaitOn.
  test::makeFifo(fifo);
  const struct {
    std::string path;
    const char* reason;
  } cases[] = {{missing, "No such file or directory"}, {fifo, "Is a FIFO, not a regular file"}};
  for (const auto& c : cases) {
    boost::property_tree::ptree tree;
    test::expectNoWaitOn(c.path, [&] {
      test::expectThrowWith<QMException>([&] { util::filesystem::read_xml(c.path, tree); },
                                         "Failed to open file '" + c.path + "' for reading. " + c.reason + ".");
    });
  }
}

TEST(XmlFile, ParseErrorIsTheReadersOwn) {
  const std::string path = test::tempHome() + "/broken.xml";
  std::ofstream(path) << "<root><a></root>";
  boost::property_tree::ptree tree;
  // The broken nesting makes Boost throw xml_parser_error, not QMException.
  EXPECT_THROW(util::filesystem::read_xml(path, tree), boost::property_tree::xml_parser_error);
}

}  // namespace
}  // namespace quelmar
