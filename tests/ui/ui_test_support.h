// Shared by the interface tests: a private settings file for the test program, English texts
// at the start of every test.
#pragma once

#include <QTemporaryDir>

#include "codecs/settings.h"
#include "foundation/text_table.h"
#include "ui/qt_text.h"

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
