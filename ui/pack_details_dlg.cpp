#include "ui/pack_details_dlg.h"

int run_pack_details(QWidget*) {
    return 1;
}
