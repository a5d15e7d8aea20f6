// The interface's part of opening a pack's file with its usual program: which program opens it.
// Everything else (the work folder, the content stamp, running the program and the questions
// after it) is below the windows, in client/member_viewer.h.
#pragma once

#include <string>

#include "client/member_viewer.h"

// The command template that opens a file: the desktop's association for its extension, else
// the "Choose program" dialog. "" when the user chose none.
std::u16string member_open_command(const char16_t* path);
