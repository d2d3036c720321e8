/*
 * Checks how the service's settings are read from an INI file, corrected and written back, along
 * with the timer scale and the description file. Tests work in a temporary folder; Write() fills
 * the INI there and returns its path, which goes straight into Read(). Missing or unusable values
 * give defaults, and corrections leave a text in Warnings. No service is started.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "HTTPClientUtils.h"
#include "IniFiles.h"
#include "MailModule.h"
#include "MailServerTblUtils.h"
#include "TestFolder.h"

namespace {

class MailModuleTest : public ::testing::Test {
 protected:
  // Runs after failed tests too, so a scale set in one test cannot reach the next.
  void TearDown() override { ::unsetenv("VELMARIS_TIMER_SCALE"); }
  std::string Write(const std::string& text) {
    const std::string file = folder_ + "/VelmarisMailServerSrv.ini";
    // Each call replaces the file's former content. The stream is a temporary and closes at the
    // end of this statement, so the file is complete when its path is returned.
    std::ofstream(file) << text;
    return file;
  }
  TTestFolder folderMade_{"velmaris-module"};
  // Initialised from the member above it, so the order of these two matters.
  std::string folder_ = folderMade_.Path();
};

TEST_F(MailModuleTest, SettingsFallBackToTheLocalAddressAndDefaults) {
  // The IP key is present but empty, and the address passed in takes its place; the other keys are
  // absent and get their defaults.
  const TServiceSettings s = TServiceSettings::Read(Write("[ServiceSocket]\nIP=\n"), "10.1.2.3", 0);
  EXPECT_EQ(s.IP, "10.1.2.3");
  EXPECT_EQ(s.Port, 14091);
  EXPECT_EQ(s.ViewerAddresses, "");
  EXPECT_EQ(s.MaxFrameBytes, 256ull * 1024 * 1024);
  EXPECT_EQ(s.KeyPassPhrase, "kelvonuq");
  EXPECT_EQ(s.PublicAddressURL, DefaultPublicAddressURL);
  EXPECT_EQ(s.DefaultServicePassword, "velmarismailserver");
  EXPECT_EQ(s.MailServersCryptKey, std::string(ShippedMailServersCryptKey));
}

TEST_F(MailModuleTest, SettingsAreReadFromTheServiceSocketSection) {
  // The values here differ from the defaults, so a key that was not read would show.
  const TServiceSettings s = TServiceSettings::Read(
      Write("[ServiceSocket]\nIP=192.168.5.5\nPort=15000\nViewerAddresses=10.0.0.7,10.0.0.8\n"
            "MaxFrameBytes=1048576\nKeyPassPhrase=geheim\nPublicAddressURL=\n"
            "DefaultServicePassword=anders\nMailServersCryptKey=listenschluessel\n"),
      "10.1.2.3", 0);
  EXPECT_EQ(s.IP, "192.168.5.5");
  EXPECT_EQ(s.Port, 15000);
  EXPECT_EQ(s.ViewerAddresses, "10.0.0.7,10.0.0.8");
  EXPECT_EQ(s.MaxFrameBytes, 1048576u);
  EXPECT_EQ(s.KeyPassPhrase, "geheim");
  // An empty URL is kept as a choice; only a missing key brings the default. An empty IP, by
  // contrast, is replaced.
  EXPECT_EQ(s.PublicAddressURL, "");  // no lookup
  EXPECT_EQ(s.DefaultServicePassword, "anders");
  EXPECT_EQ(s.MailServersCryptKey, "listenschluessel");
}

// Frame limits and connection caps: unreadable text, 0 where 0 means nothing, and values
// below the least give a warning naming the value used; 0 switches a cap off without one.
TEST_F(MailModuleTest, LimitsOutOfRangeAreCorrectedWithAWarning) {
  const uint64_t mib = 1024 * 1024;
  struct TCase {
    const char* Lines;
    // The budget never stays below the frame limit: a budget of 1 MiB with the default limit of
    // 256 MiB is raised to 256 MiB.
    uint64_t Frame, Budget;
    uint32_t Pending, PerAddress;
    bool Warned;
    // The TLS server's further limits.
    uint64_t Login = 64 * 1024, CloseQueued = 64 * mib;
    // These fields have defaults, so a row names them only as far as it differs.
    uint32_t Handshakes = 0, StalledMs = 30000, ProgressMs = 10000;
  };
  // Text that is no number gives the default, and so does 0 or less for a frame size. A number
  // that is merely too small is raised to the least allowed: 100 becomes 65536 for MaxFrameBytes,
  // and 5 ms becomes 1000 for a stalled write. The queue limit for closing is raised to the pause
  // limit, here from 2 MiB to 4 MiB.
  const TCase cases[] = {
      {"", 256 * mib, 512 * mib, 500, 50, false},
      {"MaxFrameBytes=100\n", 64 * 1024, 512 * mib, 500, 50, true},
      {"MaxFrameBytes=abc\n", 256 * mib, 512 * mib, 500, 50, true},
      {"MaxFrameBytes=-5\n", 256 * mib, 512 * mib, 500, 50, true},
      {"MaxFrameBytes=0\n", 256 * mib, 512 * mib, 500, 50, true},
      {"MaxFrameBytes=1048576\nFrameBudgetBytes=2097152\n", mib, 2 * mib, 500, 50, false},
      {"FrameBudgetBytes=1048576\n", 256 * mib, 256 * mib, 500, 50, true},
      {"FrameBudgetBytes=0\n", 256 * mib, 512 * mib, 500, 50, true},
      {"MaxPendingConnections=0\nMaxPendingPerAddress=0\n", 256 * mib, 512 * mib, 0, 0, false},
      {"MaxPendingConnections=20\nMaxPendingPerAddress=x\n", 256 * mib, 512 * mib, 20, 50, true},
      {"LoginFrameBytes=100\n", 256 * mib, 512 * mib, 500, 50, true, 4096},
      {"LoginFrameBytes=131072\nHandshakesPerSecond=200\n", 256 * mib, 512 * mib, 500, 50, false,
       128 * 1024, 64 * mib, 200},
      {"HandshakesPerSecond=0\nStalledWriteMilliseconds=5\n", 256 * mib, 512 * mib, 500, 50, true,
       64 * 1024, 64 * mib, 0, 1000},
      {"PauseReadBytes=4194304\nCloseQueuedBytes=2097152\n", 256 * mib, 512 * mib, 500, 50, true,
       64 * 1024, 4 * mib},
      {"FrameProgressMilliseconds=zehn\n", 256 * mib, 512 * mib, 500, 50, true},
      {"FrameProgressMilliseconds=0\n", 256 * mib, 512 * mib, 500, 50, true},
  };
  for (const TCase& c : cases) {
    const TServiceSettings s =
        TServiceSettings::Read(Write(std::string("[ServiceSocket]\n") + c.Lines), "", 0);
    EXPECT_EQ(s.MaxFrameBytes, c.Frame) << c.Lines;
    EXPECT_EQ(s.FrameBudgetBytes, c.Budget) << c.Lines;
    EXPECT_EQ(s.MaxPendingConnections, c.Pending) << c.Lines;
    EXPECT_EQ(s.MaxPendingPerAddress, c.PerAddress) << c.Lines;
    EXPECT_EQ(s.Connections.LoginFrameBytes, c.Login) << c.Lines;
    EXPECT_EQ(s.Connections.CloseQueuedBytes, c.CloseQueued) << c.Lines;
    EXPECT_EQ(s.Connections.HandshakesPerSecond, c.Handshakes) << c.Lines;
    EXPECT_EQ(s.Connections.StalledWriteMilliseconds, c.StalledMs) << c.Lines;
    EXPECT_EQ(s.Connections.FrameProgressMilliseconds, c.ProgressMs) << c.Lines;
    // Each row has at most one value to correct, so one warning is the most that can come.
    EXPECT_EQ(s.Warnings.size(), c.Warned ? 1u : 0u) << c.Lines;
  }
}

TEST_F(MailModuleTest, TemplateHoldsEveryKeyAndTheDatabaseFolder) {
  const TServiceSettings s = TServiceSettings::Defaults("10.1.2.3", 0);
  const std::string file = folder_ + "/VelmarisMailServerSrv_.ini";
  ASSERT_TRUE(s.WriteTemplate(file, "/data/Database"));
  const TIniFile ini(file);
  // "?" as the fallback tells a missing key from one that is present but empty.
  EXPECT_EQ(ini.ReadString("ServiceSocket", "IP", "?"), "10.1.2.3");
  EXPECT_EQ(ini.ReadString("ServiceSocket", "Port", "?"), "14091");  // the port 0 stands for
  // Only the presence of these keys is tested, since some may well be empty.
  for (const char* key : {"ViewerAddresses", "MaxFrameBytes", "FrameBudgetBytes",
                          "MaxPendingConnections", "MaxPendingPerAddress", "KeyPassPhrase",
                          "PublicAddressURL", "DefaultServicePassword", "MailServersCryptKey",
                          "LoginFrameBytes", "HandshakesPerSecond", "FrameProgressMilliseconds"})
    EXPECT_TRUE(ini.ValueExists("ServiceSocket", key)) << key;
  EXPECT_EQ(ini.ReadString("Path", "DataBase", "?"), "/data/Database");
  EXPECT_FALSE(ini.SectionExists("Service"));  // the description has a file of its own
  // Read back, the template gives the same settings.
  const TServiceSettings back = TServiceSettings::Read(file, "10.1.2.3", 0);
  EXPECT_EQ(back.MaxFrameBytes, s.MaxFrameBytes);
  EXPECT_EQ(back.KeyPassPhrase, s.KeyPassPhrase);
  EXPECT_EQ(back.Connections.StalledQueueBytes, s.Connections.StalledQueueBytes);
  // What the template writes must pass the reader's own checks without a correction.
  EXPECT_TRUE(back.Warnings.empty());
}

TEST_F(MailModuleTest, TimerScaleOnlyShortens) {
  // Only a number above 0 and up to 1 is taken; anything else counts as 1, so the variable can
  // speed timers up but never slow them down.
  const std::pair<const char*, double> cases[] = {
      {"0.01", 0.01}, {"1", 1.0}, {"2", 1.0}, {"0", 1.0}, {"-1", 1.0}, {"x", 1.0}, {"", 1.0}};
  for (const auto& [text, expected] : cases) {
    ::setenv("VELMARIS_TIMER_SCALE", text, 1);
    EXPECT_DOUBLE_EQ(TimerScaleFromEnvironment(), expected) << text;
  }
  EXPECT_EQ(ScaledMilliseconds(600000, 1.0), 600000u);
  EXPECT_EQ(ScaledMilliseconds(600000, 0.001), 600u);
  // 3000 × 0.0001 is 0.3, which would be 0 as a whole number and is raised to 1.
  EXPECT_EQ(ScaledMilliseconds(3000, 0.0001), 1u);  // never 0
}

// Port 0 (or below) in the INI or the options stands for the default port; the settings
// carry the port the service listens on.
TEST_F(MailModuleTest, PortZeroStandsForTheDefaultPort) {
  // Defaults() and Read() both replace the port, so neither can hand on a 0 or a negative number.
  EXPECT_EQ(TServiceSettings::Defaults("10.1.2.3", 0).Port, 14091);
  EXPECT_EQ(TServiceSettings::Defaults("10.1.2.3", -5).Port, 14091);
  EXPECT_EQ(TServiceSettings::Defaults("10.1.2.3", 15000).Port, 15000);
  EXPECT_EQ(TServiceSettings::Read(Write("[ServiceSocket]\nPort=0\n"), "", 0).Port, 14091);
  EXPECT_EQ(TServiceSettings::Read(Write("[ServiceSocket]\nPort=15001\n"), "", 0).Port, 15001);
}

// The description goes to a file of its own in the Registry folder, written once.
TEST_F(MailModuleTest, DescriptionHasAFileOfItsOwn) {
  ASSERT_TRUE(TVelmarisMailServerService::WriteDescription(folder_));
  const std::string file = folder_ + "/" + TVelmarisMailServerService::DescriptionFileName;
  EXPECT_EQ(TIniFile(file).ReadString("Service", "Description", "?"),
            "Velmaris Mail-Server Service");
  const auto written = std::filesystem::last_write_time(file);
  // Set back an hour, so that a second write would show even where file times are coarse.
  std::filesystem::last_write_time(file, written - std::chrono::hours(1));
  ASSERT_TRUE(TVelmarisMailServerService::WriteDescription(folder_));
  EXPECT_EQ(std::filesystem::last_write_time(file), written - std::chrono::hours(1));
  // Writing the description must not create the settings file as a side effect.
  EXPECT_FALSE(std::filesystem::exists(folder_ + "/VelmarisMailServerSrv.ini"));
}

}  // namespace
