// The details dialog of an ordinary pack: its member files listed, exported, opened with their
// program and written back when changed.
#pragma once

#include <QString>

class QWidget;

// Runs the dialog on the data manager's selected pack, showing first the folder and member file
// named (empty: the pack's top level, nothing selected). 0 when it ran.
int run_pack_details(QWidget* parent, const QString& start_folder = QString(),
                     const QString& start_file = QString());
