/*
 * Both password-file entry points return 1 at once, running no dialog.
 */
#include "ui/password_file_dlg.h"

int new_password_file(QWidget*) {
    return 1;
}
int open_selected_password_pack(QWidget*) {
    return 1;
}
