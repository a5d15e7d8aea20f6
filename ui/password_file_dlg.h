// Password records: a pack of subtype "password_file" holding one record document, shown and
// edited in CPasswordFileDlg.
#pragma once

class QWidget;

// New password file: an empty record, stored as a new pack in the current folder when saved.
int new_password_file(QWidget* main_window);
// Pack open of the selected pack of subtype "password_file". 0 when the dialog ran.
int open_selected_password_pack(QWidget* main_window);
