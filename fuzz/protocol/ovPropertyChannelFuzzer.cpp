// The property channel's inputs as pages and peers may hand them over:
// the input is split at its first newline into the property name, which
// goes into "ovelandi:1?property=<name>", and the value the store holds
// for it (a shared resource's values come from peers). The protocol
// handler makes the channel; read synchronously, it must give the value
// whole, byte for byte, with its true length as "text/plain". A name the
// URI grammar refuses makes no channel; the store is asked only for names
// the URI holds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "MulticastDoubles.h"
#include "NetworkPlatform.h"
#include "DatabaseServiceDoubleBase.h"
#include "RefusingResource.h"
#include "nsCOMPtr.h"
#include "nsComponentManagerUtils.h"
#include "nsIChannel.h"
#include "nsIInputStream.h"
#include "nsIURI.h"
#include "nsServiceManagerUtils.h"
#include "ovIDatabaseService.h"
#include "ovIURI.h"
#include "protocol/src/ovProtocolHandler.h"

namespace {

const char kFileId[] = "ovelandi:1";

class File final : public restest::RefusingResource {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD GetId(nsACString& aResult) override {
    aResult.AssignLiteral(kFileId);
    return NS_OK;
  }
  NS_IMETHOD GetProperty(const nsACString& aName, nsACString& aResult) override {
    mAsked.assign(aName.BeginReading(), aName.Length());
    aResult.Assign(mValue.data(), PRUint32(mValue.size()));
    return NS_OK;
  }
  std::string mValue, mAsked;

 private:
  ~File() = default;
};
NS_IMPL_ISUPPORTS(File, ovIResource)

class Database final : public restest::DatabaseServiceDoubleBase {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD GetResource(const nsACString& aId, ovIResource** aResult) override {
    if (!aId.EqualsLiteral(kFileId)) return NS_ERROR_NOT_AVAILABLE;
    NS_ADDREF(*aResult = mFile);
    return NS_OK;
  }
  nsCOMPtr<File> mFile = new File();

 private:
  ~Database() = default;
};
NS_IMPL_ISUPPORTS(Database, ovIDatabaseService)

struct World {
  World() {
    if (NS_FAILED(sessiontest::RegisterSingleton(OV_DATABASESERVICE_CONTRACTID,
                                                 static_cast<ovIDatabaseService*>(database))))
      __builtin_trap();
  }
  nsCOMPtr<Database> database = new Database();
  nsRefPtr<ovProtocolHandler> handler = new ovProtocolHandler();
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  ovtest::StartNetworkPlatform();
  static World* sWorld = new World();
  World& w = *sWorld;
  if (aSize > 65536) return 0;
  const std::string input(reinterpret_cast<const char*>(aData), aSize);
  const size_t newline = input.find('\n');
  if (newline == std::string::npos) return 0;
  const std::string name = input.substr(0, newline);
  w.database->mFile->mValue = input.substr(newline + 1);
  w.database->mFile->mAsked = "\n";  // no name holds a newline: "not asked"
  const std::string text = std::string(kFileId) + "?property=" + name;
  nsCOMPtr<nsIURI> uri;
  if (NS_FAILED(w.handler->NewURI(nsCString(text.data(), PRUint32(text.size())), nullptr, nullptr,
                                  getter_AddRefs(uri))))
    return 0;
  nsCOMPtr<ovIURI> productURI = do_QueryInterface(uri);
  nsCString key, value;
  if (!productURI || NS_FAILED(productURI->GetQueryKey(0, key)) || NS_FAILED(productURI->GetQueryValue(0, value)))
    __builtin_trap();
  nsCOMPtr<nsIChannel> channel;
  const nsresult rv = w.handler->NewChannel(uri, getter_AddRefs(channel));
  if (!key.EqualsLiteral("property")) __builtin_trap();
  // The store is asked for the URI's own value, nothing else.
  if (w.database->mFile->mAsked != std::string(value.BeginReading(), value.Length())) __builtin_trap();
  if (NS_FAILED(rv) || !channel) __builtin_trap();
  const std::string& expected = w.database->mFile->mValue;
  PRInt32 length = -2;
  if (NS_FAILED(channel->GetContentLength(&length)) || length != PRInt32(expected.size())) __builtin_trap();
  nsCString type;
  if (NS_FAILED(channel->GetContentType(type)) || !type.EqualsLiteral("text/plain")) __builtin_trap();
  nsCOMPtr<nsIInputStream> stream;
  if (NS_FAILED(channel->Open(getter_AddRefs(stream))) || !stream) __builtin_trap();
  std::string got;
  char buffer[4096];
  for (;;) {
    PRUint32 read = 0;
    if (NS_FAILED(stream->Read(buffer, sizeof buffer, &read))) __builtin_trap();
    if (read == 0) break;
    got.append(buffer, read);
    if (got.size() > expected.size()) __builtin_trap();
  }
  if (got != expected) __builtin_trap();
  return 0;
}
