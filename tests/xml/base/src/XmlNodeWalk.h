// Every node a node source gives, one line each, for comparing the walk
// over text in memory with the walk through the text reader.
#ifndef OV_TESTS_XML_BASE_SRC_XMLNODEWALK_H_
#define OV_TESTS_XML_BASE_SRC_XMLNODEWALK_H_

#include <functional>
#include <string>
#include <vector>

#include "ovIXmlTextReader.h"
#include "xml/base/src/ovXmlNodeSource.h"

namespace xmltest {

struct Walked {
  std::vector<std::string> nodes;
  bool failed = false;
};

inline Walked WalkAll(ovXmlNodeSource& aSource) {
  Walked walked;
  for (;;) {
    PRBool more = PR_FALSE;
    if (NS_FAILED(aSource.Read(&more))) {
      walked.failed = true;
      break;
    }
    if (!more) break;
    PRInt16 type = aSource.NodeType();
    // Both kinds of white space are one to a document.
    if (type == OV_XML_NODE_SIGNIFICANT_WHITESPACE) type = OV_XML_NODE_WHITESPACE;
    nsCString ns, name, value;
    aSource.NamespaceUri(ns);
    aSource.LocalName(name);
    std::string line = std::to_string(type) + " " + std::to_string(aSource.Depth());
    if (type == OV_XML_NODE_ELEMENT || type == OV_XML_NODE_END_ELEMENT) {
      line += " {" + ns.Storage() + "}" + name.Storage() + (aSource.IsEmptyElement() ? " empty" : "");
    } else if (type == OV_XML_NODE_TEXT || type == OV_XML_NODE_WHITESPACE || type == 4 /* CDATA */) {
      aSource.Value(value);
      const std::string& text = value.Storage();
      // Long texts by their length, ends and a hash: failures stay readable.
      line += text.size() <= 80 ? " [" + text + "]"
                                : " [" + std::to_string(text.size()) + " bytes " + text.substr(0, 20) + "..." +
                                      text.substr(text.size() - 20) + " #" +
                                      std::to_string(std::hash<std::string>()(text)) + "]";
    }
    walked.nodes.push_back(line);
  }
  return walked;
}

}  // namespace xmltest

#endif  // OV_TESTS_XML_BASE_SRC_XMLNODEWALK_H_
