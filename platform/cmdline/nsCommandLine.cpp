/*
 * Holds the process arguments as a list that handlers search and consume. The constructor brings
 * double-dash arguments into single-dash form, so that later lookups deal with one spelling.
 * FindFlag does the searching for HandleFlag and HandleFlagWithParam, and these remove what they
 * found through RemoveArguments. A successful removal shifts the later indexes, so an index
 * obtained earlier must not be reused after it.
 */
#include "nsCommandLine.h"

#include "nsILocalFile.h"

#define OV_LOG_MODULE "cmdline"

NS_IMPL_ISUPPORTS(nsCommandLine, nsICommandLine)

nsCommandLine::nsCommandLine(const std::vector<std::string>& aArgs, nsIFile* aWorkingDir, PRUint32 aState)
    : mWorkingDir(aWorkingDir), mState(aState) {
  for (const std::string& arg : aArgs) {
    // "--name" is "-name"; "--name=value" is "-name" "value".
    if (arg.size() > 2 && arg[0] == '-' && arg[1] == '-') {
      // The first equals sign splits the argument: "--profile=/a=b" becomes "-profile" and "/a=b".
      size_t eq = arg.find('=');
      // An equals sign directly after the dashes leaves no name, so "--=x" is not split and
      // becomes "-=x".
      if (eq != std::string::npos && eq > 2) {
        mArgs.push_back(NS_ConvertUTF8toUTF16(nsCString(arg.substr(1, eq - 1))));
        mArgs.push_back(NS_ConvertUTF8toUTF16(nsCString(arg.substr(eq + 1))));
      } else {
        mArgs.push_back(NS_ConvertUTF8toUTF16(nsCString(arg.substr(1))));
      }
      continue;
    }
    mArgs.push_back(NS_ConvertUTF8toUTF16(nsCString(arg)));
  }
}

bool nsCommandLine::Matches(const nsString& aArgument, const nsAString& aFlag, bool aCaseSensitive) {
  nsString flag(aFlag);
  // Callers may pass the flag with or without its dash, while the argument must have one. "url"
  // and "-url" both match the argument "-url", whose length of 4 is one more than that of the bare
  // name.
  if (flag.First() == u'-') flag.Cut(0, 1);
  if (flag.IsEmpty() || aArgument.Length() != flag.Length() + 1 || aArgument.First() != u'-') return false;
  nsString name = Substring(aArgument, 1);
  return aCaseSensitive ? name.Equals(flag) : name.EqualsIgnoreCase(flag);
}

NS_IMETHODIMP nsCommandLine::GetLength(PRInt32* aLength) {
  NS_ENSURE_ARG_POINTER(aLength);
  *aLength = PRInt32(mArgs.size());
  return NS_OK;
}

NS_IMETHODIMP nsCommandLine::GetArgument(PRInt32 aIndex, nsAString& aResult) {
  NS_ENSURE_TRUE(aIndex >= 0 && size_t(aIndex) < mArgs.size(), NS_ERROR_INVALID_ARG);
  aResult.Assign(mArgs[size_t(aIndex)]);
  return NS_OK;
}

// Reports the first match. An absent flag is no error: the result is -1 and the call succeeds.
NS_IMETHODIMP nsCommandLine::FindFlag(const nsAString& aFlag, PRBool aCaseSensitive, PRInt32* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = -1;
  for (size_t i = 0; i < mArgs.size(); ++i) {
    if (Matches(mArgs[i], aFlag, aCaseSensitive != PR_FALSE)) {
      *aResult = PRInt32(i);
      break;
    }
  }
  return NS_OK;
}

NS_IMETHODIMP nsCommandLine::RemoveArguments(PRInt32 aStart, PRInt32 aEnd) {
  NS_ENSURE_TRUE(aStart >= 0 && aEnd >= aStart && size_t(aEnd) < mArgs.size(), NS_ERROR_INVALID_ARG);
  // aEnd is inclusive but erase takes an end past the last element, hence the extra 1: a range of
  // 2 to 3 removes two arguments.
  mArgs.erase(mArgs.begin() + aStart, mArgs.begin() + aEnd + 1);
  return NS_OK;
}

NS_IMETHODIMP nsCommandLine::HandleFlag(const nsAString& aFlag, PRBool aCaseSensitive, PRBool* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  PRInt32 found;
  nsresult rv = FindFlag(aFlag, aCaseSensitive, &found);
  NS_ENSURE_SUCCESS(rv, rv);
  *aResult = found >= 0 ? PR_TRUE : PR_FALSE;
  // Only the first occurrence is removed, so a repeated flag is found again by the next call.
  if (found >= 0) return RemoveArguments(found, found);
  return NS_OK;
}

NS_IMETHODIMP nsCommandLine::HandleFlagWithParam(const nsAString& aFlag, PRBool aCaseSensitive, nsAString& aResult) {
  PRInt32 found;
  nsresult rv = FindFlag(aFlag, aCaseSensitive, &found);
  NS_ENSURE_SUCCESS(rv, rv);
  if (found < 0) {
    // A void string reports that the flag is absent, which keeps it distinct from a flag given
    // with an empty value.
    aResult.SetIsVoid(true);
    return NS_OK;
  }
  // The value-less flag stays, so that the caller's error names what is left.
  if (size_t(found) + 1 >= mArgs.size()) return NS_ERROR_INVALID_ARG;
  // The next argument is taken as the value whatever it looks like, even with a leading dash. It
  // is copied before the removal erases it along with the flag.
  aResult.Assign(mArgs[size_t(found) + 1]);
  return RemoveArguments(found, found + 1);
}

NS_IMETHODIMP nsCommandLine::GetState(PRUint32* aState) {
  NS_ENSURE_ARG_POINTER(aState);
  *aState = mState;
  return NS_OK;
}

NS_IMETHODIMP nsCommandLine::GetPreventDefault(PRBool* aPreventDefault) {
  NS_ENSURE_ARG_POINTER(aPreventDefault);
  *aPreventDefault = mPreventDefault ? PR_TRUE : PR_FALSE;
  return NS_OK;
}

NS_IMETHODIMP nsCommandLine::SetPreventDefault(PRBool aPreventDefault) {
  mPreventDefault = aPreventDefault != PR_FALSE;
  return NS_OK;
}

NS_IMETHODIMP nsCommandLine::GetWorkingDirectory(nsIFile** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  // Having no working directory is not an error here; the caller gets null with NS_OK and has to
  // check for it.
  if (!mWorkingDir) return NS_OK;
  // The caller gets a clone, so changing it does not alter the directory that ResolveFile builds
  // on.
  return mWorkingDir->Clone(aResult);
}

NS_IMETHODIMP nsCommandLine::ResolveFile(const nsAString& aArgument, nsIFile** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  nsString path;
  // Only a relative path needs the working directory: "a/b" under "/home" becomes "/home/a/b",
  // while "/a/b" is used as it is.
  if (aArgument.First() != u'/') {
    NS_ENSURE_TRUE(mWorkingDir, NS_ERROR_NOT_INITIALIZED);
    nsresult rv = mWorkingDir->GetPath(path);
    NS_ENSURE_SUCCESS(rv, rv);
    path.Append(u'/');
  }
  path.Append(aArgument);
  nsCOMPtr<nsILocalFile> file;
  nsresult rv = NS_NewLocalFile(path, PR_TRUE, getter_AddRefs(file));
  if (NS_FAILED(rv)) return rv;
  rv = file->Normalize();
  NS_ENSURE_SUCCESS(rv, rv);
  return file->QueryInterface(NS_GET_IID(nsIFile), reinterpret_cast<void**>(aResult));
}
