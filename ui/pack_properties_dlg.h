// The properties and rights dialog of the selected pack.
#pragma once

class QWidget;

// Reads the selected pack's rights record and runs the dialog on it. 0 when it ran.
int run_pack_properties(QWidget* main_window);
