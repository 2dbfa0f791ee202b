// The steps the invitation client and the add-contact client share on the
// registrar's answers: the child documents of a packet, and the local
// object for a Peer document the registrar sent. Any thread that may use
// the database service; the caller owns what it gets.
#ifndef OV_PEER_CONTACTS_OVCONTACTDOCUMENTS_H_
#define OV_PEER_CONTACTS_OVCONTACTDOCUMENTS_H_

#include <vector>

#include "nsCOMPtr.h"
#include "ovIResource.h"
#include "ovIXmlDocument.h"

// The packet's child documents in order.
std::vector<nsCOMPtr<ovIXmlDocument>> OV_ContactChildDocuments(ovIXmlDocument* aParent);

// The stored resource of the document's "Id" updated from the document,
// or a new object made from it when no resource has that id. Nothing is
// persisted. A document without an "Id" is NS_ERROR_INVALID_ARG.
nsresult OV_ContactFromDocument(ovIXmlDocument* aDocument, ovIResource** aResult);

#endif  // OV_PEER_CONTACTS_OVCONTACTDOCUMENTS_H_
