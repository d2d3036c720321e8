/*
 * Runs the clipboard helpers against the application's one QClipboard, which all tests here share,
 * so each test puts its own content there before it looks. File names go in as one string with CR
 * LF between them and come back as a vector. Content from other programs is imitated by giving
 * QClipboard a QMimeData directly. Change notices are counted with a signal spy between
 * registering and unregistering a window.
 */
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QSignalSpy>
#include <QWidget>

#include "ClipboardUtils.h"

namespace {

using Files = std::vector<std::string>;

TEST(ClipboardUtilsTest, TextRoundTrip) {
  SetClipboardText("Grüße\tzwei");
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "Grüße\tzwei");
  // The text set before makes this check count: an empty string has to replace it, not be ignored.
  SetClipboardText("");
  EXPECT_TRUE(QGuiApplication::clipboard()->text().isEmpty());
}

TEST(ClipboardUtilsTest, FileListRoundTrip) {
  TClipboardManager manager;
  struct Case {
    std::string text;
    Files files;
  };
  // The characters # and %20 must come back literally, not cut off or decoded as parts of a URL.
  // The empty list comes last, so names left over from the case before would show.
  const Case cases[] = {
      {"a\r\nb", {"a", "b"}},
      {"/tmp/ein Ordner/Datei ä.txt\r\n/tmp/x#y%20z",
       {"/tmp/ein Ordner/Datei ä.txt", "/tmp/x#y%20z"}},
      // An empty name in the middle does not end the list.
      {"/a\r\n\r\n/b\r\n", {"/a", "/b"}},
      {"", {}},
  };
  for (const Case& c : cases) {
    manager.SetFiles(c.text);
    EXPECT_EQ(manager.GetFiles(), c.files) << c.text;
  }
  // Names are read whole, however long.
  const std::string longName = "/" + std::string(400, 'n') + "/" + std::string(300, 'm');
  manager.SetFiles("/kurz\r\n" + longName);
  EXPECT_EQ(manager.GetFiles(), (Files{"/kurz", longName}));
}

TEST(ClipboardUtilsTest, FilesOfOtherProgramsAndOtherContent) {
  TClipboardManager manager;
  auto data = new QMimeData;
  // Only file URLs become names. The https entry is skipped without ending the list, so three
  // entries give two names.
  data->setData("text/uri-list", "file:///x/eins\r\nhttps://127.0.0.1/zwei\r\nfile:///drei\r\n");
  QGuiApplication::clipboard()->setMimeData(data);
  EXPECT_EQ(manager.GetFiles(), (Files{"/x/eins", "/drei"}));
  SetClipboardText("kein Dateiname");
  EXPECT_TRUE(manager.GetFiles().empty());
}

TEST(ClipboardUtilsTest, RawBlockUnderItsFormat) {
  TClipboardManager manager;
  // Zero bytes inside the block show that the given size decides the length, not a terminator.
  const char block[] = {'\x14', '\0', '\0', '\xFF', 'x'};
  manager.PutInClipboard(49161, block, sizeof block);
  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->data(ClipboardFormatMimeType(49161)), QByteArray(block, sizeof block));
  EXPECT_FALSE(data->hasFormat(ClipboardFormatMimeType(15)));
}

TEST(ClipboardUtilsTest, RegistrationDeliversChangesUntilEnded) {
  TClipboardManager manager;
  QWidget first;
  QWidget second;
  manager.UnInitialisize();  // without registration: nothing
  EXPECT_FALSE(manager.Registered());
  QSignalSpy changes(&manager, &TClipboardManager::ClipboardChanged);
  manager.Initialisize(&first);
  manager.Initialisize(&second);  // only the window is replaced
  EXPECT_EQ(manager.ApplicationHandle(), &second);
  SetClipboardText("eins");
  // One notice, not two: the second Initialisize did not connect again.
  EXPECT_EQ(changes.count(), 1);
  // A single call ends the registration although Initialisize ran twice; the calls are not
  // counted.
  manager.UnInitialisize();
  EXPECT_FALSE(manager.Registered());
  SetClipboardText("zwei");
  EXPECT_EQ(changes.count(), 1);
  manager.Initialisize(&first);  // registered again
  SetClipboardText("drei");
  EXPECT_EQ(changes.count(), 2);
}

}  // namespace
