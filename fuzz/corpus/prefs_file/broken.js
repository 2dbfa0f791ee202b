user_pref("a", 1)
user_pref("b", 2147483648);
user_pref("c", "open