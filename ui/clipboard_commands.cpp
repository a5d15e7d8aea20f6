/*
 * Installs no commands, leaves the enabling state unchanged and reports every drop as not packed.
 */
#include "ui/clipboard_commands.h"

#include "ui/main_frame_commands.h"

void install_clipboard_commands(CMainFrame*) {}
void fill_clipboard_state(const CMainFrame&, CommandState&) {}
bool PackDroppedFiles(const QMimeData*, const QString&, Qt::DropAction) {
    return false;
}
