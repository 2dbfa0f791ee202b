// Keys of the directory service.
//
// The system provider (always asked last) answers from the process and its
// environment: NS_OS_HOME_DIR ($HOME), NS_OS_TEMP_DIR ($TMPDIR, else /tmp),
// NS_OS_CURRENT_WORKING_DIR, NS_XPCOM_CURRENT_PROCESS_DIR (the directory
// of the running executable), NS_OS_DESKTOP_DIR ($XDG_DESKTOP_DIR, else
// ~/Desktop) and NS_OS_DOCUMENTS_DIR ($XDG_DOCUMENTS_DIR, else
// ~/Documents). The profile, application and extension keys come from the
// host's provider (nsHostDirectoryProvider.h).
#ifndef OV_PLATFORM_NSDIRECTORYSERVICEDEFS_H_
#define OV_PLATFORM_NSDIRECTORYSERVICEDEFS_H_

#define NS_OS_HOME_DIR "Home"
#define NS_OS_TEMP_DIR "TmpD"
#define NS_OS_CURRENT_WORKING_DIR "CurWorkD"
#define NS_OS_DESKTOP_DIR "Desk"
// The user's documents folder.
#define NS_OS_DOCUMENTS_DIR "Pers"
#define NS_XPCOM_CURRENT_PROCESS_DIR "XCurProcD"

// The profile directory, also while the profile starts up.
#define NS_APP_USER_PROFILE_50_DIR "ProfD"
#define NS_APP_PROFILE_DIR_STARTUP "ProfDS"
// The directory holding the host application's profiles.
#define NS_APP_USER_PROFILES_ROOT_DIR "DefProfRt"
// The host application's own directory (resources and defaults it ships).
#define NS_APP_RESOURCE_APP_DIR "resource:app"
// The installed extensions' directories: a list (nsISimpleEnumerator).
#define NS_XRE_EXTENSIONS_DIR_LIST "XREExtDL"

#endif  // OV_PLATFORM_NSDIRECTORYSERVICEDEFS_H_
