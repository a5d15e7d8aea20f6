/*
 * Builds a dialog's button row: the buttons are parented to the dialog, while the returned layout
 * has no parent until the caller adds it; the stretch pushes the buttons right, and without Cancel
 * cancel stays null.
 */
#include "ui/widgets/dialog_buttons.h"

DialogButtons dialog_buttons(QDialog* dialog, bool with_cancel) {
    DialogButtons b{new QPushButton(dialog), nullptr, new QHBoxLayout};
    b.ok->setObjectName(QStringLiteral("IDOK"));
    b.ok->setDefault(true);
    QObject::connect(b.ok, &QPushButton::clicked, dialog, &QDialog::accept);
    b.row->addStretch(1);
    b.row->addWidget(b.ok);
    if (with_cancel) {
        b.cancel = new QPushButton(dialog);
        b.cancel->setObjectName(QStringLiteral("IDCANCEL"));
        QObject::connect(b.cancel, &QPushButton::clicked, dialog, &QDialog::reject);
        b.row->addWidget(b.cancel);
    }
    return b;
}
