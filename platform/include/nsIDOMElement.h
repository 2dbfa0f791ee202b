// An element of a parsed document (see nsIDOMNode.h).
#ifndef OV_PLATFORM_NSIDOMELEMENT_H_
#define OV_PLATFORM_NSIDOMELEMENT_H_

#include "nsIDOMNode.h"

#define NS_IDOMELEMENT_IID \
  { 0x0341f8a8, 0x9e13, 0x44fa, { 0xb0, 0xc5, 0x73, 0x3b, 0x02, 0xd7, 0x40, 0x84 } }

class nsIDOMElement : public nsIDOMNode {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_IDOMELEMENT_IID)

  NS_IMETHOD GetTagName(nsAString& aTagName) = 0;
  // Empty when the element has no such attribute.
  NS_IMETHOD GetAttribute(const nsAString& aName, nsAString& aValue) = 0;
};

#define NS_DECL_NSIDOMELEMENT                                  \
  NS_IMETHOD GetTagName(nsAString& aTagName) override;         \
  NS_IMETHOD GetAttribute(const nsAString& aName, nsAString& aValue) override;

#endif  // OV_PLATFORM_NSIDOMELEMENT_H_
