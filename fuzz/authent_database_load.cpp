// The authentication database as the server loads it from its store at start, then used by the
// lookups of the other modules and by a login (fuzz/authent_documents.h).
constexpr char kFuzzedFile[] = "authent-database-00.adb";
constexpr char kOtherFile[] = "userstate-table-00.dat";
#include "fuzz/authent_documents.h"
