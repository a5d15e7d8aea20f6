// The button row of the program's dialogs: OK (the default button, named "IDOK") and, where the
// dialog has one, Cancel ("IDCANCEL"), right-aligned under the dialog's content. The buttons end
// the dialog through its accept() and reject(), so a dialog that overrides those decides what
// OK and Cancel do; their texts are set by the dialog's UpdateTexts.
#pragma once

#include <QDialog>
#include <QHBoxLayout>
#include <QPushButton>

struct DialogButtons {
    QPushButton* ok;
    QPushButton* cancel;  // null without Cancel
    QHBoxLayout* row;
};

DialogButtons dialog_buttons(QDialog* dialog, bool with_cancel);
