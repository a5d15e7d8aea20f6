/*
 * Converts between the program's UTF-16 texts and QString, and writes numbers and dates in the
 * interface language. interface_locale picks the Qt locale from text_language.
 * interface_number_format copies that locale's marks into a NumberFormat, which
 * follow_interface_numbers installs. Both date functions format through the same locale.
 */
#include "ui/widgets/qt_text.h"

#include <QDateTime>

#include <cstring>

#include "foundation/string_helpers.h"
#include "foundation/text_table.h"
#include "foundation/time_helpers.h"

QString qs(const char16_t* text) {
    return text ? QString::fromUtf16(text) : QString();
}

QString qs(const std::u16string& text) {
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

std::u16string to_u16(const QString& text) {
    return text.toStdU16String();
}

QString tx(uint32_t id) {
    return qs(text_get(id));
}

QString left_whole(const QString& text, qsizetype max) {
    if (max <= 0) return QString();
    // Text of six units, with a surrogate pair at units 4 and 5, and max 5 would be cut inside the
    // pair. wstring_whole_length then gives 4.
    if (text.size() <= max) return text;
    const size_t n = wstring_whole_length(reinterpret_cast<const char16_t*>(text.utf16()),
                                          static_cast<size_t>(max));
    return text.left(static_cast<qsizetype>(n));
}

QLocale interface_locale() {
    return text_language() == kLanguageHungarian ? QLocale(QLocale::Hungarian, QLocale::Hungary)
                                                 : QLocale(QLocale::English, QLocale::UnitedStates);
}

NumberFormat interface_number_format() {
    const QLocale locale = interface_locale();
    NumberFormat format;
    // A QByteArray keeps a NUL after its data, so the size + 1 bytes copied below carry the
    // terminator. The strict < leaves room for it in the field.
    const QByteArray group = locale.groupSeparator().toUtf8();
    const QByteArray mark = locale.decimalPoint().toUtf8();
    // Both marks fit the format's fields in every language we speak; a longer one keeps the
    // default rather than being cut inside a character.
    if (group.size() < static_cast<qsizetype>(sizeof format.thousands_sep))
        std::memcpy(format.thousands_sep, group.constData(), static_cast<size_t>(group.size()) + 1);
    if (mark.size() < static_cast<qsizetype>(sizeof format.decimal_sep))
        std::memcpy(format.decimal_sep, mark.constData(), static_cast<size_t>(mark.size()) + 1);
    // Grouping, decimal count and leading zero are fixed here rather than read from the locale.
    format.grouping = 3;
    format.decimals = 2;
    format.leading_zero = true;
    return format;
}

void follow_interface_numbers() {
    string_set_number_format(interface_number_format());
}

QString interface_date_time(uint64_t local_time) {
    if (!time_is_set(local_time)) return QString();
    TimeParts p{};
    time_to_parts(local_time, &p);
    const QDateTime when(QDate(p.year, p.month, p.day), QTime(p.hour, p.minute));
    return interface_locale().toString(when, QLocale::ShortFormat);
}

QString local_date_time(uint64_t time) {
    if (!time_is_set(time)) return QString();
    // The copy is turned local in place before the shared formatter, so both functions write dates
    // identically.
    time_to_local(&time);
    return interface_date_time(time);
}
