// An RDF literal: a text (UTF-16), or an integer (nsIRDFInt). GetValue: a copy, freed by the caller
// with nsMemory::Free; GetValueConst: the text, valid while the literal
// lives.
#ifndef OV_PLATFORM_NSIRDFLITERAL_H_
#define OV_PLATFORM_NSIRDFLITERAL_H_

#include "nsIRDFNode.h"

#define NS_IRDFLITERAL_IID \
  { 0x44b5636f, 0x03b2, 0x484f, { 0x8e, 0x83, 0x17, 0x19, 0x15, 0x89, 0x27, 0xfc } }

class nsIRDFLiteral : public nsIRDFNode {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_IRDFLITERAL_IID)
  NS_IMETHOD GetValue(PRUnichar** aValue) = 0;
  NS_IMETHOD GetValueConst(const PRUnichar** aValue) = 0;
};

// An integer literal; equal only to another integer literal of the same
// value.
#define NS_IRDFINT_IID \
  { 0x5b4e3c1a, 0x9d27, 0x4f6e, { 0xa3, 0x41, 0x7c, 0x0e, 0x52, 0x9b, 0xd8, 0x16 } }

class nsIRDFInt : public nsIRDFNode {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_IRDFINT_IID)
  NS_IMETHOD GetValue(PRInt32* aValue) = 0;
};

#define NS_DECL_NSIRDFINT NS_IMETHOD GetValue(PRInt32* aValue) override;

#define NS_DECL_NSIRDFLITERAL                               \
  NS_IMETHOD GetValue(PRUnichar** aValue) override;         \
  NS_IMETHOD GetValueConst(const PRUnichar** aValue) override;

#endif  // OV_PLATFORM_NSIRDFLITERAL_H_
