// IP address, peer identification and host information structure, with
// the module's table registered as the platform would.
#include <gtest/gtest.h>

#include <string>

#include "network/core/src/ovHostInfoRecord.h"
#include "network/core/src/ovHostInfoStructureMutable.h"
#include "nsComponentManagerUtils.h"
#include "nsIInputStream.h"
#include "nsIOutputStream.h"
#include "nsIStorageStream.h"
#include "TagCertificate.h"
#include "ovIBencodedDictionaryMutable.h"
#include "ovICertificate.h"
#include "ovIHostInfoStructure.h"
#include "ovIIPAddress.h"
#include "ovIPeerIdentification.h"
#include "ovModuleTestSupport.h"

// Checks three kinds of value object through their interfaces: an address parsed from text, a peer
// identity compared by certificate or by name, and a host description that is edited, copied and
// carried as a bencoded dictionary. Small helpers build the objects, so a table row can be plain
// text that is parsed, read through the getters, written out again and compared. The address tests
// come first because the host description tests print and set addresses with the same helpers. In
// the host description tests, edits go to a mutable structure or to a view that holds its lock,
// and results are read from snapshots taken afterwards.
OV_TEST_MODULE_ENVIRONMENT(true, true);

namespace {

// The result of FromString is ignored on purpose of the tables: malformed text such as "[::1" is a
// valid input here and is judged by the getters. The flag is set after parsing, so the argument
// decides it whatever the text was.
nsCOMPtr<ovIIPAddress> Address(const std::string& aText, PRBool aAccessible = PR_TRUE) {
  nsCOMPtr<ovIIPAddress> address = do_CreateInstance(OV_IPADDRESS_CONTRACTID);
  EXPECT_TRUE(address);
  address->FromString(nsCString(aText));
  address->SetAccessible(aAccessible);
  return address;
}

// A failing ToString is reported here and the text gathered so far is still returned, so the
// caller's own comparison runs as well.
std::string TextOf(ovIIPAddress* aAddress) {
  nsCString text;
  EXPECT_EQ(aAddress->ToString(text), NS_OK);
  return text.Storage();
}

TEST(IPAddressTest, FromStringReadsWhatToStringWrites) {
  // The port column is -1 when no usable port was read: nothing after the colon, a stray letter or
  // blank, or a number too large for 32 bits. A missing closing bracket leaves the host empty too.
  // For "[a]:5]:7" the last bracket ends the host, giving "a]:5" and port 7.
  const struct {
    const char* text;
    const char* host;
    PRInt32 port;
    const char* printed;
  } cases[] = {
      {"10.0.0.1:36000", "10.0.0.1", 36000, "10.0.0.1:36000"},
      {"10.0.0.1:", "10.0.0.1", -1, "10.0.0.1"},
      {"10.0.0.1:80x", "10.0.0.1", -1, "10.0.0.1"},
      {"10.0.0.1: 80", "10.0.0.1", -1, "10.0.0.1"},
      // No colon: the whole text is the host (it reads back itself).
      {"hub.example.org", "hub.example.org", -1, "hub.example.org"},
      {"[::1]:443", "::1", 443, "[::1]:443"},
      {"[fe80::1]", "fe80::1", -1, "[fe80::1]"},
      {"[::1]x", "::1", -1, "[::1]"},
      {"[::1", "", -1, ""},
      {"", "", -1, ""},
      {"h:99999999999", "h", -1, "h"},
      {"h:0", "h", 0, "h"},
      // Found by fuzzing: a host that starts with a bracket reads back too.
      {"[[ab]:7", "[ab", 7, "[[ab]:7"},
      {"[a]:5]:7", "a]:5", 7, "[a]:5]:7"},
  };
  for (const auto& c : cases) {
    nsCOMPtr<ovIIPAddress> address = Address(c.text);
    nsCString host;
    // Starts away from -1, so a getter that writes nothing fails the rows that expect no port.
    PRInt32 port = 7;
    address->GetHost(host);
    address->GetPort(&port);
    EXPECT_STREQ(host.get(), c.host) << c.text;
    EXPECT_EQ(port, c.port) << c.text;
    EXPECT_EQ(TextOf(address), c.printed) << c.text;
    // Whatever was printed reads back to the same address.
    nsCOMPtr<ovIIPAddress> back = Address(TextOf(address));
    // The row "h:0" makes this more than a comparison of stored ports: port 0 prints as plain "h",
    // which reads back with port -1, and the two must still be equal.
    PRBool equal = PR_FALSE;
    EXPECT_EQ(back->Equals(address, &equal), NS_OK);
    EXPECT_TRUE(equal) << c.text;
  }
}

// Host and port decide Equals, the host alone decides EqualsHost. The same result variable is
// reused, and its expected value alternates between true and false, so a call that leaves it
// untouched is noticed from the second one on.
TEST(IPAddressTest, EqualityCloneAndArguments) {
  nsCOMPtr<ovIIPAddress> a = Address("1.2.3.4:5", PR_TRUE);
  nsCOMPtr<ovIIPAddress> b = Address("1.2.3.4:5", PR_FALSE);
  nsCOMPtr<ovIIPAddress> c = Address("1.2.3.4:6");
  PRBool result = PR_FALSE;
  EXPECT_EQ(a->Equals(b, &result), NS_OK);
  EXPECT_TRUE(result);  // the flag takes no part
  EXPECT_EQ(a->Equals(c, &result), NS_OK);
  EXPECT_FALSE(result);
  EXPECT_EQ(a->EqualsHost(c, &result), NS_OK);
  EXPECT_TRUE(result);
  EXPECT_EQ(a->Equals(nullptr, &result), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(a->EqualsHost(c, nullptr), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(a->Clone(nullptr), NS_ERROR_NULL_POINTER);
  // The plain getters answer a null out pointer with NS_ERROR_INVALID_ARG, while the comparisons
  // and Clone above use NS_ERROR_NULL_POINTER. Callers that test for the exact code depend on the
  // difference.
  EXPECT_EQ(a->GetPort(nullptr), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(a->GetAccessible(nullptr), NS_ERROR_INVALID_ARG);

  nsCOMPtr<ovIIPAddress> copy;
  // Cloning b rather than a matters: b is the one marked inaccessible, so the copy proves that the
  // flag is carried along although equality ignores it.
  ASSERT_EQ(b->Clone(getter_AddRefs(copy)), NS_OK);
  // Changing the source after the clone shows that the copy has its own port: it must still print
  // 5, not 9.
  b->SetPort(9);
  EXPECT_EQ(TextOf(copy), "1.2.3.4:5");
  PRBool accessible = PR_TRUE;
  copy->GetAccessible(&accessible);
  EXPECT_FALSE(accessible);
  // A fresh address: no host, port -1, accessible.
  nsCOMPtr<ovIIPAddress> fresh = do_CreateInstance(OV_IPADDRESS_CONTRACTID);
  // Seeded with 0 because the expected default is -1; accessible is still false from the check
  // above, so both getters have to write.
  PRInt32 port = 0;
  fresh->GetPort(&port);
  fresh->GetAccessible(&accessible);
  EXPECT_EQ(port, -1);
  EXPECT_TRUE(accessible);
}

using ovtest::TagCertificate;

// A null certificate means that none is set. The call has to be skipped in that case, since
// SetCertificate refuses null with NS_ERROR_INVALID_ARG.
nsCOMPtr<ovIPeerIdentification> Ident(const char* aId, ovICertificate* aCertificate) {
  nsCOMPtr<ovIPeerIdentification> ident = do_CreateInstance(OV_PEERIDENTIFICATION_CONTRACTID);
  EXPECT_TRUE(ident);
  ident->SetPeerId(nsCString(aId));
  if (aCertificate) ident->SetCertificate(aCertificate);
  return ident;
}

// When both sides have a certificate, the certificates decide and the names are ignored: "a@x" and
// "b@x" are equal if their tags match. Otherwise the names are compared, and case counts. The
// table holds raw pointers, which stay valid because the four local references outlive it.
TEST(PeerIdentificationTest, EqualsTable) {
  nsCOMPtr<ovICertificate> one = new TagCertificate(1);
  // A second object with the same tag as the first, so equality has to come from comparing
  // certificates and not from comparing pointers.
  nsCOMPtr<ovICertificate> otherOne = new TagCertificate(1);
  nsCOMPtr<ovICertificate> two = new TagCertificate(2);
  // Carries a failure code that its comparison reports. Equals has to pass that code on instead of
  // falling back to the names, which are the same in that row.
  nsCOMPtr<ovICertificate> broken = new TagCertificate(1, NS_ERROR_FAILURE);
  const struct {
    const char* a;
    ovICertificate* certA;
    const char* b;
    ovICertificate* certB;
    nsresult rv;
    bool equal;
  } cases[] = {
      {"a@x", nullptr, "a@x", nullptr, NS_OK, true},
      {"a@x", nullptr, "A@x", nullptr, NS_OK, false},
      {"a@x", one, "a@x", two, NS_OK, false},
      {"a@x", one, "b@x", otherOne, NS_OK, true},
      // Without a certificate on the other side the identity text decides.
      {"a@x", one, "a@x", nullptr, NS_OK, true},
      {"a@x", nullptr, "a@x", one, NS_OK, true},
      {"a@x", broken, "a@x", one, NS_ERROR_FAILURE, true},
  };
  for (const auto& c : cases) {
    nsCOMPtr<ovIPeerIdentification> a = Ident(c.a, c.certA);
    nsCOMPtr<ovIPeerIdentification> b = Ident(c.b, c.certB);
    PRBool equal = PR_FALSE;
    EXPECT_EQ(a->Equals(b, &equal), c.rv) << c.a << " " << c.b;
    // After a failure the result has no meaning, so the equal column of the failing row is not
    // looked at.
    if (NS_SUCCEEDED(c.rv)) {
      EXPECT_EQ(bool(equal), c.equal) << c.a << " " << c.b;
    }
  }
  nsCOMPtr<ovIPeerIdentification> fresh = do_CreateInstance(OV_PEERIDENTIFICATION_CONTRACTID);
  // Starts non-empty so that the getter has to clear it.
  nsCString id("x");
  fresh->GetPeerId(id);
  EXPECT_TRUE(id.IsEmpty());
  nsCOMPtr<ovICertificate> none;
  EXPECT_EQ(fresh->GetCertificate(getter_AddRefs(none)), NS_ERROR_NOT_AVAILABLE);
  EXPECT_EQ(fresh->GetCertificate(nullptr), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(fresh->SetCertificate(nullptr), NS_ERROR_INVALID_ARG);
  PRBool equal = PR_FALSE;
  EXPECT_EQ(fresh->Equals(nullptr, &equal), NS_ERROR_INVALID_ARG);
}

// The new object goes straight into the returned reference, which owns it. The default peer name
// matters to the domain checks further down.
nsCOMPtr<ovHostInfoStructureMutable> NewStructure(const char* aPeer = "bob@users.example") {
  return new ovHostInfoStructureMutable(nullptr, nsCString(aPeer));
}

// Takes a fresh snapshot at the moment of the call, so the place of the call among the edits
// decides what is seen.
nsCOMPtr<ovIHostInfoStructure> Snapshot(ovIHostInfoStructureMutable* aStructure) {
  nsCOMPtr<ovIHostInfoStructure> snapshot;
  EXPECT_EQ(aStructure->GetHostInfoStructure(getter_AddRefs(snapshot)), NS_OK);
  return snapshot;
}

nsCOMPtr<ovIBencodedDictionaryMutable> EmptyDictionary() {
  nsCOMPtr<ovIBencodedDictionaryMutable> dictionary = do_CreateInstance(OV_BENCODEDDICTIONARY_CONTRACTID);
  EXPECT_TRUE(dictionary);
  return dictionary;
}

// Load reads from a stream, so the bytes are first written to a storage stream and read back from
// offset 0. The output side is closed before the input stream is opened. The reading interface is
// then queried from the same object, which keeps it alive after the mutable reference goes.
nsCOMPtr<ovIBencodedDictionary> Dictionary(const std::string& aBencoded) {
  nsCOMPtr<ovIBencodedDictionaryMutable> dictionary = EmptyDictionary();
  nsCOMPtr<nsIStorageStream> storage;
  NS_NewStorageStream(1024, PR_UINT32_MAX, getter_AddRefs(storage));
  nsCOMPtr<nsIOutputStream> out;
  storage->GetOutputStream(0, getter_AddRefs(out));
  PRUint32 written = 0;
  out->Write(aBencoded.data(), PRUint32(aBencoded.size()), &written);
  out->Close();
  nsCOMPtr<nsIInputStream> in;
  storage->NewInputStream(0, getter_AddRefs(in));
  EXPECT_EQ(dictionary->Load(in), NS_OK) << aBencoded;
  nsCOMPtr<ovIBencodedDictionary> readable = do_QueryInterface(dictionary);
  return readable;
}

// The buffer is sized by what the stream says is available, then cut to what was really read, so a
// short read shows up as a mismatch and not as trailing zero bytes.
std::string Bencoded(ovIBencodedDictionary* aDictionary) {
  nsCOMPtr<nsIInputStream> in;
  EXPECT_EQ(aDictionary->Serialize(getter_AddRefs(in)), NS_OK);
  PRUint32 available = 0;
  in->Available(&available);
  std::string bytes(available, '\0');
  PRUint32 read = 0;
  in->Read(bytes.data(), available, &read);
  bytes.resize(read);
  return bytes;
}

// The structure writes its entries into a dictionary supplied by the caller, so an empty one is
// made first and then turned into bytes.
std::string Serialized(ovIHostInfoStructure* aStructure) {
  nsCOMPtr<ovIBencodedDictionaryMutable> out = EmptyDictionary();
  EXPECT_EQ(aStructure->Serialize(out), NS_OK);
  nsCOMPtr<ovIBencodedDictionary> readable = do_QueryInterface(out);
  return Bencoded(readable);
}

TEST(HostInfoStructureTest, DeserializeTable) {
  const struct {
    const char* dictionary;
    const char* global;  // "" for none
    PRBool globalAccessible;
    bool othersNull;
    // Expected true exactly in the rows that yield no global address: the empty dictionary and the
    // one whose GlobalAddress is an integer.
    PRBool unresolved;
    PRUint16 nat;
    PRBool tunnelling;
    const char* reserialized;
  } cases[] = {
      {"d13:GlobalAddress12:1.2.3.4:5678e", "1.2.3.4:5678", PR_FALSE, true, PR_FALSE, 0, PR_FALSE,
       "d16:GlobalAccessiblei0e13:GlobalAddress12:1.2.3.4:567814:HttpsTunnelingi0e7:NATTypei0ee"},
      {"de", "", PR_FALSE, true, PR_TRUE, 0, PR_FALSE, "d14:HttpsTunnelingi0e7:NATTypei0ee"},
      // An inaccessible global address hides the stored tunnelling flag,
      // which still travels as 1.
      {"d11:AgentLocale2:de16:GlobalAccessiblei0e13:GlobalAddress9:1.2.3.4:514:HttpsTunnelingi1e4:IsDRi1e"
       "7:NATTypei3e14:RandevueServer10:hub@hubs.x7:Version3:0.6e",
       "1.2.3.4:5", PR_FALSE, true, PR_FALSE, 3, PR_FALSE,
       "d11:AgentLocale2:de16:GlobalAccessiblei0e13:GlobalAddress9:1.2.3.4:514:HttpsTunnelingi1e4:IsDRi1e"
       "7:NATTypei3e14:RandevueServer10:hub@hubs.x7:Version3:0.6e"},
      {"d16:GlobalAccessiblei1e13:GlobalAddress9:1.2.3.4:514:HttpsTunnelingi1ee", "1.2.3.4:5", PR_TRUE, true,
       PR_FALSE, 0, PR_TRUE, "d16:GlobalAccessiblei1e13:GlobalAddress9:1.2.3.4:514:HttpsTunnelingi1e7:NATTypei0ee"},
      // Wrong types read as missing.
      {"d13:GlobalAddressi5e7:NATType1:x14:HttpsTunneling1:1e", "", PR_FALSE, true, PR_TRUE, 0, PR_FALSE,
       "d14:HttpsTunnelingi0e7:NATTypei0ee"},
  };
  for (const auto& c : cases) {
    nsCOMPtr<ovHostInfoStructureMutable> structure = NewStructure();
    // A wrong type or a missing key is not an error, so loading has to succeed for all rows.
    ASSERT_EQ(structure->Deserialize(Dictionary(c.dictionary)), NS_OK) << c.dictionary;
    nsCOMPtr<ovIHostInfoStructure> s = Snapshot(structure);
    nsCOMPtr<ovIIPAddress> address;
    nsresult rv = s->GetGlobalAddress(getter_AddRefs(address));
    if (*c.global) {
      ASSERT_EQ(rv, NS_OK) << c.dictionary;
      EXPECT_EQ(TextOf(address), c.global);
      // Starts true because most rows expect false, which the getter then has to write.
      PRBool accessible = PR_TRUE;
      address->GetAccessible(&accessible);
      EXPECT_EQ(accessible, c.globalAccessible) << c.dictionary;
    } else {
      EXPECT_EQ(rv, NS_ERROR_NOT_AVAILABLE) << c.dictionary;
    }
    if (c.othersNull) {
      EXPECT_EQ(s->GetLocalAddress(getter_AddRefs(address)), NS_ERROR_NOT_AVAILABLE);
      EXPECT_EQ(s->GetLocalUDPAddress(getter_AddRefs(address)), NS_ERROR_NOT_AVAILABLE);
      EXPECT_EQ(s->GetGlobalUDPAddress(getter_AddRefs(address)), NS_ERROR_NOT_AVAILABLE);
    }
    // PRBool is an integer type, so 7 equals neither truth value and an untouched variable fails
    // whichever one is expected.
    PRBool flag = 7;
    s->GetUnresolved(&flag);
    EXPECT_EQ(flag, c.unresolved) << c.dictionary;
    PRUint16 nat = 9;
    s->GetNATType(&nat);
    EXPECT_EQ(nat, c.nat) << c.dictionary;
    s->GetHttpsTunneling(&flag);
    EXPECT_EQ(flag, c.tunnelling) << c.dictionary;
    // The stored flag travels (a snapshot copies what the getter reports).
    EXPECT_EQ(Serialized(structure->MasterCopy()), c.reserialized) << c.dictionary;
  }
}

TEST(HostInfoStructureTest, CertificateFromAPeerIsNotTakenOnItsWord) {
  // A "Cert" that the trust domains cannot vouch for (here: bytes that are
  // no certificate at all) leaves the identification as it was.
  nsCOMPtr<ovHostInfoStructureMutable> structure = NewStructure();
  nsCOMPtr<ovIPeerIdentification> before = Ident("bob@users.example", nullptr);
  structure->SetPeerIdentification(before);
  // The load as a whole still succeeds: an unusable certificate is dropped without failing the
  // other entries.
  ASSERT_EQ(structure->Deserialize(Dictionary("d4:Cert5:bogus12:LocalAddress9:1.1.1.1:1e")), NS_OK);
  nsCOMPtr<ovIPeerIdentification> after;
  Snapshot(structure)->GetPeerIdentification(getter_AddRefs(after));
  // Compares pointers, so the snapshot has to hand back the very object that was set, not merely
  // an equal one.
  EXPECT_EQ(after.get(), before.get());
}

// One structure is carried through the whole test, so the steps depend on their order: later
// blocks rely on the flag, mechanism and peer name left by earlier ones.
TEST(HostInfoStructureTest, SettersSnapshotsAndViews) {
  nsCOMPtr<ovHostInfoStructureMutable> structure = NewStructure();
  structure->SetUnresolved(PR_TRUE);
  // Setters that do not touch network information keep it unresolved.
  structure->SetServerHost(PR_TRUE);
  structure->SetPreferredMechanism("mux");
  // Null is accepted here and clears nothing else; the views below use the same call as an edit
  // without network information.
  structure->SetPeerIdentification(nullptr);
  structure->SetPersistent(PR_TRUE);
  PRBool unresolved = PR_FALSE;
  Snapshot(structure)->GetUnresolved(&unresolved);
  EXPECT_TRUE(unresolved);
  EXPECT_TRUE(structure->IsPersistent());

  // The address is copied: later changes of the caller's object stay out.
  nsCOMPtr<ovIIPAddress> local = Address("10.0.0.2:1");
  // Setting an address counts as network information, so this is the step that turns the
  // unresolved flag off, as checked below.
  ASSERT_EQ(structure->SetLocalAddress(local), NS_OK);
  local->SetPort(2);
  // Has to be taken before SetVersion, because the check below relies on the snapshot being older
  // than that edit.
  nsCOMPtr<ovIHostInfoStructure> snapshot = Snapshot(structure);
  nsCOMPtr<ovIIPAddress> stored;
  snapshot->GetLocalAddress(getter_AddRefs(stored));
  EXPECT_EQ(TextOf(stored), "10.0.0.2:1");
  snapshot->GetUnresolved(&unresolved);
  EXPECT_FALSE(unresolved);
  // A snapshot never sees later edits and knows where it came from.
  structure->SetVersion(nsCString("9"));
  nsCString version;
  snapshot->GetVersion(version);
  EXPECT_TRUE(version.IsEmpty());
  nsCOMPtr<ovIHostInfoStructureMutable> owner;
  ASSERT_EQ(snapshot->GetMutable(getter_AddRefs(owner)), NS_OK);
  EXPECT_EQ(owner.get(), static_cast<ovIHostInfoStructureMutable*>(structure));
  PRBool preferred = PR_FALSE;
  snapshot->IsPreferredMechanism("mux", &preferred);
  EXPECT_TRUE(preferred);
  snapshot->IsPreferredMechanism("direct", &preferred);
  EXPECT_FALSE(preferred);
  // The master copy has no owner.
  nsCOMPtr<ovIHostInfoStructureMutable> none;
  ovIHostInfoStructure* master = structure->MasterCopy();
  EXPECT_EQ(master->GetMutable(getter_AddRefs(none)), NS_ERROR_UNEXPECTED);

  PRBool inDomain = PR_FALSE;
  EXPECT_EQ(snapshot->IsInDomain(nsCString("example"), &inDomain), NS_OK);
  EXPECT_TRUE(inDomain);
  EXPECT_EQ(snapshot->IsInDomain(nsCString("hubs.example"), &inDomain), NS_OK);
  EXPECT_FALSE(inDomain);

  // Views: an edit without network information restores the flag only
  // when asked to.
  const struct {
    bool restore;
    bool setsAddress;
    PRBool unresolvedAfter;
  } views[] = {{true, false, PR_FALSE}, {false, false, PR_TRUE}, {false, true, PR_FALSE}, {true, true, PR_FALSE}};
  for (const auto& v : views) {
    // The flag is false before each view, yet the row with neither restoring nor an address ends
    // true. Editing through a view therefore leaves the structure unresolved unless the old flag
    // is restored or an address is set.
    structure->SetUnresolved(PR_FALSE);
    {
      // The inner scope releases the view, and the lock it holds, before the next snapshot is
      // taken.
      nsCOMPtr<ovIHostInfoStructureMutable> view;
      ASSERT_EQ(structure->CreateEditor(v.restore, getter_AddRefs(view)), NS_OK);
      view->SetPeerIdentification(nullptr);
      if (v.setsAddress) view->SetGlobalAddress(Address("2.2.2.2:2"));
    }
    Snapshot(structure)->GetUnresolved(&unresolved);
    EXPECT_EQ(unresolved, v.unresolvedAfter) << v.restore << v.setsAddress;
  }
  // An editor's lock is given back: the expiry (which takes it) works.
  bool invalidated = true, expired = true;
  structure->StartExpiry(900000);
  // Two separate answers: an expiry has been started, and its time has run out. Directly after the
  // start only the first holds.
  structure->GetExpiry(&invalidated, &expired);
  EXPECT_TRUE(invalidated);
  EXPECT_FALSE(expired);
  // Reading a dictionary through an editor clears the expiry without
  // waiting for the lock the editor holds.
  {
    // The view has to go out of scope before GetExpiry below, which takes the lock itself.
    nsCOMPtr<ovIHostInfoStructureMutable> view;
    ASSERT_EQ(structure->CreateEditor(true, getter_AddRefs(view)), NS_OK);
    EXPECT_EQ(view->Deserialize(Dictionary("de")), NS_OK);
  }
  structure->GetExpiry(&invalidated, &expired);
  EXPECT_FALSE(invalidated);

  // Replacing the content copies the other structure, peer id included.
  nsCOMPtr<ovHostInfoStructureMutable> other = NewStructure("carol@users.example");
  // Gives the second structure a value besides its peer name, so the checks can tell a full copy
  // from one that moves the name only.
  other->SetNATType(4);
  ASSERT_EQ(structure->SetHostInfoStructure(Snapshot(other)), NS_OK);
  nsCString peer;
  PRUint16 nat = 0;
  // The old snapshot would still show bob and type 0, so a new one is needed to see the replaced
  // content.
  snapshot = Snapshot(structure);
  snapshot->GetPeerId(peer);
  snapshot->GetNATType(&nat);
  EXPECT_STREQ(peer.get(), "carol@users.example");
  EXPECT_EQ(nat, 4);
  EXPECT_EQ(structure->SetHostInfoStructure(nullptr), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(structure->GetHostInfoStructure(nullptr), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(structure->Deserialize(nullptr), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(snapshot->Serialize(nullptr), NS_ERROR_NULL_POINTER);
}

}  // namespace
