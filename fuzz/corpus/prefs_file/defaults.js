// defaults
pref("ovelandi.logfilelimit", 20);
pref("ovelandi.download.useDefaultDir", true);
