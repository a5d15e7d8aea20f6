// The login profile: the settings value "Login" (root login_profile) that remembers, per
// installation, the holder of the last login, the last login name and one entry per login name
// (user_login_name, user_name, pass_reminder, last_login, vaulto_list), plus one entry per vault
// login name (vaultos/vaulto). The login dialog, the password reminder and the change-password
// dialog read and write it.
//
// User-interface thread only.
#pragma once

#include <string>

#include "foundation/xml.h"

// The stored profile, or an empty login_profile when it is missing or cannot be read.
void login_profile_load(xml* profile);
// Stores the profile as the settings value "Login". 0 or 1 with last_error.
int login_profile_save(xml* profile);

// A new cursor (the caller closes it) on the users/user entry whose user_login_name is exactly
// the login name. When there is none: with append, a new entry holding that login name is
// added at the end; without, kNoCursor. Never lands on another user's entry.
xml::cursor_id login_profile_user(xml* profile, const char* login_name, bool append);
// A text of the login name's entry ("" when the entry or the field is missing).
std::u16string login_profile_user_text(xml* profile, const char* login_name, const char* field);
