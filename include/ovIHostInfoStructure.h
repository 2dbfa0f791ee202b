// What is known about reaching one host: its identification, its local and
// global TCP and UDP addresses, HTTPS tunnelling, NAT type, rendezvous
// server, program version and locale, and the flags that steer the
// connection manager. A structure handed to a reader is a snapshot that
// never changes afterwards, so any thread may read it. Writers go through
// ovIHostInfoStructureMutable (see there for locking).
#ifndef OV_INCLUDE_OVIHOSTINFOSTRUCTURE_H_
#define OV_INCLUDE_OVIHOSTINFOSTRUCTURE_H_

#include "nsISupports.h"
#include "nsString.h"

class ovIBencodedDictionary;
class ovIBencodedDictionaryMutable;
class ovIHostInfoStructureMutable;
class ovIIPAddress;
class ovIPeerIdentification;

#define OV_IHOSTINFOSTRUCTURE_IID \
  { 0x52ac768e, 0x0fdf, 0x40a9, { 0xba, 0xeb, 0x5b, 0x51, 0xcd, 0xf1, 0xe7, 0x63 } }
#define OV_IHOSTINFOSTRUCTUREMUTABLE_IID \
  { 0x18d44ebc, 0x5642, 0x4a86, { 0x94, 0x8c, 0x4a, 0xb0, 0x1a, 0x8f, 0x75, 0x4a } }

class ovIHostInfoStructure : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IHOSTINFOSTRUCTURE_IID)

  NS_IMETHOD GetPeerId(nsACString& aPeerId) = 0;
  // Null (and success) when none.
  NS_IMETHOD GetPeerIdentification(ovIPeerIdentification** aIdentification) = 0;
  // NS_ERROR_NOT_AVAILABLE when the address is not known.
  NS_IMETHOD GetLocalAddress(ovIIPAddress** aAddress) = 0;
  NS_IMETHOD GetLocalUDPAddress(ovIIPAddress** aAddress) = 0;
  NS_IMETHOD GetGlobalAddress(ovIIPAddress** aAddress) = 0;
  NS_IMETHOD GetGlobalUDPAddress(ovIIPAddress** aAddress) = 0;
  NS_IMETHOD GetRandevueServer(nsACString& aServer) = 0;
  NS_IMETHOD GetServerHost(PRBool* aServerHost) = 0;
  // False whatever is stored while the global address is not accessible.
  NS_IMETHOD GetHttpsTunneling(PRBool* aTunneling) = 0;
  NS_IMETHOD GetAddressHost(PRBool* aAddressHost) = 0;
  NS_IMETHOD GetUnresolved(PRBool* aUnresolved) = 0;
  // A constant mechanism name, or null.
  NS_IMETHOD GetPreferredMechanism(const char** aName) = 0;
  NS_IMETHOD IsPreferredMechanism(const char* aName, PRBool* aResult) = 0;
  NS_IMETHOD GetVersion(nsACString& aVersion) = 0;
  NS_IMETHOD GetAgentLocale(nsACString& aLocale) = 0;
  NS_IMETHOD IsInDomain(const nsACString& aDomain, PRBool* aResult) = 0;
  // The mutable structure a snapshot came from; NS_ERROR_UNEXPECTED for a
  // master copy.
  NS_IMETHOD GetMutable(ovIHostInfoStructureMutable** aMutable) = 0;
  // Writes the host information dictionary into aDictionary.
  NS_IMETHOD Serialize(ovIBencodedDictionaryMutable* aDictionary) = 0;
  NS_IMETHOD GetNATType(PRUint16* aType) = 0;
  NS_IMETHOD GetIsDR(PRBool* aIsDR) = 0;
  // The persistent flag of the structure this was taken from: such host
  // information is not to be updated from what connection attempts learn.
  NS_IMETHOD GetPersistent(PRBool* aPersistent) = 0;
};

// The cached, editable structure of one host. Plain setters take no lock:
// concurrent writers go through the locked editor the host information
// service hands out. Every setter of network information clears the
// unresolved flag.
class ovIHostInfoStructureMutable : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IHOSTINFOSTRUCTUREMUTABLE_IID)

  // Reads the host information dictionary. A "Cert" replaces the
  // identification only when it is trusted and names this structure's peer.
  NS_IMETHOD Deserialize(ovIBencodedDictionary* aDictionary) = 0;
  NS_IMETHOD SetPeerIdentification(ovIPeerIdentification* aIdentification) = 0;
  // Each stores a copy; null clears.
  NS_IMETHOD SetLocalAddress(ovIIPAddress* aAddress) = 0;
  NS_IMETHOD SetGlobalAddress(ovIIPAddress* aAddress) = 0;
  NS_IMETHOD SetLocalUDPAddress(ovIIPAddress* aAddress) = 0;
  NS_IMETHOD SetGlobalUDPAddress(ovIIPAddress* aAddress) = 0;
  NS_IMETHOD SetRandevueServer(const nsACString& aServer) = 0;
  NS_IMETHOD SetServerHost(PRBool aServerHost) = 0;
  NS_IMETHOD SetAddressHost(PRBool aAddressHost) = 0;
  NS_IMETHOD SetHttpsTunneling(PRBool aTunneling) = 0;
  // aName must be a constant text (it is kept as a pointer).
  NS_IMETHOD SetPreferredMechanism(const char* aName) = 0;
  NS_IMETHOD SetUnresolved(PRBool aUnresolved) = 0;
  NS_IMETHOD SetPersistent(PRBool aPersistent) = 0;
  NS_IMETHOD SetNATType(PRUint16 aType) = 0;
  NS_IMETHOD SetVersion(const nsACString& aVersion) = 0;
  NS_IMETHOD SetAgentLocale(const nsACString& aLocale) = 0;
  NS_IMETHOD SetIsDR(PRBool aIsDR) = 0;
  // A new snapshot of the current content.
  NS_IMETHOD GetHostInfoStructure(ovIHostInfoStructure** aStructure) = 0;
  // Replaces the content by a copy of aStructure (its peer id included).
  NS_IMETHOD SetHostInfoStructure(ovIHostInfoStructure* aStructure) = 0;
};

#define OV_DECL_OVIHOSTINFOSTRUCTURE                                                 \
  NS_IMETHOD GetPeerId(nsACString& aPeerId) override;                                \
  NS_IMETHOD GetPeerIdentification(ovIPeerIdentification** aIdentification) override; \
  NS_IMETHOD GetLocalAddress(ovIIPAddress** aAddress) override;                      \
  NS_IMETHOD GetLocalUDPAddress(ovIIPAddress** aAddress) override;                   \
  NS_IMETHOD GetGlobalAddress(ovIIPAddress** aAddress) override;                     \
  NS_IMETHOD GetGlobalUDPAddress(ovIIPAddress** aAddress) override;                  \
  NS_IMETHOD GetRandevueServer(nsACString& aServer) override;                        \
  NS_IMETHOD GetServerHost(PRBool* aServerHost) override;                            \
  NS_IMETHOD GetHttpsTunneling(PRBool* aTunneling) override;                         \
  NS_IMETHOD GetAddressHost(PRBool* aAddressHost) override;                          \
  NS_IMETHOD GetUnresolved(PRBool* aUnresolved) override;                            \
  NS_IMETHOD GetPreferredMechanism(const char** aName) override;                     \
  NS_IMETHOD IsPreferredMechanism(const char* aName, PRBool* aResult) override;      \
  NS_IMETHOD GetVersion(nsACString& aVersion) override;                              \
  NS_IMETHOD GetAgentLocale(nsACString& aLocale) override;                           \
  NS_IMETHOD IsInDomain(const nsACString& aDomain, PRBool* aResult) override;        \
  NS_IMETHOD GetMutable(ovIHostInfoStructureMutable** aMutable) override;            \
  NS_IMETHOD Serialize(ovIBencodedDictionaryMutable* aDictionary) override;          \
  NS_IMETHOD GetNATType(PRUint16* aType) override;                                   \
  NS_IMETHOD GetIsDR(PRBool* aIsDR) override;                                        \
  NS_IMETHOD GetPersistent(PRBool* aPersistent) override;

#define OV_DECL_OVIHOSTINFOSTRUCTUREMUTABLE                                          \
  NS_IMETHOD Deserialize(ovIBencodedDictionary* aDictionary) override;               \
  NS_IMETHOD SetPeerIdentification(ovIPeerIdentification* aIdentification) override; \
  NS_IMETHOD SetLocalAddress(ovIIPAddress* aAddress) override;                       \
  NS_IMETHOD SetGlobalAddress(ovIIPAddress* aAddress) override;                      \
  NS_IMETHOD SetLocalUDPAddress(ovIIPAddress* aAddress) override;                    \
  NS_IMETHOD SetGlobalUDPAddress(ovIIPAddress* aAddress) override;                   \
  NS_IMETHOD SetRandevueServer(const nsACString& aServer) override;                  \
  NS_IMETHOD SetServerHost(PRBool aServerHost) override;                             \
  NS_IMETHOD SetAddressHost(PRBool aAddressHost) override;                           \
  NS_IMETHOD SetHttpsTunneling(PRBool aTunneling) override;                          \
  NS_IMETHOD SetPreferredMechanism(const char* aName) override;                      \
  NS_IMETHOD SetUnresolved(PRBool aUnresolved) override;                             \
  NS_IMETHOD SetPersistent(PRBool aPersistent) override;                             \
  NS_IMETHOD SetNATType(PRUint16 aType) override;                                    \
  NS_IMETHOD SetVersion(const nsACString& aVersion) override;                        \
  NS_IMETHOD SetAgentLocale(const nsACString& aLocale) override;                     \
  NS_IMETHOD SetIsDR(PRBool aIsDR) override;                                         \
  NS_IMETHOD GetHostInfoStructure(ovIHostInfoStructure** aStructure) override;       \
  NS_IMETHOD SetHostInfoStructure(ovIHostInfoStructure* aStructure) override;

#endif  // OV_INCLUDE_OVIHOSTINFOSTRUCTURE_H_
