/*
 * Builds a short text naming shared items, sorted into folder, file and link parts. OfferResource
 * works out an item's type and display name and hands it to Offer, which appends the name to that
 * part's running text. Build then joins the non-empty parts with prefixes that LoadPrefixes has
 * fetched, so it reads only what the earlier offers left in mParts and can be called at any time.
 */
#include "peer/share/ovShareSubject.h"

#include "nsCOMPtr.h"
#include "nsIStringBundle.h"
#include "nsServiceManagerUtils.h"
#include "mail/src/ovMessageResource.h"
#include "ovIResource.h"
#include "ovModuleServices.h"

#define OV_LOG_MODULE "urishare"

bool ovShareSubject::Offer(Kind aKind, const nsACString& aName) {
  Part& part = mParts[aKind];
  if (part.mCount >= 4) return false;
  ++part.mCount;
  // The fourth offer is accepted but its name is dropped, and the dots follow the third name
  // without a comma: "a, b, c...". A fifth offer is refused and changes nothing.
  if (part.mCount == 4) {
    part.mNames.AppendLiteral("...");
  } else {
    if (part.mCount > 1) part.mNames.AppendLiteral(", ");
    part.mNames.Append(aName);
  }
  return true;
}

nsresult ovShareSubject::OfferResource(ovIResource* aResource) {
  NS_ENSURE_ARG_POINTER(aResource);
  nsCString name;
  nsresult rv = aResource->GetProperty(nsCString("Name"), name);
  NS_ENSURE_SUCCESS(rv, rv);
  PRBool is = PR_FALSE;
  rv = aResource->IsOfType(nsCString("FileList"), &is);
  NS_ENSURE_SUCCESS(rv, rv);
  // A full part refuses the name, and control then falls through to the next type the resource
  // also has.
  if (is && Offer(kFolder, name)) return NS_OK;
  rv = aResource->IsOfType(nsCString("File"), &is);
  NS_ENSURE_SUCCESS(rv, rv);
  if (is) {
    nsCString extension;
    rv = aResource->GetProperty(nsCString("OriginalExtension"), extension);
    NS_ENSURE_SUCCESS(rv, rv);
    nsCString fileName(name);
    if (!extension.IsEmpty()) {
      fileName.Append('.');
      fileName.Append(extension);
    }
    if (Offer(kFile, fileName)) return NS_OK;
  }
  rv = aResource->IsOfType(nsCString("Link"), &is);
  NS_ENSURE_SUCCESS(rv, rv);
  // The last part's refusal is ignored: leaving a name out is not an error.
  if (is) Offer(kLink, name);
  return NS_OK;
}

nsCString ovShareSubject::Build(const Prefixes& aPrefixes) const {
  nsCString subject;
  const Part& folders = mParts[kFolder];
  if (!folders.mNames.IsEmpty()) {
    // The singular form needs a count of exactly one. Folder "A" with files "x.txt" and "y.txt"
    // gives the singular folder prefix, ": A, ", the plural file prefix and ": x.txt, y.txt".
    subject.Append(aPrefixes.mFolders[folders.mCount == 1 ? 0 : 1]);
    subject.AppendLiteral(": ");
    subject.Append(folders.mNames);
  }
  const Part& files = mParts[kFile];
  if (!files.mNames.IsEmpty()) {
    // Files alone are just their names.
    if (!subject.IsEmpty()) {
      subject.AppendLiteral(", ");
      subject.Append(aPrefixes.mFiles[files.mCount == 1 ? 0 : 1]);
      subject.AppendLiteral(": ");
    }
    subject.Append(files.mNames);
  }
  const Part& links = mParts[kLink];
  if (!links.mNames.IsEmpty()) {
    if (!subject.IsEmpty()) subject.AppendLiteral(", ");
    subject.Append(aPrefixes.mLinks[links.mCount == 1 ? 0 : 1]);
    subject.AppendLiteral(": ");
    subject.Append(links.mNames);
  }
  return subject;
}

nsresult ovShareSubject::LoadPrefixes(Prefixes* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  nsresult rv;
  nsCOMPtr<nsIStringBundleService> bundles = do_GetService(NS_STRINGBUNDLE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIStringBundle> bundle;
  rv = bundles->CreateBundle(OV_PEER_BUNDLE_URL, getter_AddRefs(bundle));
  NS_ENSURE_SUCCESS(rv, rv);
  struct Key {
    const char* mKey;
    nsCString* mText;
  } keys[] = {
      {"MESSAGE_ALBUMS_PREFIX_SINGULAR", &aResult->mFolders[0]}, {"MESSAGE_ALBUMS_PREFIX_PLURAL", &aResult->mFolders[1]},
      {"MESSAGE_FILES_PREFIX_SINGULAR", &aResult->mFiles[0]},   {"MESSAGE_FILES_PREFIX_PLURAL", &aResult->mFiles[1]},
      {"MESSAGE_LINKS_PREFIX_SINGULAR", &aResult->mLinks[0]},   {"MESSAGE_LINKS_PREFIX_PLURAL", &aResult->mLinks[1]},
  };
  // The first text that fails to load ends the loop, with the earlier ones already written to
  // aResult.
  for (const Key& key : keys) {
    rv = ovMessageResource(bundle, key.mKey).GetMessageUTF8(*key.mText);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return NS_OK;
}
