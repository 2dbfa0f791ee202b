/*
 * Holds two clauses, fixed at construction, and gives each out with an added reference. The
 * constructor accepts null, so the methods check for it when called: ToXml needs both clauses,
 * while a getter needs only its own.
 */
#include "resource/src/ovQueryOrCondition.h"

#include "ovIXmlDocument.h"
#include "ovLog.h"
#include "resource/src/ovQueryDocuments.h"

#define OV_LOG_MODULE "resource"

NS_IMPL_ISUPPORTS1(ovQueryOrCondition, ovIQueryOrCondition)

NS_IMETHODIMP ovQueryOrCondition::ToXml(ovIXmlDocument** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  // Checked before any document is made, so half a condition is never begun.
  NS_ENSURE_TRUE(mClause1 && mClause2, NS_ERROR_UNEXPECTED);
  nsCOMPtr<ovIXmlDocument> document;
  nsresult rv = OV_NewResourceDocument("QueryOrCondition", document);
  NS_ENSURE_SUCCESS(rv, rv);
  // The pointers are borrowed; the const members keep the clauses alive during the loop.
  const std::pair<const char*, ovIQueryClause*> clauses[] = {{"Clause1", mClause1}, {"Clause2", mClause2}};
  for (const auto& [name, clause] : clauses) {
    nsCOMPtr<ovIXmlDocument> part;
    rv = OV_NewResourceDocument(name, part);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = clause->ToXml(part);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = OV_AppendChildDocument(document, part);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return document.CopyTo(aResult);
}

NS_IMETHODIMP ovQueryOrCondition::GetClause1(ovIQueryClause** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  NS_ENSURE_TRUE(mClause1, NS_ERROR_UNEXPECTED);
  return mClause1.CopyTo(aResult);
}

NS_IMETHODIMP ovQueryOrCondition::GetClause2(ovIQueryClause** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  NS_ENSURE_TRUE(mClause2, NS_ERROR_UNEXPECTED);
  return mClause2.CopyTo(aResult);
}
