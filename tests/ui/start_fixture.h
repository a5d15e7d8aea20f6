// What the start-up tests share: a scratch tree per test with the program's private temporary
// folder inside it, a script that acts on modal dialogs as a user would (typing into fields and
// pressing buttons while the dialog runs), and a whole first start through those dialogs.
#pragma once

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QDirIterator>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest>

#include <cstdlib>
#include <functional>
#include <vector>

#include "foundation/file_helpers.h"
#include "foundation/hooks.h"
#include "ui/app/vaulto_app.h"
#include "ui/widgets/qt_text.h"

// A scratch tree: TMPDIR points into it and XDG_RUNTIME_DIR is unset, so the program's private
// temporary folder (and with it the lock, the home and the temporary folder) is the test's own.
class Scratch {
public:
    Scratch() : dir_(base() + "/svui-XXXXXX") {
        dir_.setAutoRemove(true);
        QDir(dir_.path()).mkpath("tmp");
        QDir(dir_.path()).mkpath("app");
        unsetenv("XDG_RUNTIME_DIR");
        setenv("TMPDIR", QByteArray(path("tmp").toUtf8()).constData(), 1);
        hooks_reset();
    }
    QString path(const QString& rel) const { return dir_.path() + "/" + rel; }
    // The program folder of the tests.
    QString app() const { return path("app"); }
    QString container() const { return path("app/stickVaultoContainer"); }
    // The user's private temporary folder.
    QString private_temp() const {
        char16_t sys[kPathCapacity] = {};
        if (temp_system_path(sys, kPathCapacity) != 0) return {};
        return qs(sys);
    }

private:
    // Taken once, before the first scratch tree points TMPDIR elsewhere.
    static QString base() {
        static const QString path = QDir::tempPath();
        return path;
    }
    QTemporaryDir dir_;
};

// Every file below a folder, as paths relative to it, sorted.
inline QStringList files_below(const QString& folder) {
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) files << QDir(folder).relativeFilePath(it.next());
    files.sort();
    return files;
}

// The texts of the message boxes the headless hook was asked since the last reset.
inline QStringList boxes() {
    QStringList texts;
    for (const HookQuestion& q : hook_questions()) texts << qs(q.text);
    return texts;
}

// Acts on modal dialogs in turn: each step waits until the active modal dialog is the one named
// and then runs its action (which types and clicks). A dialog nobody expects, or one that stays
// unanswered, is rejected after a few seconds and noted, so a test never hangs.
class ModalScript : public QObject {
public:
    using Action = std::function<void(QDialog*)>;

    ModalScript() {
        connect(&timer_, &QTimer::timeout, this, [this] { poll(); });
        timer_.start(10);
    }
    ModalScript& on(const QString& dialog, Action action) {
        steps_.push_back({dialog, std::move(action)});
        return *this;
    }
    bool finished() const { return next_ == steps_.size(); }
    QStringList problems;

    // --- Actions ---
    static QLineEdit* edit(QDialog* d, const QString& id) {
        if (auto* combo = d->findChild<QComboBox*>(id)) return combo->lineEdit();
        return d->findChild<QLineEdit*>(id);
    }
    static void type(QDialog* d, const QString& id, const QString& text) {
        QLineEdit* e = edit(d, id);
        QVERIFY2(e != nullptr, qPrintable(id));
        e->setFocus();
        e->selectAll();
        QTest::keyClick(e, Qt::Key_Backspace);
        // Key by key; characters beyond ASCII come as key events that carry their text.
        for (const QChar c : text) {
            if (c.unicode() < 128)
                QTest::keyClick(e, c.toLatin1());
            else
                QTest::sendKeyEvent(QTest::Click, e, Qt::Key_unknown, QString(c), Qt::NoModifier);
        }
    }
    static void click(QDialog* d, const QString& id) {
        auto* button = d->findChild<QPushButton*>(id);
        QVERIFY2(button != nullptr, qPrintable(id));
        QTest::mouseClick(button, Qt::LeftButton);
    }
    static void cancel(QDialog* d) { click(d, "IDCANCEL"); }
    static void ok(QDialog* d) { click(d, "IDOK"); }

private:
    struct Step {
        QString dialog;
        Action action;
    };
    void poll() {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr || !dialog->isVisible()) return;
        if (queued_) return;
        if (next_ < steps_.size() && dialog->objectName() == steps_[next_].dialog) {
            // The action runs as an event of its own, so that this timer keeps firing while a
            // dialog the action opens runs its own loop.
            Step step = steps_[next_++];
            waited_ = 0;
            queued_ = true;
            QPointer<QDialog> target(dialog);
            QTimer::singleShot(0, this, [this, step, target] {
                queued_ = false;
                if (target) step.action(target);
            });
            return;
        }
        if (++waited_ > 500) {
            problems << "unanswered dialog " + dialog->objectName();
            waited_ = 0;
            dialog->reject();
        }
    }

    QTimer timer_;
    std::vector<Step> steps_;
    size_t next_ = 0;
    int waited_ = 0;
    bool queued_ = false;
};

// The rows of the login history dialog's status column, top down.
inline QStringList history_statuses(QDialog* d) {
    QStringList statuses;
    auto* list = d->findChild<QTreeWidget*>("26249");
    for (int i = 0; list != nullptr && i < list->topLevelItemCount(); ++i)
        statuses << list->topLevelItem(i)->text(2);
    return statuses;
}

// The steps of a start that logs in; the login history's statuses go to history when given.
inline void script_login(ModalScript& script, const QString& login, const QString& password,
                         QStringList* history = nullptr) {
    script
        .on("26200",
            [=](QDialog* d) {
                ModalScript::type(d, "26201", login);
                ModalScript::type(d, "26203", password);
                ModalScript::ok(d);
            })
        .on("26244", [=](QDialog* d) {
            if (history != nullptr) *history = history_statuses(d);
            ModalScript::ok(d);
        });
}

// The steps of a first start that agrees, sets up the holder and the first user and logs in.
inline void script_first_start(ModalScript& script, const QString& holder, const QString& login,
                               const QString& password, QStringList* history = nullptr) {
    script.on("27380", ModalScript::ok).on("27350", [=](QDialog* d) {
        ModalScript::type(d, "27352", holder);
        ModalScript::type(d, "27354", login);
        ModalScript::type(d, "27356", password);
        ModalScript::ok(d);
    });
    script_login(script, login, password, history);
}
