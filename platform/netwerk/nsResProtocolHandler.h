// The "resource" scheme: roots substituted by base URIs (see
// nsIResProtocolHandler.h). Substitutions may be set from any thread.
#ifndef OV_PLATFORM_NETWERK_NSRESPROTOCOLHANDLER_H_
#define OV_PLATFORM_NETWERK_NSRESPROTOCOLHANDLER_H_

#include <map>
#include <mutex>
#include <string>

#include "nsCOMPtr.h"
#include "nsIResProtocolHandler.h"
#include "nsIURI.h"
#include "nsNetCID.h"

class nsResProtocolHandler final : public nsIResProtocolHandler {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIPROTOCOLHANDLER
  NS_DECL_NSIRESPROTOCOLHANDLER

  nsResProtocolHandler() = default;

 private:
  ~nsResProtocolHandler() override = default;

  // The root's base: the substitution, else for "", "app" and "gre" the
  // application directory.
  nsresult FindSubstitution(const std::string& aRoot, nsIURI** aResult);

  std::mutex mLock;
  std::map<std::string, nsCOMPtr<nsIURI>> mSubstitutions;
};

#endif  // OV_PLATFORM_NETWERK_NSRESPROTOCOLHANDLER_H_
