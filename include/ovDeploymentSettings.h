// Settings of the operator's deployment that are fixed when the module is
// built: the users' domain (the name of the authority that issues user
// certificates), the hubs' domain of the host-information service and the
// namespace of the system's RELAX NG extensions (the "super" base-type
// marker), one value for every grammar. The
// defaults lie in the operator's domain of the extension's ID
// ("ovelandi@ovelandi.org"); a build for another deployment passes its own
// with -DOV_USERS_DOMAIN=... / -DOV_HUBS_DOMAIN=... /
// -DOV_SCHEMA_HOST=... / -DOV_SCHEMA_EXTENSIONS_NS=... / -DOV_OPERATOR_DOMAIN=... /
// -DOV_SUPERHUB_ADDRESS=... (CMake cache variables of the same names).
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
// ovelandi.superhub does not name another one.
#ifndef OV_SUPERHUB_ADDRESS
#define OV_SUPERHUB_ADDRESS "superhub.ovelandi.org:36001"
#endif
// The registrar's identity (an identity of e-mail form): the peer that
// answers contact queries and account requests.
#ifndef OV_REGISTRAR_IDENTITY
#define OV_REGISTRAR_IDENTITY "registrar@" OV_USERS_DOMAIN
#endif
// The operator's web host: the probe address of the proxy detection.
#ifndef OV_WEB_HOST
#define OV_WEB_HOST "www.ovelandi.org"
#endif

// The identity of the hubs' offline storage: where multicast envelopes go
// when no session with their recipient exists.
#ifndef OV_OFFLINE_HUB_IDENTITY
#define OV_OFFLINE_HUB_IDENTITY "offline@" OV_HUBS_DOMAIN
#endif
// The domain of users who have not registered yet: their alternative name
// in it is an id under which they still receive multicast envelopes.
#ifndef OV_UNREGISTERED_USERS_DOMAIN
#define OV_UNREGISTERED_USERS_DOMAIN "unregistered." OV_USERS_DOMAIN
#endif

#endif  // OV_INCLUDE_OVDEPLOYMENTSETTINGS_H_
