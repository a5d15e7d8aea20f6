// The first start's installation: makes, beside the program, the container folder
// "stickVaultoContainer" with a new store (store catalog, authentication database, user state
// table, the vault catalog with the stamp of a new vault key) and the first user's key file. It
// has no window: the initial-settings dialog asks for the holder, the login name and the password
// and calls it; its messages go through the hook table (foundation/hooks.h).
//
// The settings file may stand in the container folder before the store does (the language chosen
// in the agreement dialog is kept there). Such a folder is no store yet: for the time of the
// installation the file is held in memory and the folder removed, and the file is put back into
// the new store's folder, or into the old one when the installation did not happen.
//
// User-interface thread only.
#pragma once

#include <cstddef>

// The container folder's name inside the program folder.
constexpr char16_t kVaultContainerName[] = u"stickVaultoContainer";
// The program's name: its vault's id and login name, and the name of its home folder.
constexpr char kVaultProgramName[] = "stickVaulto";

// True when the container folder exists and holds nothing but the settings file.
bool container_holds_only_settings(const char16_t* container);

// Installs the store into program_folder for the holder and the first user (login name and
// password, which the caller has checked), in this order: a probe file shows that the container
// folder can be written (26868 with the program folder otherwise); the new vault key (10101
// when none can be made); the store (init_data_install, which shows its own messages); the
// first user's key file "<login>-00.vtk" put into the store, with Config filled for the store
// (27372 when a step fails). A failure after the store was made takes the container folder
// back. Nothing is left behind by a failure but the settings file put back where it was.
// 0 with the container folder in container (capacity characters); 1 with last_error otherwise.
int vault_install(const char16_t* program_folder, const char16_t* holder, const char16_t* login,
                  const char16_t* password, char16_t* container, size_t capacity);
