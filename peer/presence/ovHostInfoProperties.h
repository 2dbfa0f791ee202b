// This host's information in the property form a Presence packet carries
// ("NetInfo" in "urn:Ovelandi:Network.Info"), and back into the dictionary
// the host information structures read. Any thread.
#ifndef OV_PEER_PRESENCE_OVHOSTINFOPROPERTIES_H_
#define OV_PEER_PRESENCE_OVHOSTINFOPROPERTIES_H_

#include "nscore.h"

class ovIBencodedDictionaryMutable;
class ovIHostInfoStructure;
class ovIXmlDocument;

nsresult OV_HostInfoToDocument(ovIHostInfoStructure* aInfo, ovIXmlDocument** aResult);
// Only the known fields are read; a field of the wrong kind fails.
nsresult OV_HostInfoFromDocument(ovIXmlDocument* aDocument, ovIBencodedDictionaryMutable** aResult);

#endif  // OV_PEER_PRESENCE_OVHOSTINFOPROPERTIES_H_
