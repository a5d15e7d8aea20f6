/*
 * Gives the properties dialog's entry point, which answers 1 and shows nothing.
 */
#include "ui/pack_properties_dlg.h"

int run_pack_properties(QWidget*) {
    return 1;
}
