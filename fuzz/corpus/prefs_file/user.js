user_pref("ovelandi.binding_address", "10.0.0.1");
user_pref("s", "q\"\\\n\u00e9\ud83d\ude00\x41");
user_pref("i", -2147483648);
/* block */ # hash
lockPref('l', false);
