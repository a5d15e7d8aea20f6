/*
 * All three functions ignore their arguments, and vault_views_go_to always returns false.
 */
#include "ui/vault_views.h"

void install_vault_views(CMainFrame*) {}
void vault_views_refresh(CMainFrame*) {}
bool vault_views_go_to(CMainFrame*, const QString&, const QString&) {
    return false;
}
