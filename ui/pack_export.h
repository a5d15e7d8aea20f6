// Unpacking the selected pack into a folder on the disk: the files handed to a file manager by
// the clipboard or a drag, and any other export of a pack's files.
#pragma once

class QWidget;

// Downloads the selected pack and unpacks it into the existing folder, inside an unpacking
// progress run. The program's temporary drive must hold the pack and the folder's drive its
// files, each with 8 MiB to spare; otherwise the message says which and last_error is
// ERR_NOT_ENOUGH_SPACE. A password record is written out as readable XML. The downloaded pack
// file is deleted in any case. 0 on success, 1 when a step failed (its message was shown).
int export_selected_pack(QWidget* main_window, const char16_t* folder);
