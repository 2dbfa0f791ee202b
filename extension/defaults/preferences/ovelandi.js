// Default preferences of the Ovelandi extension. Subsystems add their keys
// under the "ovelandi." branch; user values live in the profile's prefs.js.
// Keys whose absence means something (ovelandi.logfilelimit,
// ovelandi.watchdog.check) are deliberately not set here.
pref("ovelandi.instance", "");
pref("ovelandi.download.useDefaultDir", true);
pref("ovelandi.stun_plain_message_types", false);
// Milliseconds a database statement waits for another program's lock on
// resources.db before it fails busy (0: fail at once).
pref("ovelandi.database_busy_timeout", 5000);
