// The contact import request of the console, `@ovelandi/peer/contactsimport/request;1`:
// the user interface's side of one import. Begin starts the source's run;
// each contact found is the line "contact found: NAME <EMAIL>" ("-" for no
// name) and the end "contacts import finished: code N (RESULT)", after
// which the run is told the request has finished. The console keeps what
// it prints only; nothing is stored. User-interface thread only.
#ifndef OV_HOST_CONSOLE_OVCONSOLECONTACTIMPORTREQUEST_H_
#define OV_HOST_CONSOLE_OVCONSOLECONTACTIMPORTREQUEST_H_

#include "nsCOMPtr.h"
#include "ovIContactImportRequest.h"

#define OV_CONSOLECONTACTIMPORTREQUEST_CID \
  { 0x6a2d94e1, 0x3b7c, 0x4f05, { 0x8e, 0x1a, 0x27, 0xd9, 0x4c, 0x60, 0xb3, 0x18 } }

class ovConsoleContactImportRequest final : public ovIContactImportRequest, public ovIContactImportRequestSink {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVICONTACTIMPORTREQUEST
  OV_DECL_OVICONTACTIMPORTREQUESTSINK

  static constexpr PRInt32 kSteps = 10;

  ovConsoleContactImportRequest() = default;

  // Ours, when aRequest is a request of the console (else null).
  static ovConsoleContactImportRequest* FromRequest(ovIContactImportRequest* aRequest);
  nsresult Begin();
  bool Finished() const { return mFinished; }

 private:
  ~ovConsoleContactImportRequest() = default;

  nsCOMPtr<ovIContactImportRequestImp> mImp;
  bool mFinished = false;
  PRUint32 mFound = 0;
};

#endif  // OV_HOST_CONSOLE_OVCONSOLECONTACTIMPORTREQUEST_H_
