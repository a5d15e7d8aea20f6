// Small pieces the start-up and password dialogs share: the OK/Cancel row, the masked
// letters-and-digits edit, and taking a secret out of an edit so that no copy of it lingers.
//
// Control ids become object names ("27352", "IDOK", "IDCANCEL") so tests find the controls.
#pragma once

#include <QString>

#include <cstdint>
#include <string>

class QDialog;
class QDialogButtonBox;
class QLineEdit;
class QWidget;

// The OK and Cancel buttons of a dialog (texts 27000 and 27001 unless others are given), wired to
// accept and reject.
QDialogButtonBox* dialog_ok_cancel(QDialog* dialog, uint32_t ok_text = 27000,
                                   uint32_t cancel_text = 27001, bool with_cancel = true);
// Relabels the OK and Cancel buttons of such a row.
void dialog_relabel(QDialogButtonBox* buttons, uint32_t ok_text, uint32_t cancel_text);

// An edit that takes only ASCII letters and digits, masked with "*", at most max_length
// characters.
QLineEdit* dialog_password_edit(QWidget* parent, int id, int max_length);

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
