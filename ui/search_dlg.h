// The modeless search dialog: finds packs by title and by member file name.
#pragma once

#include <QString>

#include <functional>

class CMainFrame;

// Shows the frame's search dialog, making it when it is not open (its pointer is kept in
// frame->search_dialog until it closes). go_to selects a hit's folder and pack in the views.
using SearchGoTo = std::function<bool(const QString& dir_id, const QString& pack_id)>;
void show_search_dialog(CMainFrame* frame, SearchGoTo go_to);
