// Bridges between the program's texts and Qt's: UTF-16 window texts and text-table lookups as
// QString. Every widget takes its texts through these, so a language change only has to ask
// for them again.
#pragma once

#include <QString>

#include <cstdint>
#include <string>

// A NUL-terminated UTF-16 text as a QString (null gives an empty string).
QString qs(const char16_t* text);
// A UTF-16 string as a QString.
QString qs(const std::u16string& text);
// A QString as a UTF-16 string.
std::u16string to_u16(const QString& text);
// The text of an id in the current interface language.
QString tx(uint32_t id);
