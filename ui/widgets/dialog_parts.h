// Small pieces the start-up and password dialogs share: the masked letters-and-digits edit, the
// login-name filter, and taking a secret out of an edit so that no copy of it lingers.
//
// Control ids become object names ("27352") so tests find the controls.
#pragma once

#include <QString>

#include <cstdint>
#include <string>

class QLineEdit;
class QWidget;

// A password edit (CAlnumEdit: shown in clear while Ctrl is held) masked with "*", at most
// max_length characters, that takes only ASCII letters and digits anywhere in its text, also
// when a text is pasted into its middle.
// A character it cannot take is not dropped without a word: the edit names it at once, beside
// the field (password_refused_text).
QLineEdit* dialog_password_edit(QWidget* parent, int id, int max_length);
// What the user reads when the typed characters cannot be part of a password; "" when every
// one can.
QString password_refused_text(const QString& typed);

// Keeps the edit's text to at most max UTF-16 units as the user types or pastes: what goes over
// is cut off between two characters (the edit's own maximum length can part a surrogate pair,
// so it is not used). Replaces any validator of the edit.
void dialog_limit_length(QLineEdit* edit, int max);

// Whether a pack or folder may take the title: it holds no "/", which would read as a folder of
// its path with names. False after the message said so.
bool dialog_title_accepted(const QString& title);

// The edit's text as UTF-16; the edit is cleared and the text's shared buffer overwritten.
std::u16string take_secret(QLineEdit* edit);
// UTF-8 of a UTF-16 text in a string of its own (never a shared scratch buffer, so a secret
// converted here can be wiped).
std::string utf8_of(const std::u16string& text);
// Overwrites a secret and empties it.
void wipe_secret(std::u16string* secret);
void wipe_secret(std::string* secret);

// Removes every character that is not an ASCII letter or digit (nor one of extra) from the
// edit's text, keeping the cursor where it was; true when something was removed.
bool dialog_filter_name(QLineEdit* edit, const char* extra = "");
