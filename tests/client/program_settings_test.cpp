#include "client/program_settings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codecs/settings.h"
#include "foundation/xml.h"
#include "helpers/scratch_folder.h"

namespace {

using ProgramSettings::ViewCommand;

class ViewCommands : public ScratchFolder {
protected:
    void SetUp() override {
        ScratchFolder::SetUp();
        ASSERT_EQ(ProgramSettings::use_file(wat("Settings.dat").c_str()), 0);
    }
    void TearDown() override {
        ProgramSettings::use_file(nullptr);
        ScratchFolder::TearDown();
    }
    // Stores the Commands value as the document text given.
    void store(const std::string& text) {
        xml doc;
        ASSERT_EQ(doc.parse(nullptr, text.c_str()), 0) << text;
        ASSERT_EQ(ProgramSettings::write_document("Commands", &doc), 0);
    }
};

std::string entry(const std::string& fields) {
    return "<command>" + fields + "</command>";
}

// A command line is run as it is read: one longer than the program stores is never cut into
// another command (a lost closing quote or file placeholder), whatever its last character.
TEST_F(ViewCommands, OnlyEntriesWithAWholeCommandLineAreTaken) {
    const std::string longest(ProgramSettings::kViewCommandLineMax, 'v');
    store("<commands>" + entry("<command_line>gedit %s</command_line><name>gedit</name>") +
          entry("<name>no line</name>") + entry("<command_line></command_line><name>e</name>") +
          entry("<command_line>" + longest + "x</command_line><name>too long</name>") +
          entry("<command_line>" + longest.substr(1) + "\xf0\x9f\x97\x82</command_line>") +
          entry("<command_line>" + longest + "</command_line>") +
          entry("<command_line>view %s</command_line><name>" +
                std::string(ProgramSettings::kViewCommandNameMax + 1, 'n') + "</name>") +
          "</commands>");
    const std::vector<ViewCommand> read = ProgramSettings::read_view_commands();
    ASSERT_EQ(read.size(), 3u);
    EXPECT_EQ(read[0].command_line, u"gedit %s");
    EXPECT_EQ(read[0].name, u"gedit");
    EXPECT_EQ(read[1].command_line, std::u16string(longest.begin(), longest.end()));
    EXPECT_EQ(read[1].name, u"");
    // A name is only shown: a long one is cut, and the command stays.
    EXPECT_EQ(read[2].command_line, u"view %s");
    EXPECT_EQ(read[2].name, std::u16string(ProgramSettings::kViewCommandNameMax, u'n'));
}

TEST_F(ViewCommands, StoredCommandsReadBackAndNoneLeavesTheValue) {
    EXPECT_TRUE(ProgramSettings::read_view_commands().empty());
    const std::vector<ViewCommand> commands = {{u"\"/opt/my viewer/view\" \"%s\"", u"view"},
                                               {u"K\u00e9pn\u00e9z\u0151 %s", u""}};
    ASSERT_EQ(ProgramSettings::write_view_commands(commands), 0);
    ASSERT_EQ(ProgramSettings::write_view_commands({}), 0);
    const std::vector<ViewCommand> read = ProgramSettings::read_view_commands();
    ASSERT_EQ(read.size(), commands.size());
    for (size_t i = 0; i < read.size(); ++i) {
        EXPECT_EQ(read[i].command_line, commands[i].command_line);
        EXPECT_EQ(read[i].name, commands[i].name);
    }
    // Another value of another root is no list of commands.
    xml other;
    ASSERT_EQ(other.parse(nullptr,
                          "<Settings><command><command_line>x</command_line></command>"
                          "</Settings>"),
              0);
    ASSERT_EQ(ProgramSettings::write_document("Commands", &other), 0);
    EXPECT_TRUE(ProgramSettings::read_view_commands().empty());
}

}  // namespace
