// The main window's commands that act on the data manager's selected pack and current folder
// without needing the views themselves: New pack, New file, New password file, Export, Pack open,
// Properties, Find, Change password, Login info, Change language, Settings, Exit.
#pragma once

class CMainFrame;

void install_frame_commands(CMainFrame* frame);
