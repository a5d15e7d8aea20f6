/*
 * One collator is kept for the current interface language, and both functions normalise its answer
 * to -1, 0 or 1. Paths are split at '/' and '\' and compared component by component in step.
 */
#include "ui/views/name_order.h"

#include <QCollator>
#include <QLocale>
#include <QStringView>

#include <cstdint>
#include <limits>

#include "foundation/text_table.h"
#include "ui/widgets/qt_text.h"

namespace {

const QCollator& collator() {
    // The counter starts at the largest value, so the first call builds the collator for any other
    // language.
    static uint32_t language = std::numeric_limits<uint32_t>::max();
    static QCollator collator;
    if (language != text_language()) {
        language = text_language();
        collator = QCollator(interface_locale());
        collator.setCaseSensitivity(Qt::CaseInsensitive);
    }
    return collator;
}

// Collators may return any magnitude; only the sign is kept.
int sign(int value) {
    return value < 0 ? -1 : value > 0 ? 1 : 0;
}

bool is_separator(QChar c) {
    return c == u'/' || c == u'\\';
}

// The component that starts at from, and from moved past it and its separator.
QStringView next_component(QStringView path, qsizetype& from) {
    qsizetype end = from;
    while (end < path.size() && !is_separator(path[end])) ++end;
    const QStringView part = path.mid(from, end - from);
    // After the last component, from becomes size()+1; for example, "a/b" read from 2 leaves from
    // at 4. Callers use this to see that the path has run out.
    from = end + 1;
    return part;
}

}  // namespace

int compare_names(const QString& a, const QString& b) {
    return sign(collator().compare(a, b));
}

int compare_name_paths(const QString& a, const QString& b) {
    qsizetype i = 0, j = 0;
    // The loop uses <= so that an empty path still yields one empty component.
    while (i <= a.size() && j <= b.size()) {
        const QStringView x = next_component(a, i);
        const QStringView y = next_component(b, j);
        if (const int r = sign(collator().compare(x, y)); r != 0) return r;
    }
    // One path ran out first: the folder before what lies below it.
    if (i <= a.size()) return 1;
    // For "x" against "x/y", a runs out while b still has components, so the result is -1.
    if (j <= b.size()) return -1;
    return 0;
}
