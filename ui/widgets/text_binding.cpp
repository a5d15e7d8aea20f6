/*
 * Puts texts from the program's text table onto Qt objects. Command texts go onto QActions and
 * popup captions onto QMenus. Qt's own catalog goes onto the application, and a language change
 * goes to each window. Ids are kept as properties, so a later pass looks them up again instead of
 * reading back a caption. text_relabel_all_windows first calls qt_follow_language, which also
 * reinstalls the number format. It then drops the LanguageChange events that call posted and sends
 * one to each top-level window directly.
 */
#include "ui/widgets/text_binding.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QKeySequence>
#include <QLibraryInfo>
#include <QLocale>
#include <QMenu>
#include <QPointer>
#include <QTranslator>
#include <QWidget>

#include "foundation/text_table.h"
#include "ui/widgets/qt_text.h"

void text_set_command(uint32_t id, QAction* action) {
    if (action == nullptr) return;
    action->setProperty(kCommandIdProperty, id);
    const CommandText parts = text_command(id);
    if (parts.has_menu_text) action->setText(qs(parts.menu_text));
    if (parts.has_accelerator)
        action->setShortcut(
            QKeySequence::fromString(qs(parts.accelerator), QKeySequence::PortableText));
    if (parts.has_prompt) action->setStatusTip(qs(parts.prompt));
    if (parts.has_tooltip) action->setToolTip(qs(parts.tooltip));
}

void text_relabel_menu(QMenu* menu) {
    if (menu == nullptr) return;
    for (QAction* item : menu->actions()) {
        QMenu* popup = item->menu();
        if (popup == nullptr) continue;
        // kept is 0 for a popup never labelled, since the property is unset. A nonzero item_data
        // is stored, so later passes use that id rather than the caption written here.
        const uint32_t kept = item->property(kTextIdProperty).toUInt();
        const PopupLabel label = text_relabel_popup(to_u16(popup->title()).c_str(), kept);
        if (label.item_data != 0) {
            item->setProperty(kTextIdProperty, label.item_data);
            popup->setTitle(qs(label.caption));
        }
        // Recursion reaches nested popups whether or not this popup's caption changed.
        text_relabel_menu(popup);
    }
}

uint32_t text_menu_caption_id(const QString& placeholder) {
    static const struct {
        const char* name;
        uint32_t id;
    } kCaptions[] = {{"?File", 27002},    {"?View", 27006}, {"?Help", 27007}, {"?Actions", 27003},
                     {"?Options", 27008}, {"?Edit", 27004}, {"?Admin", 27005}};
    // Matching is exact and case-sensitive.
    for (const auto& c : kCaptions)
        if (placeholder == QLatin1String(c.name)) return c.id;
    return 0;
}

bool qt_follow_language() {
    static QPointer<QTranslator> installed;
    static uint32_t installed_language = kLanguageEnglish;
    const uint32_t language = text_language();
    // Numbers follow the language as dates do, whatever becomes of Qt's catalog.
    follow_interface_numbers();
    // Nothing changes when the language is the same and needs no catalog or still has one. After a
    // failed load, installed is null, so the next call for that language tries to load again.
    if (language == installed_language && (language == kLanguageEnglish || installed != nullptr))
        return true;
    if (installed != nullptr) {
        QCoreApplication::removeTranslator(installed);
        delete installed;
    }
    installed_language = language;
    if (language == kLanguageEnglish) return true;
    auto* translator = new QTranslator(QCoreApplication::instance());
    // qtbase holds the texts of the widgets' own dialogs and buttons.
    if (!translator->load(QLocale(QLocale::Hungarian, QLocale::Hungary), QStringLiteral("qtbase"),
                          QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    QCoreApplication::installTranslator(translator);
    installed = translator;
    return true;
}

void text_relabel_all_windows() {
    qt_follow_language();
    // Swapping Qt's catalog has posted a language change to every window: each is told below,
    // at once and only once.
    QCoreApplication::removePostedEvents(nullptr, QEvent::LanguageChange);
    for (QWidget* w : QApplication::topLevelWidgets()) {
        // Popups own no texts of their own; their window relabels them.
        if (w->windowType() == Qt::Popup || w->windowType() == Qt::Desktop) continue;
        QEvent change(QEvent::LanguageChange);
        QCoreApplication::sendEvent(w, &change);
    }
}
