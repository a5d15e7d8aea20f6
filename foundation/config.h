// The process-wide configuration: one document rooted at "Config", filled once at start-up, that
// tells every module the program's name, its home and temporary folders, the holder's name, the
// main store's first container and each module's home folder; plus the login fields of the
// running session (vault login name, user login name, user id and password).
//
// The document as create_default builds it (all text elements, UTF-8):
//   Config/program/name, Config/program/home_dir, Config/program/temp_dir,
//   Config/holder/holder_name, Config/main_store/store_id ("00"),
//   Config/main_store/container/path, Config/main_store/container/primary ("yes"),
//   Config/module (five: Log, Store, Authent, Control, State), each with name and home_dir.
//
// The login fields never leave this object except through get_login: nothing here writes them to
// a trace line, a message or a file. The password is wiped when it is replaced, at logout
// (clear_password) and at process exit.
//
// Everything here belongs to the user-interface thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/xml.h"

class Config {
public:
    // A vault login name, user login name, user id or password is at most kLoginLength
    // characters, counted in UTF-16 units like every such limit of the program. A login field
    // holds that many as UTF-8 and a terminator: a unit never takes more than three bytes (a
    // character outside the BMP takes four for its two units, a malformed byte one to three).
    static constexpr size_t kLoginLength = 16;
    static constexpr size_t kLoginFieldSize = kLoginLength * 3 + 1;

    // The number of leading bytes of the text that a login field keeps: its first kLoginLength
    // UTF-16 units, never part of a character (0 for null). Every place where a login name or
    // a password enters the program cuts it so, so that the password code, the key files and
    // these fields all rest on the same password.
    static size_t login_length(const char* text);

    // Builds the document from scratch (a second call rebuilds it): the program name, the home
    // folder (the system temporary folder joined with home_name), the program's temporary folder,
    // the holder and container, the five modules; and creates the Log, Control and State folders
    // under the home folder (an existing folder is fine). Returns 0; 1 with last_error when the
    // system temporary folder cannot be had, the home and module folders then being left empty
    // so nothing lands in a folder that is not the user's own.
    static int create_default(const char* program_name, const char* home_name,
                              const char16_t* holder_name, const char16_t* container_path);

    // Removes the module folders and then the home folder, each only when it is empty (an
    // orderly end leaves nothing of the run in the system temporary folder). Keeps last_error.
    static void remove_empty_folders();

    // The text of "Config/" followed by the formatted path (predicates move cursor 0 and the move
    // stays). A missing element, one without a value or not a text element, a null format, a
    // path over 377 characters or an argument that brings in a '[' or ']' of its own give a
    // constant "". The pointer stays valid until the configuration changes.
    // Before create_default the process ends: fatal_error("Config", "Invalid config...").
    static const char* get(const char* format, ...) __attribute__((format(printf, 1, 2)));

    // True once create_default has built the document.
    static bool is_filled();

    // Copies each non-null argument into its field, cut to login_length. A null argument leaves
    // its field as it was.
    static void set_login(const char* vault_login_name, const char* user_login_name,
                          const char* user_id, const char* password);
    // Copies each field into its non-null buffer (each at least kLoginFieldSize bytes).
    static void get_login(char* vault_login_name, char* user_login_name, char* user_id,
                          char* password);
    // Wipes the session's password (at logout); the names and the user id stay.
    static void clear_password();

    Config(const Config&) = delete;
    Config& operator=(const Config&) = delete;

private:
    // The one object lives for the whole process; its destructor clears the document and
    // wipes the login fields at exit.
    Config();
    ~Config();

    static Config instance_;

    xml document_;
    char vault_login_name_[kLoginFieldSize] = {};
    char user_login_name_[kLoginFieldSize] = {};
    char user_id_[kLoginFieldSize] = {};
    char password_[kLoginFieldSize] = {};
};
