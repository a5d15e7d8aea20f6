// The held vault key, unmasked: for the client's own code (the data manager and the pack jobs)
// only. The windowed interface never includes this header; it asks the pack jobs
// (client/pack_jobs.h), which fetch the key for the length of one job and wipe their copy.
#pragma once

#include <cstddef>

namespace DataMan {

// Copies the unmasked key (or "" when none is held) and a NUL into buffer. ERR_OPEN when no
// vault is open (see set_vault_open_check), ERR_BUFFER_LENGTH for a size under 33.
[[nodiscard]] int get_vaulto_key(char* buffer, size_t size);
// The test get_vaulto_key makes: true when the client has its current vault open. The data
// manager installs it; with none installed no vault counts as open.
using VaultOpenCheck = bool (*)();
void set_vault_open_check(VaultOpenCheck check);

}  // namespace DataMan
