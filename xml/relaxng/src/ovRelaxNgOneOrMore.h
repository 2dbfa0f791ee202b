// One or more of its content: the particles below it are unbounded, and
// every query it does not answer itself goes to its content, so that
// oneOrMore(element e) answers as e (with e's unbounded maxOccurs).
#ifndef OV_XML_RELAXNG_SRC_OVRELAXNGONEORMORE_H_
#define OV_XML_RELAXNG_SRC_OVRELAXNGONEORMORE_H_

#include "xml/relaxng/src/ovRelaxNgPatternContainer.h"

class ovRelaxNgOneOrMore final : public ovRelaxNgPatternContainer, public ovIRelaxNgOneOrMore {
 public:
  OV_DECL_WEAKREFERENCE_SUPPORT
  OV_RELAXNG_DECL_NODE(OV_RELAXNG_KIND_ONEORMORE)
  NS_IMETHOD GetContent(ovIRelaxNgPattern** aResult) override { return ovRelaxNgPatternContainer::GetContent(aResult); }
  NS_IMETHOD GetChildMaxOccurs(PRUint32 aMax, PRUint32* aResult) override;

  ovRelaxNgOneOrMore() = default;

 protected:
  ovIRelaxNgNode* AsNode() override { return static_cast<ovIRelaxNgOneOrMore*>(this); }

 private:
  ~ovRelaxNgOneOrMore() override = default;
};

// Guards the queries that patterns hand on to other patterns: a chain
// longer than any sound grammar makes answers NS_NOINTERFACE instead of
// recursing without end (a grammar whose loop is refused later still
// answers queries while it is read).
class ovRelaxNgForwardGuard {
 public:
  ovRelaxNgForwardGuard();
  ~ovRelaxNgForwardGuard();
  ovRelaxNgForwardGuard(const ovRelaxNgForwardGuard&) = delete;
  ovRelaxNgForwardGuard& operator=(const ovRelaxNgForwardGuard&) = delete;
  bool TooDeep() const;
};

#endif  // OV_XML_RELAXNG_SRC_OVRELAXNGONEORMORE_H_
