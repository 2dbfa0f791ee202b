// Turns one URI into stored resources as a background process, one
// component per scheme: `@ovelandi/uri-importer;1?scheme=` followed by the
// URI's scheme (a new instance per URI). Call Import, add the sinks, then
// Start; the control operations may come at any time afterwards (before
// Import they answer NS_ERROR_INVALID_POINTER).
//
// What the sinks rely on: OnBegin announces how many resources will be
// reported; every imported resource is the item of one OnProgress; OnFinish
// carries the root resource (the one that stands for the whole URI). The
// sinks are called on the thread Start names.
#ifndef OV_INCLUDE_OVIURIIMPORTER_H_
#define OV_INCLUDE_OVIURIIMPORTER_H_

#include "ovIBackgroundProcessControl.h"

class nsIURI;

#define OV_URIIMPORTER_CONTRACTID_PREFIX "@ovelandi/uri-importer;1?scheme="

#define OV_IURIIMPORTER_IID \
  { 0x9001063b, 0xa27e, 0x4605, { 0xa8, 0xa1, 0x05, 0xd2, 0x7d, 0xa9, 0x70, 0x64 } }

class ovIUriImporter : public ovIBackgroundProcessControl {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IURIIMPORTER_IID)

  // The URI given to Import (null before).
  NS_IMETHOD GetUri(nsIURI** aResult) = 0;
  // Prepares the import; the work starts with Start.
  NS_IMETHOD Import(nsIURI* aUri) = 0;
};

#define OV_DECL_OVIURIIMPORTER                     \
  NS_IMETHOD GetUri(nsIURI** aResult) override;    \
  NS_IMETHOD Import(nsIURI* aUri) override;

#endif  // OV_INCLUDE_OVIURIIMPORTER_H_
