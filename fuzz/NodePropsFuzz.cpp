// The node-property rule engine over a rule document and lookup paths from the input:
// XML reading, a regular expression per rule level, "${...}" expressions evaluated by
// the shared expression parser with the match groups bound, and the item cache. A bad
// document only costs the properties (the engine logs it); a lookup answers for any
// path.
#include "FuzzSupport.h"
#include "NodeProps.h"
#include "QMException.h"

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include <sstream>

namespace quelmar {
namespace {

constexpr std::size_t kMaxLookups = 8;

// Keeps "label" and "desc" as properties the engine expands itself, every other
// element's text as an extra property, as the engine's users do.
class FuzzRuleExtras : public NodeRuleExtrasBase {
 public:
  bool isPlainProperty(const std::string& name) override { return name == "label" || name == "desc"; }
  void parseProperty(const std::string& name, const boost::property_tree::ptree& element,
                     PropertyMap& extraProperties) override {
    if (name != "<xmlattr>") extraProperties[name] = element.data();
  }
};

class FuzzItemExtras : public NodePropsItemExtrasBase {
 public:
  void getOptions(OptionMap& options) override { options.clear(); }
};

class FuzzContext : public NodePropsContextBase {
 public:
  explicit FuzzContext(std::string document) : m_document(std::move(document)) {}
  std::string rootElementName() override { return "nodeProps"; }
  std::shared_ptr<NodeRuleExtrasBase> makeRuleExtras() override { return std::make_shared<FuzzRuleExtras>(); }
  std::shared_ptr<NodePropsItemExtrasBase> makeItemExtras(const NodeRule&, const std::string&,
                                                          const RuleMatch&) override {
    return std::make_shared<FuzzItemExtras>();
  }
  std::string lookupKey(const std::string& path) override { return path; }
  void reportMissing(const std::string&) override {}
  void load(boost::property_tree::ptree& tree) override {
    std::istringstream text(m_document);
    boost::property_tree::read_xml(text, tree,
                                   boost::property_tree::xml_parser::trim_whitespace |
                                       boost::property_tree::xml_parser::no_comments);
  }

 private:
  std::string m_document;
};

}  // namespace
}  // namespace quelmar

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace quelmar;
  fuzz::setUpQuietLogging();
  FuzzedDataProvider input(data, size);
  std::string document = input.ConsumeRandomLengthString();
  const std::vector<std::string> paths = fuzz::readMessages(input, kMaxLookups);

  NodeProps props(std::make_shared<FuzzContext>(std::move(document)));
  for (const std::string& path : paths) {
    NodePropsItem& item = props.getItem(path);
    fuzz::require(&props.getItem(path) == &item, "a second lookup of a path made a new item");
    (void)props.getProperty(path, "desc");
    OptionMap options;
    if (item.extras) item.extras->getOptions(options);
  }
  return 0;
}
