/*
 * Implements a packet as an XML document plus the state needed to deliver and acknowledge it.
 * Property, schema and document calls are forwarded to the owned document, while reliability, id,
 * status and callback live in plain fields. WriteAckHeader copies header fields into the document
 * and ReadAckHeader takes them back out, so a change on one side is not seen on the other until
 * one of them runs. CreateAckPacket builds the answer to a packet from its fields and sends it
 * through the session stored by SetAckSession. Only the sent flag is guarded by the lock.
 */
#include "network/session/src/ovXmlPacket.h"

#include <charconv>
#include <new>

#include "core/src/ovPropertyGetter.h"
#include "core/src/ovPropertySetter.h"
#include "nsComponentManagerUtils.h"
#include "nsIVariant.h"
#include "ovIPropertyGetter.h"
#include "ovIPropertySetter.h"
#include "ovLog.h"
#include "xml/base/src/ovXmlDocument.h"

#define OV_LOG_MODULE "xmlpacket"

namespace {
const char kAcknowledgeID[] = "AcknowledgeID";
const char kReliabilityLevel[] = "ReliabilityLevel";
const char kAcknowledgeStatus[] = "AcknowledgeStatus";
const char kAcknowledgeMessage[] = "AcknowledgeMessage";

// A header number as peers write it: decimal digits only, within 32 bits.
// Signs, spaces, hex, exponents and the empty text are not numbers here.
bool ReadDecimalUint32(const nsCString& aText, PRUint32& aValue) {
  const char* begin = aText.get();
  const char* end = begin + aText.Length();
  if (begin == end) return false;
  // Testing each character over the counted length also refuses an embedded zero byte, and leaves
  // from_chars little but the range to judge.
  for (const char* c = begin; c != end; ++c) {
    if (*c < '0' || *c > '9') return false;
  }
  // Parsed into a local so that aValue changes only on success. "4294967295" is read, "4294967296"
  // is out of range and returns false, and "007" gives 7.
  PRUint32 value = 0;
  auto [stop, error] = std::from_chars(begin, end, value, 10);
  if (error != std::errc() || stop != end) return false;
  aValue = value;
  return true;
}

// Absent and unreadable are kept apart because ReadAckHeader accepts a missing number and keeps
// its old value, but refuses the whole header over a malformed one.
enum class HeaderNumber { kAbsent, kRead, kUnreadable };

// aValue is written only for kRead, so a caller can preload it with the value to keep when the
// property is missing.
HeaderNumber ReadHeaderNumber(ovIXmlDocument* aDocument, const char* aName, PRUint32& aValue) {
  nsCOMPtr<nsIVariant> value;
  // A failing lookup and a null value both count as absent, not as an error.
  if (NS_FAILED(aDocument->GetProperty(nsDependentCString(aName), getter_AddRefs(value))) || !value) {
    return HeaderNumber::kAbsent;
  }
  nsCString text;
  if (NS_FAILED(value->GetAsAUTF8String(text))) return HeaderNumber::kUnreadable;
  return ReadDecimalUint32(text, aValue) ? HeaderNumber::kRead : HeaderNumber::kUnreadable;
}
}  // namespace

NS_IMPL_ADDREF(ovXmlPacket)
NS_IMPL_RELEASE(ovXmlPacket)

// Every identifier hands out the same table: a packet stands in wherever a
// property bag, a schema bag or a document is expected.
NS_IMETHODIMP ovXmlPacket::QueryInterface(REFNSIID aIID, void** aResult) {
  NS_ENSURE_TRUE(aResult, NS_ERROR_NULL_POINTER);
  static const nsIID kIds[] = {NS_ISUPPORTS_IID,    OV_IMUTABLEPROPERTYBAG_IID,    OV_IPROPERTYBAG_IID,
                               OV_IXMLDOCUMENT_IID, OV_IXMLDOCUMENTOPERATIONS_IID, OV_IXMLPACKET_IID,
                               OV_XMLPACKET_IMPL_IID};
  for (const nsIID& id : kIds) {
    if (aIID.Equals(id)) {
      // One pointer can serve every listed identifier because ovIXmlPacket is the only base of the
      // class. A second base would need its own cast here. The reference added below belongs to
      // the caller.
      ovIXmlPacket* self = this;
      NS_ADDREF(self);
      *aResult = self;
      return NS_OK;
    }
  }
  *aResult = nullptr;
  return NS_NOINTERFACE;
}

// The document, setters and getters of a packet are made directly: every
// packet sent or received needs them.
ovXmlPacket::ovXmlPacket() {
  // A constructor cannot return an error, so a failed allocation just leaves mDocument null; the
  // forwarded calls test for that each time.
  mDocument = new (std::nothrow) ovXmlDocument();
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_MARROW, "New packet");
}

ovXmlPacket::~ovXmlPacket() = default;

// The document operations, forwarded unchanged.
#define OV_FORWARD(_call)                                  \
  NS_ENSURE_TRUE(mDocument, NS_ERROR_NULL_POINTER);        \
  return mDocument->_call;

NS_IMETHODIMP ovXmlPacket::GetEnumerator(nsISimpleEnumerator** aResult) { OV_FORWARD(GetEnumerator(aResult)) }
NS_IMETHODIMP ovXmlPacket::GetKeyEnumerator(nsIUTF8StringEnumerator** aResult) { OV_FORWARD(GetKeyEnumerator(aResult)) }
NS_IMETHODIMP ovXmlPacket::GetProperty(const nsACString& aName, nsIVariant** aResult) {
  OV_FORWARD(GetProperty(aName, aResult))
}
NS_IMETHODIMP ovXmlPacket::PropertyEquals(const nsACString& aName, nsIVariant* aValue, PRBool* aResult) {
  OV_FORWARD(PropertyEquals(aName, aValue, aResult))
}
NS_IMETHODIMP ovXmlPacket::GetValueAt(const nsACString& aName, PRUint32 aIndex, nsIVariant** aResult) {
  OV_FORWARD(GetValueAt(aName, aIndex, aResult))
}
NS_IMETHODIMP ovXmlPacket::GetValueCount(const nsACString& aName, PRUint32* aResult) {
  OV_FORWARD(GetValueCount(aName, aResult))
}
NS_IMETHODIMP ovXmlPacket::GetValueEnumerator(const nsACString& aName, nsISimpleEnumerator** aResult) {
  OV_FORWARD(GetValueEnumerator(aName, aResult))
}
NS_IMETHODIMP ovXmlPacket::GetValueArray(const nsACString& aName, nsIArray** aResult) {
  OV_FORWARD(GetValueArray(aName, aResult))
}
NS_IMETHODIMP ovXmlPacket::HasValue(const nsACString& aName, nsIVariant* aValue, PRBool* aResult) {
  OV_FORWARD(HasValue(aName, aValue, aResult))
}
NS_IMETHODIMP ovXmlPacket::GetGetter(ovIPropertyGetter** aResult) { OV_FORWARD(GetGetter(aResult)) }
NS_IMETHODIMP ovXmlPacket::SetProperty(const nsACString& aName, nsIVariant* aValue) {
  OV_FORWARD(SetProperty(aName, aValue))
}
NS_IMETHODIMP ovXmlPacket::DeleteProperty(const nsACString& aName) { OV_FORWARD(DeleteProperty(aName)) }
NS_IMETHODIMP ovXmlPacket::AppendValue(const nsACString& aName, nsIVariant* aValue) {
  OV_FORWARD(AppendValue(aName, aValue))
}
NS_IMETHODIMP ovXmlPacket::RemoveValue(const nsACString& aName, nsIVariant* aValue) {
  OV_FORWARD(RemoveValue(aName, aValue))
}
NS_IMETHODIMP ovXmlPacket::CopyFrom(ovIPropertyBag* aSource) { OV_FORWARD(CopyFrom(aSource)) }
NS_IMETHODIMP ovXmlPacket::AddListener(ovIPropertyBagListener* aListener) { OV_FORWARD(AddListener(aListener)) }
NS_IMETHODIMP ovXmlPacket::RemoveListener(ovIPropertyBagListener* aListener) { OV_FORWARD(RemoveListener(aListener)) }
NS_IMETHODIMP ovXmlPacket::Clear() { OV_FORWARD(Clear()) }
NS_IMETHODIMP ovXmlPacket::GetSetter(ovIPropertySetter** aResult) { OV_FORWARD(GetSetter(aResult)) }
NS_IMETHODIMP ovXmlPacket::GetComplexType(nsISchemaComplexType** aResult) { OV_FORWARD(GetComplexType(aResult)) }
NS_IMETHODIMP ovXmlPacket::InitFromSchema(const nsACString& aTypeName, nsISchemaComplexType* aType,
                                          ovISchemaChildListener* aListener) {
  OV_FORWARD(InitFromSchema(aTypeName, aType, aListener))
}
NS_IMETHODIMP ovXmlPacket::HasPropertyValue(const nsACString& aName, nsIVariant* aValue, PRBool* aResult) {
  OV_FORWARD(HasPropertyValue(aName, aValue, aResult))
}
NS_IMETHODIMP ovXmlPacket::GetNamespace(nsACString& aResult) { OV_FORWARD(GetNamespace(aResult)) }
NS_IMETHODIMP ovXmlPacket::GetName(nsACString& aResult) { OV_FORWARD(GetName(aResult)) }
NS_IMETHODIMP ovXmlPacket::GetLabel(nsACString& aResult) { OV_FORWARD(GetLabel(aResult)) }
NS_IMETHODIMP ovXmlPacket::SetLabel(const nsACString& aLabel) { OV_FORWARD(SetLabel(aLabel)) }
NS_IMETHODIMP ovXmlPacket::GetChildDeclarations(nsISimpleEnumerator** aResult) {
  OV_FORWARD(GetChildDeclarations(aResult))
}
NS_IMETHODIMP ovXmlPacket::GetChildren(ovIXmlChildList** aResult) { OV_FORWARD(GetChildren(aResult)) }
NS_IMETHODIMP ovXmlPacket::SetChildren(ovIXmlChildList* aChildren) { OV_FORWARD(SetChildren(aChildren)) }
NS_IMETHODIMP ovXmlPacket::EnumerateChildren(nsISimpleEnumerator** aResult) { OV_FORWARD(EnumerateChildren(aResult)) }
NS_IMETHODIMP ovXmlPacket::Init(const nsACString& aNamespace, const nsACString& aName) {
  OV_FORWARD(Init(aNamespace, aName))
}
NS_IMETHODIMP ovXmlPacket::InitWithType(nsISchemaComplexType* aType) { OV_FORWARD(InitWithType(aType)) }
NS_IMETHODIMP ovXmlPacket::ToString(nsACString& aResult) { OV_FORWARD(ToString(aResult)) }
NS_IMETHODIMP ovXmlPacket::Serialize(nsIOutputStream* aStream) { OV_FORWARD(Serialize(aStream)) }
NS_IMETHODIMP ovXmlPacket::ParseString(const nsACString& aText) { OV_FORWARD(ParseString(aText)) }
NS_IMETHODIMP ovXmlPacket::WriteElement(ovIXmlTextWriter* aWriter, const nsACString& aParentNamespace) {
  OV_FORWARD(WriteElement(aWriter, aParentNamespace))
}
NS_IMETHODIMP ovXmlPacket::Parse(nsIInputStream* aStream) { OV_FORWARD(Parse(aStream)) }
NS_IMETHODIMP ovXmlPacket::CopyFromDocument(ovIXmlDocument* aSourceDocument) {
  OV_FORWARD(CopyFromDocument(aSourceDocument))
}
NS_IMETHODIMP ovXmlPacket::ClearDocument() { OV_FORWARD(ClearDocument()) }
// The result is a reference into the document and must not be used after the packet is gone.
// EmptyCString() gives a static string, so the reference is also valid without a document.
const nsACString& ovXmlPacket::Namespace() const { return mDocument ? mDocument->Namespace() : EmptyCString(); }
const nsACString& ovXmlPacket::Name() const { return mDocument ? mDocument->Name() : EmptyCString(); }
nsresult ovXmlPacket::SerializeCompact(std::string& aBytes, bool* aForeign) {
  OV_FORWARD(SerializeCompact(aBytes, aForeign))
}

#undef OV_FORWARD

bool ovXmlPacket::LetGoLinksIfHeldOnlyBy(nsrefcnt aHeld) {
  // The acquiring load orders whatever an earlier holder did before it let go.
  if (mRefCnt.LoadAcquire() != aHeld) return false;
  // Each assignment drops one reference and may destroy its target right here, on the calling
  // thread. With aHeld 1 and a count of 2 the method has already returned false, and the other
  // holder still finds the links in place.
  mSendCallback = nullptr;
  mAckSession = nullptr;
  mContext = nullptr;
  mTimerContext = nullptr;
  mCargo = nullptr;
  return true;
}

// The flag only goes from false to true; nothing here sets it back. The lock lets another thread
// ask for it while the packet is being sent.
NS_IMETHODIMP ovXmlPacket::MarkSent() {
  ovMutexLock lock(mLock);
  mIsSent = PR_TRUE;
  return NS_OK;
}

NS_IMETHODIMP ovXmlPacket::GetIsSent(PRBool* aResult) {
  NS_ENSURE_TRUE(aResult, NS_ERROR_INVALID_ARG);
  ovMutexLock lock(mLock);
  *aResult = mIsSent;
  return NS_OK;
}

NS_IMETHODIMP ovXmlPacket::GetAckMessage(nsACString& aResult) {
  aResult.Assign(mAckMessage);
  return NS_OK;
}
NS_IMETHODIMP ovXmlPacket::SetAckMessage(const nsACString& aMessage) {
  mAckMessage.Assign(aMessage);
  return NS_OK;
}

// The getter hands out an added reference that the caller must release, and an empty member comes
// back as null with NS_OK. The setter takes a reference of its own and drops the previous one;
// null clears the member. The code for a null aResult is a macro argument because the timer getter
// answers a different one from the other two.
#define OV_REF_GETTER(_name, _type, _member, _nullArg)     \
  NS_IMETHODIMP ovXmlPacket::Get##_name(_type** aResult) { \
    NS_ENSURE_TRUE(aResult, _nullArg);                     \
    *aResult = _member;                                    \
    NS_IF_ADDREF(*aResult);                                \
    return NS_OK;                                          \
  }                                                        \
  NS_IMETHODIMP ovXmlPacket::Set##_name(_type* aValue) {   \
    _member = aValue;                                      \
    return NS_OK;                                          \
  }
OV_REF_GETTER(SendCallback, ovIPacketStatusListener, mSendCallback, NS_ERROR_INVALID_ARG)
OV_REF_GETTER(AckSession, ovIPacketSender, mAckSession, NS_ERROR_INVALID_ARG)
OV_REF_GETTER(TimerContext, ovITimerHandle, mTimerContext, NS_ERROR_NULL_POINTER)
#undef OV_REF_GETTER

NS_IMETHODIMP ovXmlPacket::GetContext(nsISupports** aResult) {
  NS_ENSURE_TRUE(aResult, NS_ERROR_INVALID_ARG);
  *aResult = nullptr;
  // Unlike the macro getters above, an empty member is an error here, with aResult already set to
  // null. A caller for whom the context is optional has to expect NS_ERROR_NOT_AVAILABLE.
  NS_ENSURE_TRUE(mContext, NS_ERROR_NOT_AVAILABLE);
  NS_ADDREF(*aResult = mContext);
  return NS_OK;
}
NS_IMETHODIMP ovXmlPacket::SetContext(nsISupports* aContext) {
  mContext = aContext;
  return NS_OK;
}
NS_IMETHODIMP ovXmlPacket::GetCargo(nsISupports** aCargo) {
  NS_ENSURE_TRUE(aCargo, NS_ERROR_NULL_POINTER);
  *aCargo = nullptr;
  // Same rule as GetContext: nothing stored is an error, not a null success.
  NS_ENSURE_TRUE(mCargo, NS_ERROR_NOT_AVAILABLE);
  NS_ADDREF(*aCargo = mCargo);
  return NS_OK;
}
NS_IMETHODIMP ovXmlPacket::SetCargo(nsISupports* aCargo) {
  mCargo = aCargo;
  return NS_OK;
}

// Plain field access without the lock. Setting a value does not touch the document, so a new id or
// level reaches the XML only through a later WriteAckHeader.
#define OV_VALUE_ACCESSORS(_name, _type, _member)       \
  NS_IMETHODIMP ovXmlPacket::Get##_name(_type* aResult) { \
    NS_ENSURE_TRUE(aResult, NS_ERROR_INVALID_ARG);      \
    *aResult = _member;                                 \
    return NS_OK;                                       \
  }                                                     \
  NS_IMETHODIMP ovXmlPacket::Set##_name(_type aValue) { \
    _member = aValue;                                   \
    return NS_OK;                                       \
  }
OV_VALUE_ACCESSORS(SendReliability, PRUint32, mSendReliability)
OV_VALUE_ACCESSORS(Flags, PRUint32, mFlags)
OV_VALUE_ACCESSORS(AckID, PRUint32, mAckID)
OV_VALUE_ACCESSORS(AckStatus, nsresult, mAckStatus)
OV_VALUE_ACCESSORS(IsAcknowledge, PRBool, mIsAcknowledge)
#undef OV_VALUE_ACCESSORS

NS_IMETHODIMP ovXmlPacket::WriteAckHeader() {
  nsCOMPtr<ovIPropertySetter> setter = new (std::nothrow) ovPropertySetter();
  NS_ENSURE_TRUE(setter, NS_ERROR_OUT_OF_MEMORY);
  // The setter works on the packet's own property interface, whose calls are forwarded, so what it
  // sets ends up in mDocument.
  nsresult rv = setter->Init(static_cast<ovIXmlPacket*>(this));
  NS_ENSURE_SUCCESS(rv, rv);
  // ReadAckHeader knows an acknowledgement by its element name and namespace, so the document must
  // be given both here. An ordinary packet keeps its own name and states its level instead, from
  // which the receiver decides whether to answer.
  if (mIsAcknowledge) {
    rv = Init(nsCString(OV_ACK_NAMESPACE), nsCString(OV_ACK_ELEMENT));
    NS_ENSURE_SUCCESS(rv, rv);
  } else {
    rv = setter->SetPropertyAsUint32(nsCString(kReliabilityLevel), mSendReliability);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  rv = setter->SetPropertyAsUint32(nsCString(kAcknowledgeID), mAckID);
  NS_ENSURE_SUCCESS(rv, rv);
  // Only an acknowledgement at level 3 reports an outcome. For id 7 at level 2 this method sets
  // just AcknowledgeID 7; at level 3 it adds the status, and the message if there is one.
  if (mSendReliability == 3 && mIsAcknowledge) {
    // The cast keeps the bits of the status. NS_ERROR_ABORT, 0x80004004, is passed on as
    // 2147500036, which fits the unsigned range that ReadAckHeader accepts before it casts the
    // number back.
    rv = setter->SetPropertyAsUint32(nsCString(kAcknowledgeStatus), static_cast<PRUint32>(mAckStatus));
    NS_ENSURE_SUCCESS(rv, rv);
    if (!mAckMessage.IsEmpty()) {
      rv = setter->SetPropertyAsString(nsCString(kAcknowledgeMessage), mAckMessage);
      NS_ENSURE_SUCCESS(rv, rv);
    }
  }
  return NS_OK;
}

NS_IMETHODIMP ovXmlPacket::ReadAckHeader() {
  NS_ENSURE_TRUE(mDocument, NS_ERROR_NULL_POINTER);
  nsCString ns, name;
  nsresult rv = mDocument->GetNamespace(ns);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = mDocument->GetName(name);
  NS_ENSURE_SUCCESS(rv, rv);
  // Both must match: an element of the same name from another namespace is an ordinary packet.
  const bool ack = name.Equals(OV_ACK_ELEMENT) && ns.Equals(OV_ACK_NAMESPACE);

  // A number that is there but is no decimal integer in range fails the
  // whole header: the packet is then neither acknowledged nor taken as an
  // acknowledgement, rather than passing as id 0 or as a number it only
  // resembles. The fields are left as they were.
  PRUint32 ackID = mAckID, level = mSendReliability, status = static_cast<PRUint32>(mAckStatus);
  // The numbers go into locals first, so a good id 7 next to a level of "2x" is dropped along with
  // it. The status is looked at only for an acknowledgement; a property of that name on an
  // ordinary packet cannot fail its header.
  if (ReadHeaderNumber(mDocument, kAcknowledgeID, ackID) == HeaderNumber::kUnreadable ||
      ReadHeaderNumber(mDocument, kReliabilityLevel, level) == HeaderNumber::kUnreadable ||
      (ack && ReadHeaderNumber(mDocument, kAcknowledgeStatus, status) == HeaderNumber::kUnreadable)) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Unreadable acknowledgement header");
    return NS_ERROR_ILLEGAL_VALUE;
  }
  // For a missing number this stores the old value again. WriteAckHeader puts no level into an
  // acknowledgement, so a fresh packet that has read one stays at the default level 1, and
  // CreateAckPacket sends nothing for it. That keeps acknowledgements from being acknowledged in
  // turn.
  mIsAcknowledge = ack;
  mAckID = ackID;
  mSendReliability = level;
  if (ack) {
    mAckStatus = static_cast<nsresult>(status);
    nsCOMPtr<ovIPropertyGetter> getter = new (std::nothrow) ovPropertyGetter();
    NS_ENSURE_TRUE(getter, NS_ERROR_OUT_OF_MEMORY);
    rv = getter->Init(static_cast<ovIXmlPacket*>(this));
    NS_ENSURE_SUCCESS(rv, rv);
    nsCString message;
    // The message is optional: when it cannot be read the header still succeeds and mAckMessage
    // keeps its earlier text.
    if (NS_SUCCEEDED(getter->GetPropertyAsString(nsCString(kAcknowledgeMessage), message))) mAckMessage = message;
  }
  return NS_OK;
}

NS_IMETHODIMP ovXmlPacket::RemoveAckHeader() {
  NS_ENSURE_TRUE(mDocument, NS_ERROR_FAILURE);
  // The results are ignored, so a property that cannot be deleted does not fail the call. The
  // fields keep their values, and CreateAckPacket can still answer the packet after its header is
  // gone from the document.
  mDocument->DeleteProperty(nsCString(kAcknowledgeID));
  mDocument->DeleteProperty(nsCString(kReliabilityLevel));
  return NS_OK;
}

NS_IMETHODIMP ovXmlPacket::CreateAckPacket(nsresult aStatus) {
  // Levels 0 and 1 want no acknowledgement: that is a success with nothing sent, and no session is
  // needed. From level 2 up a missing session is an error.
  if (mSendReliability < 2) return NS_OK;
  NS_ENSURE_TRUE(mAckSession, NS_ERROR_FAILURE);
  nsCOMPtr<ovXmlPacket> ack = new (std::nothrow) ovXmlPacket();
  NS_ENSURE_TRUE(ack, NS_ERROR_OUT_OF_MEMORY);
  ack->mIsAcknowledge = PR_TRUE;
  // The level is copied because WriteAckHeader decides by it whether the status and message go
  // along. The id must be the original's, since it is what ties the answer to the packet.
  ack->mSendReliability = mSendReliability;
  ack->mAckID = mAckID;
  ack->mAckStatus = aStatus;
  ack->mAckMessage = mAckMessage;
  nsresult rv = ack->WriteAckHeader();
  NS_ENSURE_SUCCESS(rv, rv);
  rv = mAckSession->SendPacket(ack, nullptr, 0);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

NS_IMETHODIMP ovXmlPacket::Clone(ovIXmlPacket** aResult) {
  NS_ENSURE_TRUE(aResult, NS_ERROR_INVALID_ARG);
  NS_ENSURE_TRUE(mDocument, NS_ERROR_NOT_INITIALIZED);
  nsCOMPtr<ovXmlPacket> copy = new (std::nothrow) ovXmlPacket();
  NS_ENSURE_TRUE(copy, NS_ERROR_OUT_OF_MEMORY);
  NS_ADDREF(*aResult = copy);
  // Callback, session, timer and context are shared by reference with the original, while the copy
  // has a document object of its own that is filled below. The copy's sent flag starts out false,
  // whatever the original's says.
  copy->mSendCallback = mSendCallback;
  copy->mFlags = mFlags;
  copy->mAckSession = mAckSession;
  copy->mAckID = mAckID;
  copy->mAckStatus = mAckStatus;
  copy->mTimerContext = mTimerContext;
  copy->mIsAcknowledge = mIsAcknowledge;
  copy->mSendReliability = mSendReliability;
  copy->mContext = mContext;
  nsresult rv = copy->CopyFromDocument(mDocument);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}
