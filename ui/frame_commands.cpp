#include "ui/frame_commands.h"

void install_frame_commands(CMainFrame*) {}
