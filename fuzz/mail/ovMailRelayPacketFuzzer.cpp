// A peer's "Email" (or "Target") packet as XML text, through the relay
// server's rebuilding: whatever it holds, a tree that is taken has no
// address header, no line break in a value or parameter list but the
// encoder's "\r\n " folds, no part deeper than the limit and no more bytes
// than the limit; an address that is taken can stand in an SMTP command.
#include <cstddef>
#include <cstdint>
#include <string>

#include "XmlFuzzSupport.h"
#include "mail/src/ovMailAddress.h"
#include "mail/src/ovMailMessage.h"
#include "mail/src/ovMailServerProtocol.h"
#include "nsComponentManagerUtils.h"
#include "nsISimpleEnumerator.h"
#include "ovIMailMessage.h"
#include "ovIMailPartHeader.h"
#include "ovIMailServerService.h"
#include "ovIPropertyGetter.h"
#include "ovIXmlDocument.h"

namespace {

bool Folded(const nsCString& aText) {
  for (size_t i = 0; i < aText.Length(); ++i) {
    const char c = aText.BeginReading()[i];
    if (c == '\n') return false;
    if (c == '\r') {
      if (i + 2 >= aText.Length() || aText.BeginReading()[i + 1] != '\n' || aText.BeginReading()[i + 2] != ' ')
        return false;
      i += 2;
    }
  }
  return true;
}

void Check(ovIMailPart* aPart, unsigned aDepth, uint64_t& aBytes) {
  if (aDepth > OV_MAIL_RELAY_MAX_DEPTH) __builtin_trap();
  nsCString contents;
  aPart->GetContents(contents);
  aBytes += contents.Length();
  nsCOMPtr<nsISimpleEnumerator> list;
  aPart->EnumerateHeaders(getter_AddRefs(list));
  PRBool more = PR_FALSE;
  while (list && NS_SUCCEEDED(list->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> next;
    list->GetNext(getter_AddRefs(next));
    nsCOMPtr<ovIMailPartHeader> header = do_QueryInterface(next);
    nsCString name, value, parameters;
    header->GetName(name);
    header->GetValue(value);
    header->GetParameters(parameters);
    for (const char* reserved : {"from", "to", "cc", "bcc", "sender", "return-path"})
      if (name.EqualsIgnoreCase(nsDependentCString(reserved))) __builtin_trap();
    if (name.FindChar(':') >= 0 || !Folded(value) || !Folded(parameters)) __builtin_trap();
    aBytes += name.Length() + value.Length() + parameters.Length();
  }
  aPart->EnumerateSubparts(getter_AddRefs(list));
  while (list && NS_SUCCEEDED(list->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> next;
    list->GetNext(getter_AddRefs(next));
    nsCOMPtr<ovIMailPart> part = do_QueryInterface(next);
    Check(part, aDepth + 1, aBytes);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  static bool sStarted = (xmlfuzz::StartPlatform(), true);
  (void)sStarted;
  if (aSize > 65536) return 0;
  nsCOMPtr<ovIXmlDocument> element = do_CreateInstance(OV_XMLDOCUMENT_CONTRACTID);
  if (NS_FAILED(element->ParseString(nsCString(reinterpret_cast<const char*>(aData), PRUint32(aSize))))) return 0;

  nsCOMPtr<ovIPropertyGetter> getter = do_CreateInstance(OV_PROPERTYGETTER_CONTRACTID);
  nsCString address;
  if (NS_SUCCEEDED(getter->Init(element)) &&
      NS_SUCCEEDED(getter->GetPropertyAsString(NS_LITERAL_CSTRING("Address"), address)) &&
      OV_IsPlainMailbox(address)) {
    for (const char* p = address.BeginReading(); p != address.EndReading(); ++p)
      if (*p == '\r' || *p == '\n' || *p == '<' || *p == '>' || *p == ' ') __builtin_trap();
  }

  nsCOMPtr<ovIMailMessage> mail = new ovMailMessage();
  mail->Init(NS_LITERAL_CSTRING("text/plain"), nsCString());
  if (NS_FAILED(ovMailServerProtocol::FillPart(element, mail))) return 0;
  uint64_t bytes = 0;
  // The root's own Content-Type came from Init, not from the packet.
  Check(mail, 0, bytes);
  if (bytes > OV_MAIL_RELAY_MAX_BYTES + 64) __builtin_trap();
  return 0;
}
