// One table of the resource database as the file holds it: its columns
// (name, lower-cased declared type, wanted index value), its named indexes
// and whether the SQL generator has compared it with the descriptions.
// Names are looked up case-insensitively. Column information is immutable;
// only the compared flag is locked: the column and index tables are filled
// by reflection and changed by the schema synchronisation, one thread at a
// time (the database thread).
#ifndef OV_INCLUDE_OVIDATABASETABLEINFO_H_
#define OV_INCLUDE_OVIDATABASETABLEINFO_H_

#include "nsISupports.h"
#include "nsString.h"

class nsISimpleEnumerator;

#define OV_IDATABASECOLUMNINFO_IID \
  { 0x0b13bcaf, 0x9869, 0x43d3, { 0xb6, 0x27, 0x33, 0x1c, 0x58, 0x66, 0x18, 0xf6 } }

class ovIDatabaseColumnInfo : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IDATABASECOLUMNINFO_IID)

  NS_IMETHOD GetName(nsACString& aResult) = 0;
  // Lower-cased declared type ("text", "integer", ...).
  NS_IMETHOD GetType(nsACString& aResult) = 0;
  // "unique", "true" or empty (reflected columns: empty).
  NS_IMETHOD GetIndex(nsACString& aResult) = 0;
  NS_IMETHOD GetReserved(PRBool* aResult) = 0;  // always false
};

#define OV_IDATABASEINDEXINFO_IID \
  { 0xe68a14b1, 0xbfdf, 0x4e03, { 0xa3, 0x46, 0xc0, 0x8e, 0x93, 0xc4, 0xe5, 0x31 } }

class ovIDatabaseIndexInfo : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IDATABASEINDEXINFO_IID)

  NS_IMETHOD GetName(nsACString& aResult) = 0;
  // Set by the generator when the wanted schema needs the index.
  NS_IMETHOD GetUsed(PRBool* aResult) = 0;
  NS_IMETHOD SetUsed(PRBool aUsed) = 0;
};

#define OV_IDATABASETABLEINFO_IID \
  { 0x2fb7a492, 0x18bf, 0x4dfb, { 0x96, 0xf0, 0xb6, 0xa6, 0xa4, 0xf1, 0x2e, 0x5a } }

class ovIDatabaseTableInfo : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IDATABASETABLEINFO_IID)

  NS_IMETHOD GetChecked(PRBool* aResult) = 0;
  NS_IMETHOD SetChecked(PRBool aChecked) = 0;
  NS_IMETHOD GetColumnCount(PRUint32* aResult) = 0;
  NS_IMETHOD GetIndexCount(PRUint32* aResult) = 0;
  // In insertion order (a replaced entry moves to the end).
  NS_IMETHOD GetColumnEnumerator(nsISimpleEnumerator** aResult) = 0;
  NS_IMETHOD GetIndexEnumerator(nsISimpleEnumerator** aResult) = 0;
  // NS_ERROR_NOT_AVAILABLE when absent.
  NS_IMETHOD GetColumn(const nsACString& aName, ovIDatabaseColumnInfo** aResult) = 0;
  NS_IMETHOD GetIndex(const nsACString& aName, ovIDatabaseIndexInfo** aResult) = 0;
  // The table takes a reference; an entry of the same name is replaced.
  NS_IMETHOD AddColumn(ovIDatabaseColumnInfo* aColumn) = 0;
  NS_IMETHOD AddIndex(ovIDatabaseIndexInfo* aIndex) = 0;
  // Absent names change nothing; always succeeds.
  NS_IMETHOD RemoveIndex(const nsACString& aName) = 0;
};

#endif  // OV_INCLUDE_OVIDATABASETABLEINFO_H_
