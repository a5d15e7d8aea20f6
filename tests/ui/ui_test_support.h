// Shared by the interface tests: a private settings file for the test program, English texts
// at the start of every test.
#pragma once

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QTemporaryDir>

#include "codecs/settings.h"
#include "foundation/text_table.h"
#include "ui/widgets/qt_text.h"

class PrivateSettings {
public:
    PrivateSettings() { reset(); }
    ~PrivateSettings() { settings_set_file_path(nullptr); }
    // A fresh, empty settings file.
    void reset() {
        file_ = dir_.filePath(QStringLiteral("Settings%1.dat").arg(++serial_));
        settings_set_file_path(to_u16(file_).c_str());
        text_set_language(kLanguageEnglish);
    }
    // The settings file of the current test.
    QString file() const { return file_; }
    QString read(const char* name) const {
        char16_t buffer[64] = {};
        settings_read_string(name, buffer, 64);
        return qs(buffer);
    }

private:
    QTemporaryDir dir_;
    QString file_;
    int serial_ = 0;
};

// The letters that open two entries of one menu by their mnemonic ("&Export" and "&Exit"), as
// "<menu>: <letter> in <entry>, <entry>", for the menu bar or menu and every menu below it.
// Capitals and small letters are the same key.
inline QStringList duplicate_mnemonics(QWidget* menu) {
    QStringList found;
    const auto mnemonic = [](const QString& text) -> QChar {
        for (qsizetype i = 0; i + 1 < text.size(); ++i) {
            if (text[i] != u'&') continue;
            if (text[i + 1] != u'&') return text[i + 1].toCaseFolded();
            ++i;
        }
        return QChar();
    };
    QMap<QChar, QStringList> entries;
    for (QAction* a : menu->actions()) {
        const QString text = a->menu() != nullptr ? a->menu()->title() : a->text();
        const QChar key = mnemonic(text);
        if (!key.isNull()) entries[key] << text;
        if (a->menu() != nullptr) found << duplicate_mnemonics(a->menu());
    }
    const QString name = qobject_cast<QMenu*>(menu) != nullptr ? static_cast<QMenu*>(menu)->title()
                                                               : QStringLiteral("menu bar");
    for (auto it = entries.cbegin(); it != entries.cend(); ++it)
        if (it.value().size() > 1)
            found << name + ": " + it.key() + " in " + it.value().join(QStringLiteral(", "));
    return found;
}
