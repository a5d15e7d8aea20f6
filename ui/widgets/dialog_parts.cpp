/*
 * Helpers for the dialogs' edit fields: a length limit that cuts input instead of refusing it, the
 * check of titles for '/', the password edit with its notice of refused characters, taking a
 * secret out of an edit and wiping secrets after use, and the filter of names to allowed
 * characters.
 */
#include "ui/widgets/dialog_parts.h"

#include <QLineEdit>
#include <QRegularExpressionValidator>
#include <QToolTip>

#include <algorithm>
#include <cstring>

#include "foundation/hooks.h"
#include "foundation/string_helpers.h"
#include "foundation/text_table.h"
#include "ui/widgets/custom_controls.h"
#include "ui/widgets/qt_text.h"

namespace {

constexpr uint32_t kTextSlashInTitle = 27732;

// Cuts an over-long text as it is entered; every text it leaves is acceptable.
class WholeLengthValidator : public QValidator {
public:
    WholeLengthValidator(int max, QObject* parent) : QValidator(parent), max_(max) {}
    // Never rejects: an over-long input is cut to max and the cursor clamped into it, so pasting
    // more than max keeps the start.
    State validate(QString& input, int& pos) const override {
        if (input.size() > max_) {
            input = left_whole(input, max_);
            pos = std::min(pos, static_cast<int>(input.size()));
        }
        return Acceptable;
    }

private:
    int max_;
};

}  // namespace

void dialog_limit_length(QLineEdit* edit, int max) {
    if (edit == nullptr) return;
    // QLineEdit's default limit, set so that the validator, not the edit, does the cutting.
    edit->setMaxLength(32767);
    edit->setValidator(new WholeLengthValidator(max, edit));
}

bool dialog_title_accepted(const QString& title) {
    if (!title.contains(QLatin1Char('/'))) return true;
    hook_message_box(text_get(kTextSlashInTitle), MessageButtons::Ok, MessageIcon::Warning);
    return false;
}

// The notice of characters a password cannot hold.
constexpr uint32_t kTextPasswordRefused = 28002;

QLineEdit* dialog_password_edit(QWidget* parent, int id, int max_length) {
    auto* edit = new CAlnumEdit(parent);
    edit->setObjectName(QString::number(id));
    edit->setMaxLength(max_length);
    edit->setEchoMode(QLineEdit::Password);
    // The regex refuses non-alphanumeric input, which CAlnumEdit reports through refused; the
    // notice shows as a tooltip under the edit and is kept in the "refused_notice" property.
    edit->setValidator(new QRegularExpressionValidator(QRegularExpression("[A-Za-z0-9]*"), edit));
    QObject::connect(edit, &CAlnumEdit::refused, edit, [edit](const QString& typed) {
        const QString notice = password_refused_text(typed);
        if (notice.isEmpty()) return;
        QToolTip::showText(edit->mapToGlobal(QPoint(0, edit->height())), notice, edit);
        edit->setProperty("refused_notice", notice);
    });
    return edit;
}

QString password_refused_text(const QString& typed) {
    QString refused;
    for (QChar c : typed) {
        const char16_t u = c.unicode();
        const bool alnum =
            (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z');
        // Each refused printable character is listed once, e.g. "a#b##" gives "#"; nothing refused
        // yields an empty string and no notice.
        if (!alnum && u >= 32 && !refused.contains(c)) refused += c;
    }
    if (refused.isEmpty()) return QString();
    return qs(text_format(kTextPasswordRefused, to_u16(refused).c_str(), nullptr));
}

std::u16string take_secret(QLineEdit* edit) {
    QString text = edit->text();
    std::u16string secret = text.toStdU16String();
    // text shares its buffer with the edit: overwrite it in place before the edit lets it go.
    if (!text.isEmpty())
        explicit_bzero(const_cast<QChar*>(text.constData()), sizeof(QChar) * text.size());
    edit->clear();
    return secret;
}

std::string utf8_of(const std::u16string& text) {
    // One UTF-16 unit takes at most 3 UTF-8 bytes (a surrogate pair, 2 units, takes 4), so
    // size*3+1 is enough; the result is cut to the length the conversion returns.
    std::string out(text.size() * 3 + 1, '\0');
    out.resize(utf16_to_utf8(text.data(), text.size(), out.data(), out.size()));
    return out;
}

void wipe_secret(std::u16string* secret) {
    // explicit_bzero is not removed by the optimiser as a dead store, so the characters are really
    // overwritten before clear().
    if (!secret->empty()) explicit_bzero(secret->data(), secret->size() * sizeof(char16_t));
    secret->clear();
}

void wipe_secret(std::string* secret) {
    if (!secret->empty()) explicit_bzero(secret->data(), secret->size());
    secret->clear();
}

bool dialog_filter_name(QLineEdit* edit, const char* extra) {
    const QString text = edit->text();
    QString kept;
    int cursor = edit->cursorPosition();
    for (int i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        const bool alnum =
            (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
        // ASCII letters and digits are kept, and characters listed in extra; 0 is excluded because
        // strchr would match extra's terminator.
        if (alnum || (c < 128 && c != 0 && std::strchr(extra, static_cast<char>(c)) != nullptr)) {
            kept += text.at(i);
        } else if (i < edit->cursorPosition()) {
            // Each character removed before the cursor moves it back one: "a b" with the cursor at
            // 3 becomes "ab" with the cursor at 2.
            --cursor;
        }
    }
    if (kept == text) return false;
    edit->setText(kept);
    edit->setCursorPosition(cursor);
    return true;
}
