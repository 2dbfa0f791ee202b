// The 236 component rows of the module, in table order: CID, contract ID,
// description (also the category entry name of rows put into a category),
// how the factory makes the object and which registration hooks the row
// has. The class behind each row is named in the comment; whether it is
// built yet is said in ovModuleClasses.h, not here.
//
// CIDs other code or the outside depends on are kept as published; the
// others were generated once for this table and must not change.
#ifndef OV_MODULE_OVMODULEROWS_H_
#define OV_MODULE_OVMODULEROWS_H_

#include "nscore.h"
#include "ovDeploymentSettings.h"

// How the row's factory makes its object. Every kind refuses an outer
// object and hands out the queried interface; the Init kinds run the
// object's Init() before the query and return its failure (the object is
// then destroyed). The in-factory kinds construct a small object right in
// the factory; the shared kind is one factory over one class for several
// rows.
enum ovModuleFactoryKind : PRUint8 {
  // The object is handed out as its constructor left it, since no Init() runs between construction
  // and the query. A class given this kind must be usable straight after construction, or its
  // callers must finish the setup themselves. It is also the zero value of the enum, so a row
  // whose initialiser stopped before this field would silently become a plain row.
  kPlainFactory,
  // Init() runs inside the creation call, so a caller sees a failed Init() as a failed creation
  // and never holds a half-prepared object. Row 116, the database service, works this way: if its
  // Init() fails, the caller gets that error code and no pointer. Init() takes no arguments here,
  // so whatever it needs must be reachable without the caller's help. Changing such a row to
  // kPlainFactory still compiles, but then hands out objects on which Init() was never run.
  kInitFactory,
  // Used by rows 79, 85, 86 and 178. What the caller gets follows the same rules as for
  // kPlainFactory: an outer object is refused and no Init() is run. The difference lies in where
  // the object is constructed, so moving a row between these two kinds is a matter of how its
  // factory is written, not of what callers may expect.
  kInFactory,
  // Combines construction in the factory with the Init() rule of kInitFactory. Row 158, the
  // transfer download data source, is the one row that has it, while its upload counterpart in row
  // 159 uses kInitFactory. Both run Init() before the query and both return its failure, so the
  // two data sources behave alike towards a caller even though their kinds differ.
  kInFactoryInit,
  // Used by rows 76 and 77, which name the same class and differ in CID, contract ID and
  // description. The rows must keep separate CIDs, because the component manager looks a factory
  // up by CID and could not tell the two registrations apart if they shared one.
  kSharedFactory
};

// Registration hooks: none; the start-up subscriber's ("xpcom-startup"
// entry); the same plus "command-line-handler"; the class's own
// RegisterSelf/UnregisterSelf.
enum ovModuleRowHooks : PRUint8 { kNoHooks, kStartupHooks, kCommandLineHooks, kOwnHooks };

// A plain aggregate filled by position, so the member order is part of the table's format: adding
// or moving a member means editing the rows as well. The compiler helps only in part. Swapping the
// kind and the hooks of a row does not compile, since one enum does not convert to the other, but
// swapping two of the three strings does, since they share a type. The string pointers own
// nothing; in the table they point at literals, which live as long as the program, so a row may be
// copied or its pointers kept without freeing anything.
struct ovModuleRowSpec {
  // Repeats the row's own index in the table. The compile-time check below holds the two equal, so
  // code that knows a row number may index directly: kOvModuleRows[116] is the row numbered 116,
  // with no search. The number is a position and not a lasting identity, because inserting or
  // removing a row renumbers the ones after it. What stays with a component is its CID.
  PRUint32 mRow;
  // Text and not a binary nsCID, so it has to be parsed before the component manager can use it.
  // With the braces and hyphens it is 38 characters long: 32 hex digits, 4 hyphens and 2 braces.
  // Hex digits count the same in either case, so the capitals in row 0 are no different in meaning
  // from the small letters in the other rows. Each row needs a CID of its own; nothing in this
  // header compares them, so a row copied as a starting point must be given a new one.
  const char* mCID;  // "{8-4-4-4-12}"
  // The component manager matches contract IDs as whole strings, so the spelling, the version
  // after the semicolon and any query part all belong to the key, and changing one character
  // breaks the callers that use the old text. Several rows form families that differ only at the
  // end, such as "@ovelandi/resource/adapter;1?type=" with Audio, File or Image, which lets a
  // caller build the key from a type name known at run time. The "@mozilla.org/" names follow the
  // platform's own patterns: the protocol handler of row 120 is found by adding the scheme
  // "ovelandi" to the platform's protocol prefix.
  const char* mContractID;
  // Plain information for a row without category hooks, but working data for a row with them. The
  // category manager keys entries by name within a category, so two rows in "xpcom-startup" must
  // not share a description, and rewording one renames its entry. Row 17 shows why the text can
  // matter: command-line handlers run in alphabetical order of entry name, so the leading "a-" of
  // "a-ovelandi-log-startup" puts it ahead of handlers whose names begin with later letters.
  // Giving it a friendlier title would move it in that order.
  const char* mDescription;
  // Chosen independently of the hooks, so a row may have any pairing of the two. Row 105, the
  // resource factory, has both kInitFactory and kStartupHooks: its Init() runs when the object is
  // created, while the hook acts when the component is registered. The kind has to agree with how
  // the class is written, as nothing in this header can check whether the class has an Init() that
  // must be run.
  ovModuleFactoryKind mKind;
  // Takes effect when the component is registered or unregistered, not when an object is made. The
  // platform creates the entries of "xpcom-startup" by itself while XPCOM starts, so a row with
  // kStartupHooks comes to life without any caller asking for it, and whatever its class needs
  // must be available that early. Row 17 is the one row with kCommandLineHooks. Rows 40 and 235
  // have kOwnHooks, where the class does its own registration work, so what they add cannot be
  // read from this table. Removing a hook leaves the component creatable by contract ID, but it is
  // no longer started or called through the category.
  ovModuleRowHooks mHooks;
};

// Sets both the array size and the bound of the check loop, and has to be changed together with
// the rows. Too small a value does not compile, because the array gets more initialisers than it
// has elements. Too large a value is legal for the array, which fills the spare elements with
// zeros, but the order check then stops the build: with 237 here and 236 rows, element 236 has
// mRow 0, which is not 236.
#define OV_MODULE_ROW_COUNT 236

// Ends in "domain=" so that the domain can follow directly. Rows 76 and 77 join it to
// OV_USERS_DOMAIN and OV_HUBS_DOMAIN by placing the literals side by side, which the compiler
// merges into one string. That works only while this macro and both domain settings expand to
// string literals; a const char* variable in place of any of them would not compile. The two
// domains must also differ, or both rows would claim the same contract ID. A lookup has to produce
// exactly this prefix plus the domain, so using the macro keeps both sides in step.
#define OV_HOST_RESOLVER_CONTRACTID_PREFIX "@ovelandi/network/host-resolver-client;1?domain="

// As a constexpr object the table is complete before any code runs, so static constructors may
// read it without caring about initialisation order, and inline gives the program one shared copy
// however many sources include this header. The cheapest way to add a component is at the end:
// number the new row 236 and raise the count to 237. Inserting in the middle means renumbering the
// rest; a new row 100 turns the old rows 100 to 235 into 101 to 236. Removing one shifts the later
// numbers down in the same way. The class name after each row is only a comment, so the compiler
// does not notice when it no longer matches.
inline constexpr ovModuleRowSpec kOvModuleRows[OV_MODULE_ROW_COUNT] = {
    {0, "{5BCC83AE-3D7C-4EAA-96CE-308549E5BAA4}", "@ovelandi/logging-service;1", "Logging Service", kPlainFactory, kNoHooks},  // ovLoggingService
    {1, "{37d10000-43df-4ac4-bab1-a5d05b968730}", "@ovelandi/profiling-service;1", "Profiling Service", kPlainFactory, kNoHooks},  // ovProfilingService
    {2, "{2a44394e-413f-4f40-a117-fec91af5c855}", "@ovelandi/auto-lock-wrapper;1", "Auto Lock Wrapper", kPlainFactory, kNoHooks},  // ovAutoLockWrapper
    {3, "{ccdcfcfb-cb17-4cf0-9d11-2313a95b8e59}", "@ovelandi/core/appending-enumerator;1", "Appending Enumerator", kPlainFactory, kNoHooks},  // ovAppendingEnumerator
    {4, "{55e5b971-9d72-4467-a1fd-7192033048cf}", "@ovelandi/core/array-threadsafe;1", "Threadsafe Array", kInitFactory, kNoHooks},  // ovArrayThreadsafe
    {5, "{919caea1-6e51-47cf-a5e1-20f90cc97e6b}", "@ovelandi/core/base64-utils;1", "Base64 Utils", kPlainFactory, kNoHooks},  // ovBase64Utils
    {6, "{d7cb8dc0-ed71-4d46-b70d-9a18bf4ce988}", "@ovelandi/core/basic-type-converter-service;1", "ovBasicTypeConverterService", kPlainFactory, kNoHooks},  // ovBasicTypeConverterService
    {7, "{7c420077-87e7-476e-8be5-4ed914e04567}", "@ovelandi/bittorrent/bencoded-dictionary-mutable;1", "Bencoded dictionary", kPlainFactory, kNoHooks},  // ovBencodedDictionaryMutable
    {8, "{274a46fe-94af-4553-936b-f184b25c64d1}", "@ovelandi/bittorrent/bencoded-list-mutable;1", "Bencoded list", kPlainFactory, kNoHooks},  // ovBencodedListMutable
    {9, "{86245674-dab7-41cb-ad1d-3a8e5f1d1add}", "@ovelandi/bitmap;1", "Bitmap", kPlainFactory, kNoHooks},  // ovBitmap
    {10, "{736c6e61-7eb3-47b8-bed5-9d27a83b4612}", "@ovelandi/core/date-time;1", "Date/Time", kPlainFactory, kNoHooks},  // ovDateTime
    {11, "{9be53750-b173-4069-95e5-33fd8b73016c}", "@ovelandi/core/debug-logger;1", "Debug Logger", kPlainFactory, kNoHooks},  // ovDebugLogger
    {12, "{8d5481fc-0b03-499f-8d71-3eaac21fccde}", "@ovelandi/directory-provider;1", "Directory Provider", kPlainFactory, kStartupHooks},  // ovDirectoryProvider
    {13, "{05d9b793-69fb-4fe0-ae15-02e3796949a0}", "@ovelandi/core/file-counter;1", "ovFileCounter", kPlainFactory, kNoHooks},  // ovFileCounter
    {14, "{cd7a1801-53d0-47e7-9728-a6a5ca7fb4a0}", "@ovelandi/core/file-helper;1", "ovFileHelper", kPlainFactory, kNoHooks},  // ovFileHelper
    {15, "{3b1a40b5-028b-4343-9070-49640ba54e73}", "@ovelandi/core/lexical-analyzer;1", "Lexical Analyzer", kPlainFactory, kNoHooks},  // ovLexicalAnalyzer
    {16, "{9bcfaa9a-fbd7-4da7-833e-76682db47eb5}", "@ovelandi/core/log-service;1", "Log Service", kInitFactory, kNoHooks},  // ovLogService
    {17, "{8b44ba0d-b3a4-443d-bd35-5397fdb42ef0}", "@ovelandi/core/log-startup;1", "a-ovelandi-log-startup", kPlainFactory, kCommandLineHooks},  // ovLogStartup
    {18, "{89cbbac5-c9ec-413c-938c-d08498e754ff}", "@ovelandi/core/mutable-property-bag;1", "Mutable Property Bag", kPlainFactory, kNoHooks},  // ovMutablePropertyBag
    {19, "{37435475-e03b-4205-b570-2a3c6e0b12e9}", "@ovelandi/core/property-setter;1", "Property Setter", kPlainFactory, kNoHooks},  // ovPropertySetter
    {20, "{f39db785-ca09-4330-a775-e356572a7c87}", "@ovelandi/core/property-getter;1", "Property Getter", kPlainFactory, kNoHooks},  // ovPropertyGetter
    {21, "{0a8f9628-d6f0-4b7a-a619-a94f0f09ec52}", "@ovelandi/core/single-element-enumerator;1", "Single Element Enumerator", kPlainFactory, kNoHooks},  // ovSingleElementEnumerator
    {22, "{99ce58c0-c06d-4c1a-ae29-537ddae0ce26}", "@ovelandi/core/string-output-stream;1", "String Output Stream", kPlainFactory, kNoHooks},  // ovStringOutputStream
    {23, "{faf6a485-f350-47a9-81c9-e3d018318b8f}", "@ovelandi/timer;1", "Timer", kPlainFactory, kNoHooks},  // ovTimer
    {24, "{8e87c7d1-d8b0-4094-83c7-ffb0c51f204d}", "@ovelandi/core/variant-utils;1", "Variant Utilities", kPlainFactory, kNoHooks},  // ovVariantUtils
    {25, "{38b09ad4-099a-4875-a5e9-f7a606253802}", "@ovelandi/core/random;1", "Random Generator", kPlainFactory, kNoHooks},  // ovRandomGenerator
    {26, "{807b0e51-ec2b-4458-8f99-3132273a1755}", "@ovelandi/binary-storage;1", "Binary Storage", kPlainFactory, kNoHooks},  // ovBinaryStorage
    {27, "{c050099a-abee-40db-83e8-eb9134bf49ed}", "@ovelandi/user-name-util;1", "User Name Util", kPlainFactory, kNoHooks},  // ovUserNameUtil
    {28, "{4a4afdda-b028-4484-8fd5-edca0d589322}", "@ovelandi/background-thread-pool;1", "Background Thread Pool", kPlainFactory, kStartupHooks},  // ovBackgroundThreadPool
    {29, "{d222f66b-ca37-4d9f-ab97-1eb9c4bfdb72}", "@ovelandi/core/process-runner;1", "Background Process Runner", kPlainFactory, kNoHooks},  // ovBackgroundProcessRunner
    {30, "{b2389bbc-7531-4488-b5f0-d4a32621ba12}", "@ovelandi/hex-converter;1", "Hex Converter", kPlainFactory, kNoHooks},  // ovHexConverter
    {31, "{6b2a8f7c-078b-46c1-a651-c7f6a7c29be2}", "@ovelandi/core/input-stream-hook;1", "Input Stream Hook", kPlainFactory, kNoHooks},  // ovInputStreamHook
    {32, "{ed374355-2a42-4dc3-9e12-4d6be8af5a44}", "@ovelandi/core/weak-reference-enumerator;1", "Weak Reference Enumerator", kPlainFactory, kNoHooks},  // ovWeakReferenceEnumerator
    {33, "{e0442711-acd1-4ff6-b72e-7b4b9511a5db}", "@ovelandi/core/variant;1", "Threadsafe Variant", kPlainFactory, kNoHooks},  // ovThreadsafeVariant
    {34, "{1cfa5640-314d-4999-93bb-b9b8a2725557}", "@ovelandi/reference-indicator;1", "Reference Indicator", kPlainFactory, kNoHooks},  // ovReferenceIndicator
    {35, "{bdd03c67-9f59-46d1-94c5-a922f7c441a0}", "@ovelandi/core/queue;1", "Queue", kPlainFactory, kNoHooks},  // ovQueue
    {36, "{15377c5a-ee79-4a04-a043-fe1f9dbbff35}", "@ovelandi/quoted-printable-converter;1", "Quoted Printable Converter", kPlainFactory, kNoHooks},  // ovQuotedPrintableConverter
    {37, "{22f56dfd-17a8-4f22-bff0-5f030de3ed33}", "@ovelandi/core/hashed-queue;1", "Hashed Queue", kPlainFactory, kNoHooks},  // ovHashedQueue
    {38, "{12567c96-9bab-4c57-b942-93cf377eff7d}", "@ovelandi/core/output-stream-synchronizer;1", "Output Stream Synchronizer", kPlainFactory, kNoHooks},  // ovOutputStreamSynchronizer
    {39, "{78db54a4-fc6c-456b-9909-dc313455ff10}", "@ovelandi/core/input-stream-synchronizer;1", "Input Stream Synchronizer", kPlainFactory, kNoHooks},  // ovInputStreamSynchronizer
    {40, "{b1ee00cf-17c1-4bc8-90cc-b4c3e388c98b}", "@ovelandi/core/mime-service;1", "ovMIMEService", kPlainFactory, kOwnHooks},  // ovMIMEService
    {41, "{e4e4c661-9faf-46c5-b76b-0a0be942ab28}", "@ovelandi/version;1", "Ovelandi version", kPlainFactory, kStartupHooks},  // ovVersion
    {42, "{1b1400b5-58b2-47e2-a0e7-a3aa1f27f011}", "@ovelandi/core/txt-to-html-conv;1", "ovTXTToHTMLConv", kPlainFactory, kNoHooks},  // ovTXTToHTMLConv
    {43, "{6aaa27ca-b44c-4085-a481-13ed9e137e43}", "@ovelandi/core/utf8utils;1", "ovUTF8Utils", kPlainFactory, kNoHooks},  // ovUTF8Utils
    {44, "{eb11d44f-4d49-4275-8822-020b57489225}", "@ovelandi/core/file-loader;1", "ovFileLoader", kPlainFactory, kNoHooks},  // ovFileLoader
    {45, "{24d0570c-8d70-4fd4-9553-c0f4616f6532}", "@ovelandi/core/file-loader-service;1", "ovFileLoaderService", kPlainFactory, kNoHooks},  // ovFileLoaderService
    {46, "{af485d99-99b2-47b2-9b74-d73d49954796}", "@ovelandi/security/certification-util;1", "Certification Util", kPlainFactory, kNoHooks},  // ovCertificationUtil
    {47, "{fb0491ca-c874-40bd-a2f0-cb6282de291a}", "@ovelandi/security/user-credentials;1", "User Identity encapsulation", kPlainFactory, kNoHooks},  // ovUserCredentials
    {48, "{c9695b89-9d52-4acc-9553-d10f0be4ff31}", "@ovelandi/security/sign-util;1", "Digital Signature Util", kPlainFactory, kNoHooks},  // ovSignUtil
    {49, "{016d65c0-a24f-4d15-9f19-4f02356d65ea}", "@ovelandi/security/asym-dec-stream;1", "Asymetric Decritption Stream", kPlainFactory, kNoHooks},  // ovAsymetricDecryptionStream
    {50, "{3e208208-a8db-41c1-bef9-f77bb8dbab99}", "@ovelandi/security/asym-enc-stream;1", "Asymetric Encritption Stream", kPlainFactory, kNoHooks},  // ovAsymetricEncryptionStream
    {51, "{96ac8341-fd9a-4e11-8fc6-f2cbf4783e43}", "@ovelandi/security/certificate;1", "CERTCertificate encapsulation", kPlainFactory, kNoHooks},  // ovCertificate
    {52, "{acce6cb6-d250-4a34-b69c-d531c466afe2}", "@ovelandi/security/cert-req;1", "CERTCertificateRequest encapsulation", kPlainFactory, kNoHooks},  // ovCertificateRequest
    {53, "{76b436ca-d125-4ee8-8f4d-82fc16b65fff}", "@ovelandi/security/peer-banner;1", "Peer Banner", kPlainFactory, kNoHooks},  // ovPeerBanner
    {54, "{2d7b2dd8-3dc3-4247-941d-33e66d4c7410}", "@ovelandi/security/public-key;1", "SECKEYPublicKey Encapsulation", kPlainFactory, kNoHooks},  // ovPublicKey
    {55, "{c4afc78b-c7c9-4e4d-8637-7d3a37e96f1f}", "@ovelandi/security/private-key;1", "SECKEYPrivateKey encapsulation", kPlainFactory, kNoHooks},  // ovPrivateKey
    {56, "{9a5aa290-e76a-4b77-a6f7-10ea0acf9895}", "@ovelandi/module/symetric-key;1", "Symetric Key Object", kPlainFactory, kNoHooks},  // ovSymetricKey
    {57, "{ae48159b-0834-431f-a505-318bb62e736d}", "@ovelandi/security/sym-dec-stream;1", "Symetric Decription Stream", kPlainFactory, kNoHooks},  // ovSymetricDecryptionStream
    {58, "{2be0e977-2dfd-4dcf-88f9-6c51ae022065}", "@ovelandi/security/sym-enc-stream;1", "Symetric Encription Stream", kPlainFactory, kNoHooks},  // ovSymetricEncryptionStream
    {59, "{5e408542-cc4f-41b7-8def-3630a9c4c489}", "@ovelandi/security/random;1", "Secured Random Generator", kPlainFactory, kNoHooks},  // ovSecuredRandomGenerator
    {60, "{f84b0c12-c07a-42ce-b177-31f065749c36}", "@ovelandi/security/hash-util;1", "Hash Util", kPlainFactory, kNoHooks},  // ovHashUtil
    {61, "{cd42728f-4ebb-4db3-a55c-137f1059e7c2}", "@ovelandi/prototype/internal-password-prompt;1", "Internal password prompt", kPlainFactory, kNoHooks},  // ovInternalPasswordPrompt
    {62, "{cfd3fd5a-312b-4500-87fd-9d0338d959d8}", "@ovelandi/security/trust-domain-manager;1", "Trust Domain Manager", kPlainFactory, kNoHooks},  // ovTrustDomainManager
    {63, "{702664b1-82c7-4a37-800b-d7bd79db188b}", "@ovelandi/network/connection-manager;1", "Connection Manager", kPlainFactory, kNoHooks},  // ovConnectionManager
    {64, "{5e67b4a8-2e0c-4911-997d-bed3f32a703b}", "@ovelandi/network/network-context;1", "Network context", kPlainFactory, kNoHooks},  // ovNetworkContext
    {65, "{6399204c-bf1d-4d92-9565-7b129a03a4c2}", "@ovelandi/network/protocol-server;1", "Ovelandi Protocol Server", kPlainFactory, kNoHooks},  // ovProtocolServer
    {66, "{c2067dfc-b95d-4d77-be7f-80791269b204}", "@ovelandi/network/socket-transport;1", "Socket Transport", kPlainFactory, kNoHooks},  // ovSocketTransport
    {67, "{1490bae0-dfb7-42ee-959b-48671db678e4}", "@ovelandi/network/transport-registry;1", "Socket Transport Registry", kPlainFactory, kNoHooks},  // ovSocketTransportRegistry
    {68, "{9fed4584-3715-4d4d-bd82-a9c18ece5104}", "@ovelandi/network/transport-stats;1", "Socket Transport Snapshot", kPlainFactory, kNoHooks},  // ovSocketTransportSnapshot
    {69, "{ec0e0221-870e-4e4a-a185-b82db3982a8e}", "@ovelandi/ipaddress;1", "IP Address encapsulated representation", kPlainFactory, kNoHooks},  // ovIPAddress
    {70, "{f7f5a7ac-229f-48ce-ae42-2558dede4a9f}", "@ovelandi/network/binary-packet-protocol;1", "Binary Packet Protocol", kPlainFactory, kNoHooks},  // ovBinaryPacketProtocol
    {71, "{315cec08-45a1-4e8a-be1b-93ce7c5fbb10}", "@ovelandi/network/buffered-async-input-stream;1", "Buffered Async Input Stream", kPlainFactory, kNoHooks},  // ovBufferedAsyncInputStream
    {72, "{8074e152-b17c-4b12-89a3-fd83d0de24dd}", "@ovelandi/network/buffered-async-output-stream;1", "Buffered Async Output Stream", kPlainFactory, kNoHooks},  // ovBufferedAsyncOutputStream
    {73, "{0d443c6d-5a4f-477b-aa6a-f2f55139a0a4}", "@ovelandi/network/host-info-service;1", "Host extended information service", kPlainFactory, kNoHooks},  // ovHostInfoService
    {74, "{5da7bb2f-9378-4de9-ab0c-591f4a75a56a}", "@ovelandi/network/hub-info-client-service;1", "Hub information client service", kPlainFactory, kNoHooks},  // ovHubInfoClientService
    {75, "{016a2d7e-142f-4a39-a38a-e1a717571bab}", "@ovelandi/network/peer-identification;1", "Peer identification", kPlainFactory, kNoHooks},  // ovPeerIdentification
    {76, "{699c340c-4491-4b4f-b412-841d78889594}", OV_HOST_RESOLVER_CONTRACTID_PREFIX OV_USERS_DOMAIN, "HIS resolver for domain " OV_USERS_DOMAIN, kSharedFactory, kNoHooks},  // ovHostInfoServiceResolverClient
    {77, "{efe7e15a-031e-405c-9341-affd54b07564}", OV_HOST_RESOLVER_CONTRACTID_PREFIX OV_HUBS_DOMAIN, "HIS resolver for domain " OV_HUBS_DOMAIN, kSharedFactory, kNoHooks},  // ovHostInfoServiceResolverClient
    {78, "{4943ff0d-4e26-4388-aa3a-3e4d2b57ca0b}", "@ovelandi/network/proxy-info-service;1", "Proxy Info Service", kPlainFactory, kStartupHooks},  // ovProxyInfoService
    {79, "{c4600ab1-7823-4734-86a9-ddf56d8ee0e1}", "@ovelandi/network/host-version-service;1", "Host Version Service", kInFactory, kNoHooks},  // ovHostVersionService
    {80, "{d296af36-2067-46ac-941e-d68731620cd3}", "@ovelandi/peer/feature-client-service;1", "Feature Client Service", kPlainFactory, kNoHooks},  // ovFeaturesClientService
    {81, "{64757445-774c-424e-8525-42fada34cc2d}", "@ovelandi/network/multicast-sender;1", "Multicast Packet Sender", kPlainFactory, kNoHooks},  // ovMulticastSender
    {82, "{853b966c-5a66-4020-9d2f-7788afa9db25}", "@ovelandi/network/multicast-service;1", "Multicast Service", kPlainFactory, kNoHooks},  // ovMulticastService
    {83, "{a0bf6b0c-4c95-4196-8e98-62cbe3dbd78d}", "@ovelandi/network/xml-packet-signer;1", "Xml Packet Siigner", kPlainFactory, kNoHooks},  // ovXmlPacketSigner
    {84, "{b18c9951-705b-4faa-b0d7-eeeddc81df55}", "@ovelandi/netowrk/async-packet-receive-listener;1", "Async Packet Receive Listener", kPlainFactory, kNoHooks},  // ovAsyncPacketReceiveListener
    {85, "{175cb4e1-4759-4cbb-8913-7c84a3972ceb}", "@ovelandi/namespace-packet-filter;1", "Namespace Packet Filter", kInFactory, kNoHooks},  // ovNamespacePacketFilter
    {86, "{52d95380-0f73-4795-8a17-7fdc9906c1dd}", "@ovelandi/id-packet-filter;1", "Packet Id Filter", kInFactory, kNoHooks},  // ovPacketIdFilter
    {87, "{c6125a49-a609-43dd-9a90-713766f8c52c}", "@ovelandi/session/packet-channel-service;1", "Packet Channel Service", kPlainFactory, kNoHooks},  // ovPacketChannelService
    {88, "{acfc2876-ff5d-4bae-bb54-b36491f8f35b}", "@ovelandi/network/raw-packet-filter;1", "Raw Packet Filter", kPlainFactory, kNoHooks},  // ovRawPacketFilter
    {89, "{5894c774-bbe8-4af7-8822-1d3c60ad168d}", "@ovelandi/network/session-service;1", "Session Service", kPlainFactory, kNoHooks},  // ovSessionService
    {90, "{0ee1a51a-7dba-47b5-8417-fd69e4ee0921}", "@ovelandi/network/xml-packet;1", "Session Xml Packet", kPlainFactory, kNoHooks},  // ovXmlPacket
    {91, "{cfa8cf7f-ecf9-4212-968a-59c6e719ccf9}", "@ovelandi/session/startup;1", "Session Startup", kPlainFactory, kStartupHooks},  // ovSessionStartup
    {92, "{4593fbcb-0209-4bac-87b2-472c952f29d8}", "@ovelandi/network/deficit-round-robin-service;1", "DRR Service", kPlainFactory, kStartupHooks},  // ovDRRService
    {93, "{671827d3-1749-4f0a-aecd-21cbee1b696e}", "@ovelandi/network/speedmeter;1", "Speed Meter", kPlainFactory, kNoHooks},  // ovSpeedMeter
    {94, "{026e98b3-c34d-4e55-8d28-95674cef50ba}", "@ovelandi/network/net-state-service;1", "Network State Service", kPlainFactory, kNoHooks},  // ovNetStateService
    {95, "{3cb12f54-3ced-4279-b3c0-1976ad9d7dfc}", "@ovelandi/network/stun-client-service;1", "STUN Client Service", kPlainFactory, kNoHooks},  // ovStunClientService
    {96, "{2879d77b-bc8c-4948-a9aa-b1ffe284fd04}", "@ovelandi/network/http-server-channel;1", "HTTP Server Channel", kPlainFactory, kNoHooks},  // ovHttpServerChannel
    {97, "{f04e4c25-ddf6-4019-b256-65fcc35cea76}", "@ovelandi/protocol/http-server-event-sink;1", "Http Server Event Sink", kPlainFactory, kNoHooks},  // ovHttpServerEventSink
    {98, "{89734e1e-39a2-40cf-b572-68a9c4446aed}", "@ovelandi/protocol/http-server;1", "HTTP server", kPlainFactory, kNoHooks},  // ovHttpServer
    {99, "{ba8b6b0f-2aca-4d7d-ab3f-7b6102473728}", "@ovelandi/protocol/http-client-channel;1", "Http Client Channel", kPlainFactory, kNoHooks},  // ovHttpClientChannel
    {100, "{3ffaa651-df12-4644-ace8-5014a106e15c}", "@ovelandi/network/xmpp-protocol-factory;1", "XMPP Protocol Factory", kPlainFactory, kNoHooks},  // ovXmppProtocolFactory
    {101, "{ce29ce50-88ac-4457-b7ee-8d89106f89bf}", "@ovelandi/xmpp/startup;1", "Xmpp Startup", kPlainFactory, kStartupHooks},  // ovXmppStartup
    {102, "{d0a7f766-b912-4996-838e-2d93707c6b47}", "@ovelandi/resource/hashed-array;1", "ovHashedResourceArray", kPlainFactory, kNoHooks},  // ovHashedResourceArray
    {103, "{b23a75fb-a84f-4b64-886c-55f278ff5d94}", "@ovelandi/resource/adapter;1?type=Resource", "Resource Adapter", kPlainFactory, kNoHooks},  // ovResourceAdapter
    {104, "{4ef17cf9-8a43-41a0-9dd4-90d180d59b3e}", "@ovelandi/resource/desc-manager;1", "Resource Description Manager", kInitFactory, kNoHooks},  // ovResourceDescManager
    {105, "{6235d25c-a5aa-4066-b706-6bc15c3f3ec8}", "@ovelandi/resource/factory;1", "Resource Factory", kInitFactory, kStartupHooks},  // ovResourceFactory
    {106, "{73db0e5c-3391-49a9-90a9-fe639090c85b}", "@ovelandi/resource/id-generator;1", "Resource Id Generator", kInitFactory, kNoHooks},  // ovResourceIdGenerator
    {107, "{145aa34b-5f30-4cd2-b27d-4ca496d2a11b}", "@ovelandi/resource/item-query;1", "Resource Item Query", kInitFactory, kNoHooks},  // ovResourceItemQuery
    {108, "{b0d77ea0-abcd-46b6-95dc-7740d9d0fc11}", "@ovelandi/resource/adapter;1?type=List", "Resource List Adapter", kPlainFactory, kNoHooks},  // ovResourceListAdapter
    {109, "{b1e474e1-dc0b-46d7-a29b-0e2ab8b4a0ea}", "@ovelandi/resource/list-query;1", "Resource List Query", kInitFactory, kNoHooks},  // ovResourceListQuery
    {110, "{64e20400-edbe-45f0-a3b6-73fc2a2317c2}", "@ovelandi/resource/query;1", "Resource Query", kPlainFactory, kNoHooks},  // ovResourceQuery
    {111, "{f8b6883a-d71f-4fea-bd71-beab4d4f9f30}", "@ovelandi/security/resoruce-signer;1", "Resource Signer/Verifier Utility", kPlainFactory, kNoHooks},  // ovResourceSignerVerifier
    {112, "{9d8d40aa-077f-4541-a7f5-97ddc5a8470e}", "@ovelandi/resource/list-enumerator;1", "ovResourceListEnumerator", kPlainFactory, kNoHooks},  // ovResourceListEnumerator
    {113, "{18b3c0b0-9a17-461a-b641-1463cc12130b}", "@ovelandi/database/background-unpersister;1", "Background Unpersister", kPlainFactory, kNoHooks},  // ovBackgroundUnpersister
    {114, "{191fe511-41c8-4c56-bf7d-5bee167550c7}", "@ovelandi/database/data-source;1", "ovDatabaseDataSource", kInitFactory, kNoHooks},  // ovDatabaseDataSource
    {115, "{02ee037b-8612-42b9-ac8a-b1fb9d6b84f6}", "@ovelandi/database/file-importer;1", "Database File Importer", kInitFactory, kNoHooks},  // ovDatabaseFileImporter
    {116, "{f514236c-1049-447c-857e-88dbc556b70c}", "@ovelandi/database/service;1", "Database Service", kInitFactory, kNoHooks},  // ovDatabaseService
    {117, "{d31deacc-d4a8-40cc-8bb1-a110298c987e}", "@ovelandi/database/rdf-data-source;1", "ovRDFDataSource", kPlainFactory, kNoHooks},  // ovRDFDataSource
    {118, "{317a4497-b18b-466b-94b7-6a5c76d972c4}", "@ovelandi/netresource/resource-distribution-service;1", "Rsource Distribution Service", kPlainFactory, kNoHooks},  // ovResourceDistributionService
    {119, "{f72e0e32-9ccb-4b92-a6a1-c2641ad95daa}", "@ovelandi/uri;1", "Ovelandi URI", kPlainFactory, kNoHooks},  // ovURI
    {120, "{4492b173-06e4-4cca-8a82-5d76d87939de}", "@mozilla.org/network/protocol;1?name=ovelandi", "Ovelandi Protocol Handler", kPlainFactory, kNoHooks},  // ovProtocolHandler
    {121, "{cf2081c1-47e3-468b-87c6-efb24eee6dbc}", "@ovelandi/protocol/data-appender;1", "Protocol Data Background Appender", kPlainFactory, kNoHooks},  // ovProtocolDataAppender
    {122, "{c4bc549d-cbf8-4c34-9bc6-71d4f9fa4e3d}", "@ovelandi/protocol/registrar;1", "Protocol Registrar", kPlainFactory, kNoHooks},  // ovDataProtocolRegistrar
    {123, "{5d50c061-64f4-4cc9-8563-c7cde113a50c}", "@ovelandi/protocol/local-data-cache-manager;1", "Local Data Cache Manager", kPlainFactory, kStartupHooks},  // ovLocalDataCacheManager
    {124, "{32922a10-bd35-405c-8610-41216039f43c}", "@ovelandi/protocol/resource-download-manager;1", "Resource Download Manager", kPlainFactory, kStartupHooks},  // ovResourceDownloadManager
    {125, "{5e6c9c91-5008-4109-a9cb-67366bed2d2b}", "@ovelandi/protocol/resource-upload-manager;1", "Resource Upload Manager", kPlainFactory, kNoHooks},  // ovResourceUploadManager
    {126, "{bbbefb18-264a-4335-b2cd-740ec03b5d48}", "@ovelandi/protocol/local-cache-channel;1", "Local Cache Channel", kPlainFactory, kNoHooks},  // ovLocalCacheChannel
    {127, "{644abe02-8b1e-43ce-bec2-7bb050b1eb2c}", "@ovelandi/data-transfer-protocol;1?name=Http", "Http Data Transfer Protocol", kPlainFactory, kNoHooks},  // ovHttpDataTransferProtocol
    {128, "{94a98a61-6c33-4200-8b6f-84332e10b5c6}", "@ovelandi/protocol/http-publish-service;1", "Http Publish Service", kPlainFactory, kStartupHooks},  // ovHttpPublishService
    {129, "{ff78920f-50f0-4fee-8f34-364a3ff624bf}", "@ovelandi/protocol/source-service;1", "Source Service", kPlainFactory, kNoHooks},  // ovSourceService
    {130, "{d3885faa-9ea8-452d-a657-a9a6eb018b83}", "@ovelandi/bittorrent-client;1", "BitTorrent Client", kPlainFactory, kNoHooks},  // ovBitTorrentClient
    {131, "{5e74b9cf-36ec-4acb-991a-624c68c134c6}", "@ovelandi/bittorrent/tracker-client-service;1", "Bittorrent Tracker Client Service", kPlainFactory, kNoHooks},  // ovBTTrackerClientService
    {132, "{6b477300-5c03-4258-93e9-279476f1fcc4}", "@ovelandi/bittorrent/torrent-folder-cache-manager;1", "Torrent Folder Cache Manager", kPlainFactory, kNoHooks},  // ovTorrentFolderCacheManager
    {133, "{f773e968-7251-444e-af3f-2ad1a28d0be4}", "@ovelandi/bittorrent/torrent-resource-util;1", "Torrent Resource Util", kPlainFactory, kNoHooks},  // ovTorrentResourceUtil
    {134, "{c485b43e-9090-4abe-99aa-014f3b568925}", "@ovelandi/bittorent/protocol-plugin;1", "BitTorrent Protocol Plugin", kPlainFactory, kNoHooks},  // ovTorrentProtocolPlugin
    {135, "{bb8bcc04-2b3e-472f-9865-75999d8892ce}", "@ovelandi/bittorrent/startup;1", "BitTorrent Startup", kPlainFactory, kStartupHooks},  // ovBitTorrentClientStartup
    {136, "{5822ee99-8c7c-4801-a110-33b054e6b1a0}", "@ovelandi/mailing/smtp-client;1", "SMTP Client", kPlainFactory, kNoHooks},  // ovSmptClient
    {137, "{0d17a992-b474-4733-90fc-08500e63e04d}", "@ovelandi/mail/client-service;1", "Mail Client Service", kPlainFactory, kNoHooks},  // ovMailClientService
    {138, "{bfc0a1e4-71e6-4b36-bed2-c378bad6411f}", "@ovelandi/mail/message;1", "Mail Message", kPlainFactory, kNoHooks},  // ovMailMessage
    {139, "{8fd91d5c-a661-4fb0-b6dd-b3ec64dbcd65}", "@ovelandi/mail/server-service;1", "Mail Server Service", kPlainFactory, kNoHooks},  // ovMailServerService
    {140, "{9bebda67-52e1-4338-b653-ca010e7077c8}", "@ovelandi/mail/share-mail-sender;1", "Share Mail Sender", kPlainFactory, kNoHooks},  // ovShareMailSender
    {141, "{675deecd-f428-4328-8b2a-ab65bab55e2d}", "@ovelandi/mail/share-email-composer;1", "Share Email Composer", kPlainFactory, kNoHooks},  // ovShareMailComposer
    {142, "{f31752d8-e1d4-4acf-a41a-515f1ebc5eff}", "@ovelandi/mail/files-repository;1", "Repository of mail related files", kPlainFactory, kNoHooks},  // ovMailFilesRepository
    {143, "{2d1240df-a24e-4566-863f-1f3db1c8ae7b}", "@ovelandi/uri-importer;1?scheme=ovelandi", "Ovelandi URI Importer", kPlainFactory, kNoHooks},  // ovOvelandiUriImporter
    {144, "{f002b10a-e1d6-4a3b-97b3-5fa9bf4931b3}", "@ovelandi/peer/add-contact-service;1", "Client Add Contact Service", kPlainFactory, kNoHooks},  // ovAddContactClientService
    {145, "{4f3dd8b2-c6e4-4dfd-95f7-4ed6e744e97a}", "@ovelandi/peer/account-restore-service;1", "Account restore Service", kPlainFactory, kNoHooks},  // ovAccountRestoreClientService
    {146, "{e28ac43e-d808-45fa-aede-971df3c6d968}", "@ovelandi/uri-importer;1?scheme=file", "File URI Importer", kPlainFactory, kNoHooks},  // ovFileUriImporter
    {147, "{7c6e0afe-e826-409e-8ade-cbeec1c5064f}", "@ovelandi/resource/adapter;1?type=Peer", "Peer Adapter", kInitFactory, kNoHooks},  // ovPeerAdapter
    {148, "{4422c463-4852-4242-a878-959c6898d619}", "@ovelandi/peer/registration-client-service;1", "Registration client service", kPlainFactory, kNoHooks},  // ovRegistrationClientService
    {149, "{c5a95c01-cf76-4008-8dfa-05168a1e24f6}", "@ovelandi/protocol/resource-share-service;1", "Resource Share Service", kPlainFactory, kNoHooks},  // ovResourceShareService
    {150, "{421467f1-6c79-487d-a88b-ad88d4f10b26}", "@ovelandi/network/offline-client-service", "Offline Client Service", kPlainFactory, kNoHooks},  // ovOfflineClientService
    {151, "{ca3d2bc4-662d-4ae9-9b3b-57cdfc7d056c}", "@ovelandi/peer/online-service;1", "Online Service", kPlainFactory, kNoHooks},  // ovOnlineService
    {152, "{ab4b2667-b7ec-4c8c-a2d2-3a9863cd63e2}", "@ovelandi/peer/presence-service;1", "Presence Service", kPlainFactory, kNoHooks},  // ovPresenceService
    {153, "{f94dad2d-c8a2-4f3c-971a-5c90692267f9}", "@ovelandi/peer/relation-service;1", "Peer Relation Service", kPlainFactory, kNoHooks},  // ovPeerRelationService
    {154, "{3d0a0f0c-8ad6-4a7e-ba05-3cbfb1b0ccce}", "@ovelandi/peer/invite-service;1", "Peer Invite Service", kPlainFactory, kNoHooks},  // ovInviteClientService
    {155, "{5ca30108-7e5d-42a8-8bef-cea9d261f756}", "@ovelandi/peer/add-contact-util;1", "Add Contact Util", kPlainFactory, kNoHooks},  // ovAddContactUtil
    {156, "{f03b7df2-5fe7-4ba4-aa77-34cad88886dc}", "@ovelandi/peer/uri-share-service;1", "URI Share Service", kPlainFactory, kStartupHooks},  // ovUriShareService
    {157, "{50fa36df-2ce6-4cc6-9846-d0ad93c3f9e4}", "@ovelandi/peer/share-confirmation-service;1", "Share Confirmation Service", kPlainFactory, kNoHooks},  // ovResourceShareConfirmationService
    {158, "{c0226c5b-136b-4d38-b18b-3e4d1715abbb}", "@ovelandi/peer/transfer-download-datasource;1", "ovTransferDownloadDataSource", kInFactoryInit, kNoHooks},  // ovTransferDownloadDataSource
    {159, "{455e2915-8f97-4bf4-8e5f-73fe9086465f}", "@ovelandi/peer/transfer-upload-datasource;1", "ovTransferUploadDataSource", kInitFactory, kNoHooks},  // ovTransferUploadDataSource
    {160, "{97c01ee4-0a47-47b7-8d50-826d4e35d7e6}", "@ovelandi/peer/transfer-view-util;1", "Transfer View Utilities", kPlainFactory, kNoHooks},  // ovTransferViewUtil
    {161, "{35fbf9ce-936d-4af8-b3c2-ab5a0240cfdc}", "@ovelandi/peer/contactsimport/source;1?type=Thunderbird", "ovThunderbirdContactSource", kPlainFactory, kNoHooks},  // ovThunderbirdContactSource
    {162, "{fe384412-9dd4-478b-ad09-990521bb6c02}", "@ovelandi/standby-detector;1", "Standby Detector", kPlainFactory, kStartupHooks},  // ovStandByDetector
    {163, "{95692a9b-77ed-467a-a7fb-873022613257}", "@ovelandi/peer/startup;1", "Peer Startup", kPlainFactory, kStartupHooks},  // ovPeerStartup
    {164, "{ec614510-5a9e-4605-a103-d5436a0c9cd2}", "@ovelandi/chat/history;1", "Chat History", kPlainFactory, kNoHooks},  // ovChatHistory
    {165, "{666c0f3b-d97c-44ba-a88a-a8c39f5e3300}", "@ovelandi/chat/message;1", "Chat Message", kPlainFactory, kNoHooks},  // ovChatMessage
    {166, "{791386ef-b72c-4d91-b2eb-e64deec432d4}", "@ovelandi/chat/protocol;1", "Chat Protocol", kPlainFactory, kNoHooks},  // ovChatProtocol
    {167, "{c377a040-e168-4d54-b76f-bb2fe8ade433}", "@ovelandi/chat/service;1", "Chat Service", kPlainFactory, kNoHooks},  // ovChatService
    {168, "{2cbb6eb8-c619-4acd-9c75-383075337791}", "@mozilla.org/network/protocol;1?name=ovelandichat", "Chat Command Link Protocol Handler", kPlainFactory, kNoHooks},  // ovChatCommandLinkHandler
    {169, "{eca539d7-4cfd-42da-81fb-f87da5edc644}", "@ovelandi/peer/contactsimport/source;1?type=Outlook", "ovOutlookContactSource", kPlainFactory, kNoHooks},  // ovOutlookContactSource
    {170, "{19ada693-691b-40aa-8796-5f94799bd49f}", "@ovelandi/upnp/upnp-port-forwarding-engine;1", "UPnP Port Forwarding Engine", kPlainFactory, kNoHooks},  // ovUPnPWindowsEngine
    {171, "{276c1a28-ac61-4f63-8fff-316614e43dd3}", "@ovelandi/upnp/upnp-control-service;1", "UPnP Control Point Service", kPlainFactory, kStartupHooks},  // ovUPnPService
    {172, "{f33a63cc-9085-4c6e-925b-2a6483bbf9e3}", "@ovelandi/mfp/config;1", "MFP Config Options", kPlainFactory, kNoHooks},  // ovMFPConfig
    {173, "{04d94f3e-02a1-4bba-b39c-a77de07caf93}", "@ovelandi/network/connection-mechanism;1?name=mfp", "MFP Connection Mechanism", kPlainFactory, kNoHooks},  // ovMFPConnectionMechanism
    {174, "{91b5b338-f1d8-4a76-bbbf-f2a5ebfbd53b}", "@ovelandi/mfp/crypto-callback;1", "MFP Cryptographic Callback", kPlainFactory, kNoHooks},  // ovMFPCryptoCallback
    {175, "{3b5ac542-bfc8-4626-92b1-d0f73e0971ef}", "@ovelandi/network/mfp-listen-socket;1", "MFP Listen Socket", kPlainFactory, kNoHooks},  // ovMFPListenSocketService
    {176, "{6a99494f-8475-453b-b212-9f30a701ea13}", "@ovelandi/network/mfp-hello;1", "MFP  Mediating Hello", kPlainFactory, kNoHooks},  // ovMFPMediatingHello
    {177, "{e447903b-e783-41e9-811c-da823f66ae75}", "@ovelandi/network/mfp-mediator;1", "MFP  Mediating Protocol", kPlainFactory, kNoHooks},  // ovMFPMediatingProtocol
    {178, "{ba4cfb7f-8272-4225-9e2c-e7d65b3f94d0}", "@ovelandi/network/mfp-mediating-service;1", "MFP  Mediating Service", kInFactory, kNoHooks},  // ovMFPMediatingService
    {179, "{86225852-f2fe-40cc-bb9f-93f9345fa7c3}", "@ovelandi/mfp/polling-loop;1", "MFP Polling Loop", kPlainFactory, kNoHooks},  // ovMFPPollingLoop
    {180, "{829379bd-2c65-4926-9ee6-63a2fee1c65d}", "@ovelandi/mfp/service;1", "MFP Service", kPlainFactory, kNoHooks},  // ovMFPService
    {181, "{406cbde9-09a4-4ac0-bf98-fbd388578e19}", "@ovelandi/network/mfp/socket-wrapper;1", "MFP Socket Wrapper", kPlainFactory, kNoHooks},  // ovMFPSocketWrapper
    {182, "{7e4e84ab-b94f-4ab5-afb0-7d009b252f16}", "@ovelandi/mfp/startup;1", "MFP Startup", kPlainFactory, kStartupHooks},  // ovMFPStartup
    {183, "{47f2b567-e3d3-40a2-a854-d5a9c74a7c39}", "@ovelandi/network/connection-mechanism;1?name=direct", "Direct Connection Mechanism", kPlainFactory, kNoHooks},  // ovDirectConnectionMechanism
    {184, "{3254d7a3-2143-49f9-93ac-e1cf7ca3e47e}", "@ovelandi/network/connection-mechanism;1?name=callback", "Callback Connection Mechanism", kPlainFactory, kNoHooks},  // ovCallbackConnectionMechanism
    {185, "{89d42c77-15d0-46a1-9df3-12e48e8735f7}", "@ovelandi/network/connection-mechanism;1?name=tcpauto", "Automatic Connection Mechanism", kPlainFactory, kNoHooks},  // ovAutomaticConnectionMechanism
    {186, "{536cf2cc-9d82-46d2-96a4-30aa00bdae6c}", "@ovelandi/network/connection-mechanism;1?name=mux", "Multiplexor Connection Mechanism", kPlainFactory, kNoHooks},  // ovMultiplexorConnectionMechanism
    {187, "{779f2222-e0d7-47af-acac-babba4b447b7}", "@ovelandi/network/callback-service;1", "Callback Service", kPlainFactory, kNoHooks},  // ovCallbackService
    {188, "{d2d2e8db-7ff4-4200-b7b0-8f4e666a9f3d}", "@mozilla.org/network/socket;2?type=xudp", "Udp Socket Provider", kPlainFactory, kNoHooks},  // ovUdpSocketProvider
    {189, "{6dc3bcdb-77ce-4cc0-95b2-7ccdeb5d0271}", "@ovelandi/network/tcp-listen-socket;1", "Tcp Listen Socket", kPlainFactory, kNoHooks},  // ovTcpListenSocket
    {190, "{d3316684-6d78-4740-8268-4cbe92198ca6}", "@ovelandi/network/ssl-server;1", "SSL Server", kPlainFactory, kNoHooks},  // ovSSLServer
    {191, "{c07ec648-05a0-4f9f-b607-14f6e75e3499}", "@ovelandi/network/fd-wrapper;1", "PRFileDesc wrapper", kPlainFactory, kNoHooks},  // ovFileDescWrapper
    {192, "{16b1b048-7473-4bd9-aa3a-f610ef3ab9cc}", "@ovelandi/network/connection-mechanism;1?name=relay", "Relay Connection Mechanism", kPlainFactory, kNoHooks},  // ovRelayConnectionMechanism
    {193, "{b10000fd-b91b-4dec-9692-de152e528c66}", "@ovelandi/network/relay-unit;1", "Relay Unit", kPlainFactory, kNoHooks},  // ovRelayUnit
    {194, "{c8cba5df-2f4e-4662-b2cd-3856d705906f}", "@ovelandi/tcp/relay-service;1", "Relay Server Service", kPlainFactory, kNoHooks},  // ovRelayServerService
    {195, "{60b8f016-64c3-4341-be0f-0ac395ba44b1}", "@ovelandi/network/connection-mechanism;1?name=httpproxy", "Http Proxy Connection Mechanism", kPlainFactory, kNoHooks},  // ovHTTPProxyConnectionMechanism
    {196, "{e1693feb-f377-4576-9d5d-19f239b3e0f9}", "@ovelandi/tcp/deafault-tcp-configurator;1", "Default SSL/TCP configurator", kPlainFactory, kNoHooks},  // ovDefaultTcpConfigurator
    {197, "{b8ac5d5a-7972-4467-b83d-0820f4f54f58}", "@ovelandi/tcp/httpproxy-queuing-service;1", "HTTP Proxing Service", kPlainFactory, kNoHooks},  // ovHTTPProxyService
    {198, "{ce5af22f-821e-4637-aed6-7f1e81e9cd84}", "@ovelandi/tcp/direct-connection-queuing-service;1", "Direct Connection Queuing Service", kPlainFactory, kNoHooks},  // ovDirectConnectionQueuingService
    {199, "{200066e8-087a-404d-a92f-b1f9b8815358}", "@ovelandi/tcp/startup;1", "Tcp Startup", kPlainFactory, kStartupHooks},  // ovTcpStartup
    {200, "{eb4d2df4-cb55-43fd-b11e-99577032548d}", "@ovelandi/xml/proxy-schema-service;1", "Proxy Schema Service", kPlainFactory, kNoHooks},  // ovProxySchemaService
    {201, "{7b35b952-2ea6-4f32-be17-333799d73e57}", "@ovelandi/xml/relaxng-loader;1", "RELAX NG Loader", kPlainFactory, kNoHooks},  // ovRelaxNgLoader
    {202, "{ff553ffb-2517-4619-acd2-30d7f72b0d1e}", "@ovelandi/xml/document;1", "XML Document", kPlainFactory, kNoHooks},  // ovXmlDocument
    {203, "{7031bd43-12a9-4ffc-a6af-a13bdd695a47}", "@ovelandi/xml/sax-parser;1", "SAX Parser", kPlainFactory, kNoHooks},  // ovSAXParser
    {204, "{fde5f6df-f18d-46b2-bc14-3443d9ad7eae}", "@ovelandi/xml/schema-cache;1", "XML Schema Cache", kInitFactory, kNoHooks},  // ovXmlSchemaCache
    {205, "{61acc806-0b87-489c-94d7-f7aad9990309}", "@ovelandi/xml/schema-property-bag;1", "Schema-Enabled Mutable Property Bag", kPlainFactory, kNoHooks},  // ovSchemaPropertyBag
    {206, "{41b92521-0e52-4a48-a266-5676fa09c6b9}", "@ovelandi/xml/schema-property-enumerator;1", "Schema Property Enumerator", kPlainFactory, kNoHooks},  // ovSchemaPropertyEnumerator
    {207, "{09e6f1d7-fb82-4822-b791-8e1aa46cadb1}", "@ovelandi/xml/schema-utils;1", "XML Schema Utilities", kPlainFactory, kNoHooks},  // ovXmlSchemaUtils
    {208, "{df395a36-2785-4d3c-b063-0dd33f3cfdf5}", "@ovelandi/xml/text-reader;1", "XML Text Reader", kPlainFactory, kNoHooks},  // ovXmlTextReader
    {209, "{1ae595be-6c77-484c-a6b1-7ea77e2e6c64}", "@ovelandi/xml/text-writer;1", "XML Text Writer", kPlainFactory, kNoHooks},  // ovXmlTextWriter
    {210, "{0379a9e3-b4a3-424f-99e2-acc9013a030e}", "@ovelandi/xml/signer;1", "Xml Signer/Verifier", kPlainFactory, kNoHooks},  // ovXmlSigner
    {211, "{c58ab90a-930d-44ca-9858-0878c7d83f59}", "@ovelandi/file/audio;1", "Audio File", kPlainFactory, kNoHooks},  // ovAudio
    {212, "{312eb9d4-0287-40a2-9c60-b71733ebb418}", "@ovelandi/resource/adapter;1?type=Audio", "Audio Adapter", kPlainFactory, kNoHooks},  // ovAudioAdapter
    {213, "{3a4d5121-bf7e-459f-b699-383633f82ecb}", "@ovelandi/resource/adapter;1?type=File", "File Adapter", kPlainFactory, kNoHooks},  // ovFileAdapter
    {214, "{0f65a1f8-5f7b-4e2f-b8fe-674dc170d00b}", "@ovelandi/file/data-validity;1", "Data Validity", kPlainFactory, kNoHooks},  // ovDataValidity
    {215, "{51d6e874-b206-4538-b0bf-055178d638bc}", "@ovelandi/file/importer;1", "File Resource Importer", kInitFactory, kNoHooks},  // ovFileImporter
    {216, "{cae4d379-c815-4479-b645-e3bcb8a9c3af}", "@ovelandi/file/cache-creator;1", "File Cache Creator", kPlainFactory, kNoHooks},  // ovFileCacheCreator
    {217, "{212eb96e-c72e-4999-af1c-2e49c854c00f}", "@ovelandi/resource/adapter;1?type=FileList", "File List Adapter", kPlainFactory, kNoHooks},  // ovFileListAdapter
    {218, "{606c3500-2eba-47ad-b363-026dc0448aa6}", "@ovelandi/file/stream-opener;1", "File Stream Opener", kPlainFactory, kNoHooks},  // ovFileStreamOpener
    {219, "{5baf51a0-c72b-46a8-b401-3be230799fe0}", "@ovelandi/file/image;1", "Image", kPlainFactory, kNoHooks},  // ovImage
    {220, "{3edae766-b4fb-431c-8fac-f6a33cf2d252}", "@ovelandi/resource/adapter;1?type=Image", "Image Adapter", kPlainFactory, kNoHooks},  // ovImageAdapter
    {221, "{54c4a86c-4b53-49c5-9f45-99e4c0d262f7}", "@ovelandi/file/input-file-stream-multiplexor;1", "Input File Stream Multiplexor", kPlainFactory, kNoHooks},  // ovInputFileStreamMultiplexor
    {222, "{91047e60-2289-4fd6-a7ca-01e3901b5ffb}", "@ovelandi/file/output-file-stream-multiplexor;1", "Output File Stream Multiplexor", kPlainFactory, kNoHooks},  // ovOutputFileStreamMultiplexor
    {223, "{5d0cab25-dfaa-4f6d-9f78-0ceca89f63c3}", "@ovelandi/file/mux-stream-opener;1", "Multiplexed Stream Opener", kPlainFactory, kNoHooks},  // ovMultiplexedStreamOpener
    {224, "{ce7538c6-0f17-472d-a357-4a8c32e88b20}", "@ovelandi/file/video;1", "Video File", kPlainFactory, kNoHooks},  // ovVideo
    {225, "{fdfc3ed4-af07-49c0-b80b-50f16b8d6291}", "@ovelandi/resource/adapter;1?type=Video", "Video Adapter", kPlainFactory, kNoHooks},  // ovVideoAdapter
    {226, "{461cd5dd-73c6-47a4-8cc3-603b37d84a61}", "@mozilla.org/streamconv;1?from=uncompressed&to=deflate", "Deflate converter", kPlainFactory, kNoHooks},  // ovDeflateConverter
    {227, "{430d416c-a722-4ad1-be98-d9a445f85e3f}", "@mozilla.org/zipwriter;1", "Zip Writer", kPlainFactory, kNoHooks},  // ovZipWriter
    {228, "{7a280b17-fb89-4f73-b365-906d13a1bf24}", "@ovelandi/externalstorage/source;1", "External Source", kPlainFactory, kNoHooks},  // ovExternalSource
    {229, "{30416a9a-3dc9-4ee7-aa87-ed74f009a411}", "@ovelandi/externalstorage/sources-manager;1", "External Sources Manager", kPlainFactory, kNoHooks},  // ovExternalSourcesManager
    {230, "{15139ac3-4810-4c48-acfc-d34ccf89ea0b}", "@ovelandi/externalstorage/class;1", "External Storage Download Data Plugin", kPlainFactory, kStartupHooks},  // ovExternalStorageDownloadPlugin
    {231, "{685f9a6e-e35e-455a-b7f6-5a55ad4b054d}", "@ovelandi/externalstorage/uploaders-queue;1", "External Storage Uploaders Queue", kPlainFactory, kStartupHooks},  // ovExternalStorageUploadersQueue
    {232, "{bd83a5ed-6f1f-42c8-914f-3a8840a3b0b9}", "@ovelandi/externalstorage/downloader?type=s3;1", "Amazon S3 File Resource Downloader", kPlainFactory, kNoHooks},  // ovS3Downloader
    {233, "{f03ce288-e5cb-4ee1-a71a-2762a1f2431b}", "@ovelandi/externalstorage/s3-manager-client-service;1", "Amazon S3 Manager Client Service", kPlainFactory, kNoHooks},  // ovS3ManagerClientService
    {234, "{4f02e5ca-c448-45b0-a332-8e0987707592}", "@ovelandi/externalstorage/uploader?type=s3;1", "Amazon S3 File Resource Uploader", kPlainFactory, kNoHooks},  // ovS3Uploader
    {235, "{47e60688-c240-4b4a-8ec3-ce8767b0f273}", "@ovelandi/application;1", "Ovelandi Application", kPlainFactory, kOwnHooks},  // ovApplication
};

// The row numbers keep the table honest when rows are edited.
consteval bool OV_ModuleRowsInOrder() {
  // Walks the indexes 0 to 235 and stops at the first row whose number differs from its place. If
  // row 40 were deleted without renumbering, element 40 would hold the number 41 and the check
  // would fail there; if rows 11 and 12 were swapped, it would fail at element 11. A row repeated
  // by a careless paste is caught too, because the second copy sits one place beyond its number.
  // Being consteval, the function can run only during compilation, so it costs nothing at run
  // time, and it can read the table because the table is constexpr.
  for (PRUint32 i = 0; i < OV_MODULE_ROW_COUNT; ++i)
    if (kOvModuleRows[i].mRow != i) return false;
  // Reached only when every index matched, which also proves that the numbers are unique and run
  // from 0 to 235 without a gap. Only mRow is compared: a repeated CID, a repeated contract ID or
  // a wrong kind passes this check, so those remain the care of whoever edits a row.
  return true;
}
// Evaluated in each source that includes this header, so a numbering slip stops the build before a
// table with shifted rows can be used. The message does not say which row is at fault; look for
// the first row whose number breaks the sequence, and if the sequence is whole, compare the last
// number with OV_MODULE_ROW_COUNT, which must be one higher. With the last row numbered 235, the
// count is 236.
static_assert(OV_ModuleRowsInOrder(), "component rows out of order");

#endif  // OV_MODULE_OVMODULEROWS_H_
