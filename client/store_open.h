// The store at the program's start, before the server runs: its base files are checked, the
// store follows a program folder that has moved, and Config is filled for it.
//
// User-interface thread only.
#pragma once

// Checks that the container folder holds the three base files in its hashed layout
// ("store-catalog-00.dat", "authent-database-00.adb", "stickVaulto-00.vto") and that the store
// catalog and the authentication database load as encrypted documents with their roots; writes
// the settings value PrimaryContainer (plain) with the container folder; when the store catalog
// names another path for the container (the program folder moved to another drive or folder),
// saves the new one through the store, so that every container and the change record follow it
// (StoreHandler::follow_moved_container); and fills Config with the program name, the holder's
// name from the authentication database (at most 64 characters) and the container folder.
// 0 once Config is filled; 1 with last_error (ERR_FILE_NOT_EXIST for a missing base file, the
// load's error for one that does not load) when a base file is missing or does not load, which
// the caller reports (16104).
int store_open_at_start(const char16_t* container);
