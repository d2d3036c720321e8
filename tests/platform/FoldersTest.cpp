/*
 * Checks how the program and data folders are chosen and how the command line that may name them
 * is judged. Folder options win over environment variables, and these win over defaults taken from
 * the executable's location and the XDG data folder. The chosen folders and the environment are
 * shared by the whole process, so the fixture clears both before each of its tests and puts the
 * environment back afterwards.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>
#include <vector>

#include "Folders.h"

namespace {

// Runs each test without the three variables that steer the folders, then restores them, so
// neither the caller's environment nor an earlier test changes a result.
class FoldersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"VELMARIS_PROGRAM_DIR", "VELMARIS_DATA_DIR", "XDG_DATA_HOME"}) {
      const char* value = getenv(name);
      // The value is copied before unsetenv, since getenv's pointer need not outlive that call. An
      // absent optional keeps "was not set" apart from "was set to an empty text".
      saved_.push_back({name, value != nullptr ? std::optional<std::string>(value) : std::nullopt});
      unsetenv(name);
    }
    // An empty folder takes away a setting from an earlier Parse, so the environment and the
    // defaults count again.
    platform::SetProgramFolder("");
    platform::SetDataFolder("");
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
    platform::SetProgramFolder("");
    platform::SetDataFolder("");
  }

  static void Parse(std::vector<std::string> arguments) {
    // The program name goes in first because argument parsing starts after argv[0]. It must happen
    // before the pointers below are taken, as the insert moves the strings.
    arguments.insert(arguments.begin(), "program");
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    // The closing null pointer follows the C convention for argv and is not part of the count
    // passed on.
    argv.push_back(nullptr);
    platform::ParseFolderOptions(static_cast<int>(arguments.size()), argv.data());
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(FoldersTest, ProgramFolderDefaultsToTheExecutablesFolder) {
  const std::string executable = platform::ExecutablePath();
  ASSERT_FALSE(executable.empty());
  // Ties the test to the name of its binary: renaming the test program means changing this text
  // too.
  EXPECT_EQ(executable.substr(executable.rfind('/') + 1), "platform_tests");
  EXPECT_EQ(platform::ProgramFolder(), executable.substr(0, executable.rfind('/')));
}

TEST_F(FoldersTest, DataFolderFollowsXdgWhenNothingElseIsGiven) {
  const char* home = getenv("HOME");
  ASSERT_NE(home, nullptr);
  EXPECT_EQ(platform::DataFolder(), std::string(home) + "/.local/share/Velmaris/MailServer");
  // The trailing slash checks that the joined path doesn't get a double one.
  setenv("XDG_DATA_HOME", "/srv/xdg/", 1);
  EXPECT_EQ(platform::DataFolder(), "/srv/xdg/Velmaris/MailServer");
  setenv("XDG_DATA_HOME", "relative/xdg", 1);  // ignored, as the XDG rules say
  EXPECT_EQ(platform::DataFolder(), std::string(home) + "/.local/share/Velmaris/MailServer");
}

TEST_F(FoldersTest, CommandLineBeatsEnvironmentBeatsDefault) {
  setenv("VELMARIS_DATA_DIR", "/env/data/", 1);
  setenv("VELMARIS_PROGRAM_DIR", "/env/program", 1);
  EXPECT_EQ(platform::DataFolder(), "/env/data");
  EXPECT_EQ(platform::ProgramFolder(), "/env/program");

  // Both spellings are used, "=value" and a value in the next word, with unrelated words between
  // them that must be skipped. The environment variables are still set here, so the results show
  // the command line winning. "/cli/data//" loses both slashes.
  Parse({"--verbose", "--data-dir=/cli/data//", "other", "--program-dir", "/cli/program"});
  EXPECT_EQ(platform::DataFolder(), "/cli/data");
  EXPECT_EQ(platform::ProgramFolder(), "/cli/program");
}

TEST_F(FoldersTest, IncompleteOrLookalikeOptionsAreLeftAlone) {
  // The first word merely begins like --data-dir, and the second option is last and has no value.
  // Neither may change a folder, so both defaults remain.
  Parse({"--data-directory=/wrong", "--program-dir"});
  const std::string executable = platform::ExecutablePath();
  EXPECT_EQ(platform::DataFolder(),
            std::string(getenv("HOME")) + "/.local/share/Velmaris/MailServer");
  EXPECT_EQ(platform::ProgramFolder(), executable.substr(0, executable.rfind('/')));
}

}  // namespace

TEST(FolderOptionWordsTest, CountsTheOptionAndItsValue) {
  // The number is how many words of the command line belong to the option: 2 when the value is the
  // next word, 1 when it follows "=", 0 for anything else. "--program-dir=" still counts as 1
  // although its value is empty.
  const std::pair<std::string, int> cases[] = {
      {"--data-dir", 2},  {"--data-dir=/x", 1}, {"--program-dir", 2}, {"--program-dir=", 1},
      {"--data-dirx", 0}, {"--help", 0},        {"-platform", 0},     {"", 0},
  };
  for (const auto& [argument, words] : cases) {
    EXPECT_EQ(platform::FolderOptionWords(argument), words) << argument;
  }
}

TEST(CheckProgramArgumentsTest, KnowsTheFolderOptionsHelpAndVersionAndRefusesTheRest) {
  using R = platform::TProgramArguments;
  // The rows fix the priorities: a folder option takes the next word whatever it looks like, help
  // wins over version in either order, and a missing or empty folder value is refused. With
  // qtOptions set, known single-dash options pass, but "-platform" still needs its value and "-x"
  // stays refused.
  const struct {
    std::vector<std::string> arguments;
    bool qtOptions;
    R result;
  } cases[] = {
      {{}, false, R::Run},
      {{"--data-dir", "/d", "--program-dir=/p"}, false, R::Run},
      {{"--data-dir", "--help"}, false, R::Run},  // "--help" is the folder's value
      {{"-h"}, false, R::Help},
      {{"--program-dir", "/p", "--help"}, false, R::Help},
      {{"--version"}, false, R::Version},
      {{"-V"}, true, R::Version},
      {{"--version", "--help"}, false, R::Help},
      {{"--data-dir"}, false, R::Refused},  // the value is missing
      {{"--program-dir", "/p", "--data-dir"}, true, R::Refused},
      {{"--data-dir="}, false, R::Refused},
      {{"--data-dir", ""}, false, R::Refused},
      {{"--verbose"}, false, R::Refused},
      {{"extra"}, false, R::Refused},
      {{"extra"}, true, R::Refused},
      {{"-x"}, true, R::Refused},
      {{"-platform", "offscreen"}, false, R::Refused},
      {{"-platform", "offscreen"}, true, R::Run},  // Qt's own options are left to Qt
      {{"-platform=offscreen", "-reverse"}, true, R::Run},
      {{"-platform"}, true, R::Refused},
      {{"-platform", "offscreen", "--verbose"}, true, R::Refused},
  };
  for (const auto& c : cases) {
    std::vector<std::string> words = {"program"};
    words.insert(words.end(), c.arguments.begin(), c.arguments.end());
    // Pointers are taken once all words are in place, since a growing vector could move them. No
    // null pointer closes this list, so the count alone bounds it.
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    EXPECT_EQ(platform::CheckProgramArguments(static_cast<int>(argv.size()), argv.data(), "program",
                                              c.qtOptions),
              c.result)
        << testing::PrintToString(c.arguments);
  }
}
