/*
 * Ignores all its arguments and returns 1 on every call.
 */
#include "ui/pack_details_dlg.h"

int run_pack_details(QWidget*, const QString&, const QString&) {
    return 1;
}
