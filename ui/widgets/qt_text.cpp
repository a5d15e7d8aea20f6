#include "ui/widgets/qt_text.h"

#include "foundation/text_table.h"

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
