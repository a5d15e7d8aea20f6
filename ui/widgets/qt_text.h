// Bridges between the program's texts and Qt's: UTF-16 window texts and text-table lookups as
// QString. Every widget takes its texts through these, so a language change only has to ask
// for them again.
#pragma once

#include <QLocale>
#include <QString>

#include <cstdint>
#include <string>

// A NUL-terminated UTF-16 text as a QString (null gives an empty string).
QString qs(const char16_t* text);
// A UTF-16 string as a QString.
QString qs(const std::u16string& text);
// A QString as a UTF-16 string.
std::u16string to_u16(const QString& text);
// The first max UTF-16 units of the text, one fewer where the cut would part a surrogate pair.
QString left_whole(const QString& text, qsizetype max);
// The locale of the interface language: Hungarian for Hungarian, else US English.
QLocale interface_locale();
// A local time (FILETIME already turned local) as the interface language writes a date and a
// time of day without seconds; "" for a time that is not set.
QString interface_date_time(uint64_t local_time);
// A FILETIME (UTC) the same way, in local time; "" for a time that is not set. Every date the
// interface shows is written by these two.
QString local_date_time(uint64_t time);
// The number forms of the interface language (digit grouping and decimal mark), as
// interface_locale writes them. Every number the interface shows follows them:
// follow_interface_numbers installs them for the program's number and text formatting, and the
// language's switch (qt_follow_language) calls it.
struct NumberFormat;
NumberFormat interface_number_format();
void follow_interface_numbers();
// The text of an id in the current interface language.
QString tx(uint32_t id);
