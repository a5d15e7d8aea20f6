/*
 * show_search_dialog does nothing with its frame or callback and returns at once.
 */
#include "ui/search_dlg.h"

void show_search_dialog(CMainFrame*, SearchGoTo) {}
