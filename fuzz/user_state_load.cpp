// The user state table as the server loads it from its store at start, then read and extended by
// a login (fuzz/authent_documents.h).
constexpr char kFuzzedFile[] = "userstate-table-00.dat";
constexpr char kOtherFile[] = "authent-database-00.adb";
#include "fuzz/authent_documents.h"
