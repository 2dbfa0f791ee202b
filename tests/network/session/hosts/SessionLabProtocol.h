// What the session lab module and the tests that drive it share.
#ifndef OV_TESTS_NETWORK_SESSION_HOSTS_SESSIONLABPROTOCOL_H_
#define OV_TESTS_NETWORK_SESSION_HOSTS_SESSIONLABPROTOCOL_H_

#define OV_SESSION_LAB_NAMESPACE "urn:Ovelandi:Test.Lab"
#define OV_SESSION_LAB_SIGNED_NAMESPACE "urn:Ovelandi:Test.Lab.Signed"
// Where the lab accepts packet channels; their packets carry it too.
#define OV_SESSION_LAB_CHANNEL_NAMESPACE "urn:Ovelandi:Test.Lab.Channel"
// Like the lab's namespace, but its service serves peers that no
// certificate names (as registration does).
#define OV_SESSION_LAB_OPEN_NAMESPACE "urn:Ovelandi:Test.Lab.Open"
#define OV_SESSION_LAB_CONTRACTID "@ovelandi/test/session-lab;1"

#endif  // OV_TESTS_NETWORK_SESSION_HOSTS_SESSIONLABPROTOCOL_H_
