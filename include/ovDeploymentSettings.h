// Settings of the operator's deployment that are fixed when the module is
// built: the users' domain (the name of the authority that issues user
// certificates), the hubs' domain of the host-information service and the
// namespace of the system's RELAX NG extensions (the "super" base-type
// marker), one value for every grammar. The
// defaults lie in the operator's domain of the extension's ID
// ("ovelandi@ovelandi.org"); a build for another deployment passes its own
// with -DOV_USERS_DOMAIN=... / -DOV_HUBS_DOMAIN=... /
// -DOV_SCHEMA_HOST=... / -DOV_SCHEMA_EXTENSIONS_NS=... / -DOV_OPERATOR_DOMAIN=... /
// -DOV_SUPERHUB_ADDRESS=... / -DOV_REGISTRAR_ADDRESS=... / -DOV_STATUS_PAGE_URL=...
// (CMake cache variables of the same names). The defaults of the addresses
// are those of the operator's stand-in (`./ov operator`) on this machine, so
// a fresh profile finds it without a preference.
#ifndef OV_INCLUDE_OVDEPLOYMENTSETTINGS_H_
#define OV_INCLUDE_OVDEPLOYMENTSETTINGS_H_

#ifndef OV_USERS_DOMAIN
#define OV_USERS_DOMAIN "users.ovelandi.org"
#endif
#ifndef OV_HUBS_DOMAIN
#define OV_HUBS_DOMAIN "hubs.ovelandi.org"
#endif

// The operator's host in every namespace URI of the grammars (resource,
// metadata, description annotations, extensions); the build writes it into
// the application's grammar files too.
#ifndef OV_SCHEMA_HOST
#define OV_SCHEMA_HOST "www.ovelandi.org"
#endif
#ifndef OV_SCHEMA_EXTENSIONS_NS
#define OV_SCHEMA_EXTENSIONS_NS "http://" OV_SCHEMA_HOST "/schemas/extensions"
#endif
// The operator's domain: names in it (the users' and the hubs' domains lie
// inside it) are resolved through the hubs.
#ifndef OV_OPERATOR_DOMAIN
#define OV_OPERATOR_DOMAIN "ovelandi.org"
#endif
// The operator's super hub: the hubs' identity, registered as resolver by
// the peer start-up; the UPnP service connects to it to learn which
// local address this host uses towards the outside.
#ifndef OV_BUILTIN_HUB_IDENTITY
#define OV_BUILTIN_HUB_IDENTITY "superhub@" OV_HUBS_DOMAIN
#endif
// The super hub's address (host:port) when the preference
// ovelandi.superhub does not name another one; a numeric address, since
// the hub's own name can only be resolved through the hub.
#ifndef OV_SUPERHUB_ADDRESS
#define OV_SUPERHUB_ADDRESS "127.0.0.1:36001"
#endif
// The registrar's identity (an identity of e-mail form): the peer that
// answers contact queries and account requests.
#ifndef OV_REGISTRAR_IDENTITY
#define OV_REGISTRAR_IDENTITY "registrar@" OV_USERS_DOMAIN
#endif
// The registrar's address (host:port).
#ifndef OV_REGISTRAR_ADDRESS
#define OV_REGISTRAR_ADDRESS "127.0.0.1:36002"
#endif
// The operator's web host: the probe address of the proxy detection.
#ifndef OV_WEB_HOST
#define OV_WEB_HOST "www.ovelandi.org"
#endif

// The identity of the hubs' offline storage: where multicast envelopes go
// when no session with their recipient exists. The super hub keeps them.
#ifndef OV_OFFLINE_HUB_IDENTITY
#define OV_OFFLINE_HUB_IDENTITY OV_BUILTIN_HUB_IDENTITY
#endif
// The domain of users who have not registered yet: their alternative name
// in it is an id under which they still receive multicast envelopes.
#ifndef OV_UNREGISTERED_USERS_DOMAIN
#define OV_UNREGISTERED_USERS_DOMAIN "unregistered." OV_USERS_DOMAIN
#endif

// The status server's page, the default of the preference
// ovelandi.network_status_check_url: the super hub serves it.
#ifndef OV_STATUS_PAGE_URL
#define OV_STATUS_PAGE_URL "http://127.0.0.1:36001/network_status.php"
#endif
// The operator's web site (host[:port]) that links in share mails name.
#ifndef OV_WEB_SITE_HOST
#define OV_WEB_SITE_HOST "127.0.0.1:36001"
#endif
// The domain of the Content-IDs of the parts of share mails.
#ifndef OV_SHARE_MAIL_CID_DOMAIN
#define OV_SHARE_MAIL_CID_DOMAIN "mail." OV_OPERATOR_DOMAIN
#endif
// The domain the operator's mail relay greets SMTP servers with.
#ifndef OV_SMTP_HELO_DOMAIN
#define OV_SMTP_HELO_DOMAIN "relay." OV_OPERATOR_DOMAIN
#endif
// The MFP default session key: 16 ASCII characters, the AES-128 key of
// packets before a session has negotiated its own. Every peer of a
// deployment must hold the same value; it hides nothing from anyone who
// has the program.
#ifndef OV_MFP_DEFAULT_SESSION_KEY
#define OV_MFP_DEFAULT_SESSION_KEY "Ovelandi-MFP-key"
#endif

#endif  // OV_INCLUDE_OVDEPLOYMENTSETTINGS_H_
