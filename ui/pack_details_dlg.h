// The details dialog of an ordinary pack: its member files listed, exported, opened with their
// program and written back when changed.
#pragma once

class QWidget;

// Runs the dialog on the data manager's selected pack. 0 when it ran.
int run_pack_details(QWidget* main_window);
