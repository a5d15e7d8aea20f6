#include "ui/app/login_profile.h"

#include "client/program_settings.h"
#include "foundation/last_error.h"

namespace {

constexpr char kValue[] = "Login";
constexpr char kRoot[] = "login_profile";
constexpr char kUsers[] = "login_profile/users/user";
constexpr size_t kTextMax = 1025;

}  // namespace

void login_profile_load(xml* profile) {
    // No stored profile is the first start: an empty one, and no failure to report. An empty
    // document that cannot be made (memory) leaves the profile closed, which readers allow.
    KeepLastError keep;
    if (ProgramSettings::read_document(kValue, profile, kRoot) != 0 || !profile->is_open(0))
        (void)profile->create(nullptr, kRoot);
}

int login_profile_save(xml* profile) {
    return ProgramSettings::write_document(kValue, profile);
}

xml::cursor_id login_profile_user(xml* profile, const char* login_name, bool append) {
    xml::cursor_id c = xml::kNoCursor;
    if (login_name == nullptr || profile->duplicate_cursor(&c, 0) != 0) return xml::kNoCursor;
    // A profile without the list has no users yet.
    uint32_t users = 0;
    (void)profile->count(c, kUsers, &users);
    if (users != 0 && profile->find(c, kUsers, "user_login_name", login_name) == 0) return c;
    if (!append) {
        profile->close_cursor(c);
        return xml::kNoCursor;
    }
    // append needs the list's parent.
    uint32_t lists = 0;
    (void)profile->count(c, "login_profile/users", &lists);
    if ((lists == 0 && profile->append(c, "login_profile/users") != 0) ||
        profile->append(c, kUsers) != 0 ||
        profile->set_text(c, "login_profile/users/user/user_login_name", login_name) != 0) {
        profile->close_cursor(c);
        return xml::kNoCursor;
    }
    return c;
}

std::u16string login_profile_user_text(xml* profile, const char* login_name, const char* field) {
    xml::cursor_id c = login_profile_user(profile, login_name, false);
    if (c == xml::kNoCursor) return {};
    char16_t text[kTextMax] = {};
    const std::string path = std::string(kUsers) + "/" + field;
    {
        // A missing field is an empty text, not a failure.
        KeepLastError keep;
        (void)profile->get_wtext(c, path.c_str(), text, kTextMax);
    }
    profile->close_cursor(c);
    return text;
}
