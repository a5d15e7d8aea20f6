// The store at the program's start, before the server runs: its base files are checked, the
// store follows a program folder that has moved, and Config is filled for it.
//
// User-interface thread only.
#pragma once

// Reads the authentication database and this vault's catalog ("stickVaulto-00.vto") through the
// store (StoreHandler::read_at_start): the store catalog is taken from the container folder or,
// when its copy there is damaged, from a mirror, and each file from the first container whose
// copy verifies, a damaged copy being repaired from it; the database must load as an encrypted
// document with its root. Then writes the settings value PrimaryContainer (plain) with the
// container folder; when the store catalog names another path for the container (the program
// folder moved to another drive or folder), saves the new one through the store, so that every
// container and the change record follow it (StoreHandler::follow_moved_container); and fills
// Config with the program name, the holder's name from the authentication database (at most 64
// characters) and the container folder. 0 once Config is filled; 1 with last_error
// (ERR_FILE_NOT_EXIST for a base file no container holds, ERR_FILE_CORRUPT for one no container
// holds a good copy of, the load's error for a catalog or database that does not load), which
// the caller reports (16104).
int store_open_at_start(const char16_t* container);
