/*
 * Collects the conditions that a query places on one schema type and converts them to and from
 * XML. The typed Add methods turn their value into text and end in AddCondition, which resolves
 * the property name against the type before it stores anything. Plain conditions and or-conditions
 * share one ordered list, while joined sub-clauses are kept in another. ReadXml rebuilds the
 * condition list from a document, calling itself for both sides of an or-condition, with a depth
 * limit and a condition budget that hold across the whole recursion.
 */
#include "resource/src/ovResourceQueryClause.h"

#include "nsEnumeratorUtils.h"
#include "nsISimpleEnumerator.h"
#include "nsServiceManagerUtils.h"
#include "ovIBasicTypeConverterService.h"
#include "ovIResourceDesc.h"
#include "ovIXmlChildList.h"
#include "ovIXmlDocument.h"
#include "ovIXmlSchemaUtils.h"
#include "ovLog.h"
#include "resource/src/ovQueryCondition.h"
#include "resource/src/ovQueryDocuments.h"
#include "resource/src/ovQueryOrCondition.h"

#define OV_LOG_MODULE "resource"

NS_IMPL_ISUPPORTS1(ovResourceQueryClause, ovIQueryClause)

NS_IMETHODIMP ovResourceQueryClause::GetComplexType(nsISchemaComplexType** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  NS_ENSURE_TRUE(mType, NS_ERROR_NOT_INITIALIZED);
  return mType.CopyTo(aResult);
}

NS_IMETHODIMP ovResourceQueryClause::GetConditions(nsISimpleEnumerator** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  return NS_NewArrayEnumerator(aResult, mConditions);
}

NS_IMETHODIMP ovResourceQueryClause::GetClauses(nsISimpleEnumerator** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  // The enumerator takes nsISupports pointers, so the typed list is copied first. Clauses added
  // after this call do not show up in the enumeration.
  std::vector<nsCOMPtr<nsISupports>> clauses(mClauses.begin(), mClauses.end());
  return NS_NewArrayEnumerator(aResult, std::move(clauses));
}

NS_IMETHODIMP ovResourceQueryClause::IsEmpty(PRBool* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = mConditions.empty() && mClauses.empty();
  return NS_OK;
}

NS_IMETHODIMP ovResourceQueryClause::ToXml(ovIXmlDocument* aDocument) {
  NS_ENSURE_ARG(aDocument);
  for (const nsCOMPtr<nsISupports>& entry : mConditions) {
    nsCOMPtr<ovIXmlDocument> document;
    // This error stands if an entry answers to neither condition interface, so an unknown entry
    // fails the call and is not skipped.
    nsresult rv = NS_ERROR_UNEXPECTED;
    if (nsCOMPtr<ovIQueryCondition> condition = do_QueryInterface(entry)) {
      rv = condition->ToXml(getter_AddRefs(document));
    } else if (nsCOMPtr<ovIQueryOrCondition> orCondition = do_QueryInterface(entry)) {
      rv = orCondition->ToXml(getter_AddRefs(document));
    }
    NS_ENSURE_SUCCESS(rv, rv);
    // Entries are appended in list order, and ReadXml adds them back in document order.
    rv = OV_AppendChildDocument(aDocument, document);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return NS_OK;
}

NS_IMETHODIMP ovResourceQueryClause::FromXml(ovIXmlDocument* aDocument) {
  // Reading a clause on its own starts with a full budget at depth 0, just as a whole query does.
  PRUint32 budget = OV_QUERY_MAX_CONDITIONS;
  return ReadXml(aDocument, 0, budget);
}

// Conditions are added as they are read, so a failure part way leaves the earlier ones in the
// clause.
nsresult ovResourceQueryClause::ReadXml(ovIXmlDocument* aDocument, PRUint32 aDepth, PRUint32& aBudget) {
  NS_ENSURE_ARG(aDocument);
  NS_ENSURE_TRUE(mType, NS_ERROR_NOT_INITIALIZED);
  nsCOMPtr<nsISimpleEnumerator> children;
  nsresult rv = aDocument->EnumerateChildren(getter_AddRefs(children));
  NS_ENSURE_SUCCESS(rv, rv);
  PRBool more = PR_FALSE;
  while (children && NS_SUCCEEDED(children->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> next;
    rv = children->GetNext(getter_AddRefs(next));
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<ovIXmlDocument> child = do_QueryInterface(next, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    nsCString name;
    rv = child->GetName(name);
    NS_ENSURE_SUCCESS(rv, rv);
    // Children with a name other than the two condition names are passed over without an error,
    // which lets the query's own properties sit beside its conditions.
    const bool single = name.EqualsLiteral("QueryCondition");
    // A peer's query is bounded in size: an or-condition is a condition
    // too, even with empty clauses.
    if (single || name.EqualsLiteral("QueryOrCondition")) {
      // Tested before the decrement, since the unsigned counter would wrap at zero. With 3 left,
      // an or-condition takes one and a single condition in each of its two parts takes the
      // others; the next condition is refused.
      if (aBudget == 0) {
        OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "A query holds more than %u conditions",
                       unsigned(OV_QUERY_MAX_CONDITIONS));
        return NS_ERROR_FAILURE;
      }
      --aBudget;
    }
    if (single) {
      nsCString property, ns, value;
      PRUint16 op = 0;
      rv = OV_GetTextProperty(child, "Name", property);
      NS_ENSURE_SUCCESS(rv, rv);
      rv = OV_GetUint16Property(child, "Operator", &op);
      NS_ENSURE_SUCCESS(rv, rv);
      rv = OV_GetTextProperty(child, "Namespace", ns);
      NS_ENSURE_SUCCESS(rv, rv);
      rv = OV_GetTextProperty(child, "Value", value);
      // An unavailable Value is read as empty text. Other failures, and a failure on Name,
      // Operator or Namespace, reject the document.
      if (rv == NS_ERROR_NOT_AVAILABLE) {
        value.Truncate();
        rv = NS_OK;
      }
      NS_ENSURE_SUCCESS(rv, rv);
      // A condition on a property from another namespace is refused, because AddCondition looks
      // names up without a namespace.
      NS_ENSURE_TRUE(ns.EqualsLiteral(OV_RESOURCE_NS), NS_ERROR_UNEXPECTED);
      rv = AddCondition(property, op, value);
      NS_ENSURE_SUCCESS(rv, rv);
    } else if (name.EqualsLiteral("QueryOrCondition")) {
      // The root is read at depth 0 and the parts of an or-condition one deeper. If the limit were
      // 2, an or-condition in the root and one inside its parts would pass, and a third level
      // would fail. This bounds the recursion.
      if (aDepth >= OV_QUERY_MAX_OR_NESTING) {
        OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Or-conditions of a query nest deeper than %u",
                       unsigned(OV_QUERY_MAX_OR_NESTING));
        return NS_ERROR_FAILURE;
      }
      nsCOMPtr<ovIXmlChildList> parts;
      rv = child->GetChildren(getter_AddRefs(parts));
      NS_ENSURE_SUCCESS(rv, rv);
      NS_ENSURE_TRUE(parts, NS_ERROR_UNEXPECTED);
      // Both parts must be present, but a part without conditions is accepted and gives an empty
      // clause.
      nsRefPtr<ovResourceQueryClause> clauses[2];
      const char* const kNames[2] = {"Clause1", "Clause2"};
      for (int i = 0; i < 2; ++i) {
        nsCOMPtr<ovIXmlDocument> part;
        rv = parts->GetFirst(nsDependentCString(OV_RESOURCE_NS), nsDependentCString(kNames[i]), getter_AddRefs(part));
        NS_ENSURE_SUCCESS(rv, rv);
        NS_ENSURE_TRUE(part, NS_ERROR_UNEXPECTED);
        // The parts of an or-condition apply to the same type as this clause, so their property
        // names resolve in the same way.
        clauses[i] = new ovResourceQueryClause(mType);
        rv = clauses[i]->ReadXml(part, aDepth + 1, aBudget);
        NS_ENSURE_SUCCESS(rv, rv);
      }
      // Added after both parts were read in full, so a broken part never leaves half an
      // or-condition behind.
      rv = AddOrCondition(clauses[0], clauses[1]);
      NS_ENSURE_SUCCESS(rv, rv);
    }
  }
  return NS_OK;
}

NS_IMETHODIMP ovResourceQueryClause::AddCondition(const nsACString& aName, PRUint16 aOperator,
                                                  const nsACString& aValue) {
  NS_ENSURE_TRUE(mType, NS_ERROR_NOT_INITIALIZED);
  nsresult rv = NS_OK;
  nsCOMPtr<ovIXmlSchemaUtils> utils = do_GetService(OV_XMLSCHEMAUTILS_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsISchemaComplexType> declaring;
  nsCOMPtr<nsISchemaElement> element;
  // The lookup yields the element and the type that declares it, and the condition is built with
  // both. A failed lookup is passed on, and a success without an element becomes
  // NS_ERROR_NOT_AVAILABLE, so no condition is stored for an unknown name.
  rv = utils->FindElement(mType, NS_ConvertUTF8toUTF16(aName), getter_AddRefs(declaring), getter_AddRefs(element));
  if (NS_FAILED(rv)) return rv;
  NS_ENSURE_TRUE(element, NS_ERROR_NOT_AVAILABLE);
  // Stored as nsISupports so that both kinds of condition fit in one list; readers query for the
  // interface they need.
  mConditions.emplace_back(static_cast<ovIQueryCondition*>(new ovQueryCondition(element, declaring, aOperator, aValue)));
  return NS_OK;
}

NS_IMETHODIMP ovResourceQueryClause::AddEscapedCondition(const nsACString& aName, PRUint16 aOperator,
                                                         const nsACString& aValue) {
  // The copy guarantees a terminated buffer for the pointer loop, which aValue itself might not
  // have.
  const nsCString value(aValue);
  nsCString escaped;
  for (const char* c = value.get(); *c; ++c) {
    // The pattern characters % and _ get a backslash in front so that they stand for themselves,
    // and so does the backslash, which would otherwise act as an escape. For example, 50%_a
    // becomes 50\%\_a.
    if (*c == '\\' || *c == '%' || *c == '_') escaped.Append('\\');
    escaped.Append(*c);
  }
  return AddCondition(aName, aOperator, escaped);
}

namespace {

// The converter service's text for a typed value.
template <class T>
nsresult ConvertedText(nsresult (ovIBasicTypeConverterService::*aToString)(T, nsACString&), T aValue,
                       nsCString& aText) {
  nsresult rv = NS_OK;
  nsCOMPtr<ovIBasicTypeConverterService> converter = do_GetService(OV_BASICTYPECONVERTERSERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  // Calls whichever conversion method the caller named, so one template serves the different value
  // types.
  return (converter.get()->*aToString)(aValue, aText);
}

}  // namespace

// Generates a method that converts the value to text and then follows the path of a text
// condition. AddInt64Condition with 42, for instance, hands AddCondition the text that
// Int64ToString gives for 42. If the conversion fails, no condition is added. The text is not
// escaped.
#define OV_TYPED_CONDITION(_name, _type, _toString)                                                    \
  NS_IMETHODIMP ovResourceQueryClause::_name(const nsACString& aName, PRUint16 aOperator, _type aValue) { \
    nsCString text;                                                                                     \
    nsresult rv = ConvertedText<_type>(&ovIBasicTypeConverterService::_toString, aValue, text);         \
    NS_ENSURE_SUCCESS(rv, rv);                                                                          \
    return AddCondition(aName, aOperator, text);                                                        \
  }

OV_TYPED_CONDITION(AddInt64Condition, PRInt64, Int64ToString)
OV_TYPED_CONDITION(AddDoubleCondition, double, DoubleToString)
OV_TYPED_CONDITION(AddBoolCondition, PRBool, BoolToString)
OV_TYPED_CONDITION(AddDateTimeCondition, ovIDateTime*, DateTimeToString)
OV_TYPED_CONDITION(AddBinaryCondition, nsIStorageStream*, BinaryToString)

#undef OV_TYPED_CONDITION

NS_IMETHODIMP ovResourceQueryClause::CreateMetadataSubquery(ovIQueryClause** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  nsresult rv = NS_OK;
  // The type must also be a resource description, as a plain schema type cannot name its metadata
  // type. In that case the call fails and nothing is joined.
  nsCOMPtr<ovIResourceDesc> desc = do_QueryInterface(mType, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsISchemaComplexType> metadata;
  rv = desc->GetMetadataType(getter_AddRefs(metadata));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(metadata, NS_ERROR_NOT_AVAILABLE);
  nsCOMPtr<ovIQueryClause> clause = new ovResourceQueryClause(metadata);
  // The same object is attached here and returned to the caller, so conditions the caller adds
  // later count in this clause.
  rv = AddClause(clause);
  NS_ENSURE_SUCCESS(rv, rv);
  return clause.CopyTo(aResult);
}

NS_IMETHODIMP ovResourceQueryClause::AddClause(ovIQueryClause* aClause) {
  NS_ENSURE_ARG(aClause);
  // The clause is shared, not copied: later changes through aClause are seen here as well.
  mClauses.emplace_back(aClause);
  return NS_OK;
}

NS_IMETHODIMP ovResourceQueryClause::AddOrCondition(ovIQueryClause* aClause1, ovIQueryClause* aClause2) {
  NS_ENSURE_ARG(aClause1);
  NS_ENSURE_ARG(aClause2);
  // An or-condition sits in the condition list, not among the sub-clauses, so it is written by
  // ToXml and listed by GetConditions.
  mConditions.emplace_back(static_cast<ovIQueryOrCondition*>(new ovQueryOrCondition(aClause1, aClause2)));
  return NS_OK;
}
