#include "client/data_man.h"

#include <gtest/gtest.h>

#include "helpers/data_man_session.h"

namespace {

using DataManCommands = DataManSession;

TEST_F(DataManCommands, Smoke) {
    EXPECT_EQ(sign_in("anna", "wrong"), 1);
    EXPECT_EQ(last_error, ERR_INVALID_PASSWORD);
    for (auto& b : boxes()) printf("box: %s\n", b.c_str());
    EXPECT_FALSE(DataMan::is_logged_in());
    ASSERT_EQ(sign_in("anna"), 0);
    char* text = nullptr;
    DataMan::document()->to_string(0, nullptr, &text, XML_PRETTY);
    printf("%s\n", text);
    free(text);
    for (auto& b : boxes()) printf("box: %s\n", b.c_str());
    char key[33];
    EXPECT_EQ(DataMan::get_vaulto_key(key, sizeof key), 0);
    EXPECT_STREQ(key, kVaultKey);
}

}  // namespace
