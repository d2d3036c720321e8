// VelmarisMailServer: the desktop viewer of the relay service. One instance per user and
// data folder; a second start brings the running window to the front and ends.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QSocketNotifier>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "ApplicationUtils.h"
#include "ErrorGuard.h"
#include "Folders.h"
#include "InstanceGuard.h"
#include "MainFrm.h"
#include "ProtocolUtils.h"
#include "ShellManager.h"
#include "ViewerGlobals.h"

namespace {

constexpr char MutexName[] = "VelmarisMailServerMutex";
constexpr char MainWindowClass[] = "TfrmMain";

void PrintHelp() {
  std::printf(
      "Usage: VelmarisMailServer [--data-dir DIR] [--program-dir DIR] [--version] [--help]\n"
      "\n"
      "The desktop viewer of the Velmaris mail server service.\n"
      "  --data-dir DIR     data folder (default $VELMARIS_DATA_DIR, else\n"
      "                     $XDG_DATA_HOME/Velmaris/MailServer)\n"
      "  --program-dir DIR  folder of cacert.pem, Lang.txt and the log marker (default the\n"
      "                     program's own folder, or $VELMARIS_PROGRAM_DIR)\n"
      "  --version          the program's version\n"
      "  --help             this text\n"
      "\n"
      "Settings: <data folder>/Registry/VelmarisMailServer.ini, section [Socket], keys\n"
      "LocalIP, ServiceIP, ServicePort, CAFile, DefaultServicePassword.\n");
}

// The guard's lock lives in the data folder, which may not exist before the first start.
void EnsureDataFolder() {
  const std::filesystem::path folder = platform::DataFolder();
  std::error_code error;
  if (std::filesystem::exists(folder, error)) return;
  if (std::filesystem::create_directories(folder, error)) ::chmod(folder.c_str(), 0700);
}

// Nobody can see a message box without a screen; the text still reaches the terminal.
void ShowOnlyOnceMessage(const std::string& text) {
  std::fprintf(stderr, "VelmarisMailServer: %s\n", text.c_str());
  const QString platform = QGuiApplication::platformName();
  if (platform == "offscreen" || platform == "minimal") return;
  QMessageBox::information(nullptr, "Velmaris Mail-Server", QString::fromStdString(text));
}

// A later start asked for the window of that class: the main window comes back from the
// tray as its own "show" does; any other is shown and raised.
void ShowWindowOfClass(const std::string& windowName) {
  const QString name = QString::fromStdString(windowName);
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (QString::compare(widget->metaObject()->className(), name, Qt::CaseInsensitive) != 0)
      continue;
    if (auto* main = qobject_cast<TfrmMain*>(widget)) {
      main->ShowForm();
    } else {
      widget->show();
      widget->raise();
      widget->activateWindow();
    }
    return;
  }
}

// A logout or a "kill" must not cut the quit short: SIGTERM, SIGINT and SIGHUP are turned
// into a byte on a pipe, which the event loop reads and answers with the ordered quit.
int StopPipe[2] = {-1, -1};

void OnStopSignal(int) {
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] const ssize_t ignored = ::write(StopPipe[1], &byte, 1);
  errno = saved;
}

bool CatchStopSignals() {
  if (::pipe2(StopPipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  struct sigaction action = {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(signal, &action, nullptr);
  return true;
}

int RunViewer(int argc, char** argv) {
  switch (platform::CheckProgramArguments(argc, argv, "VelmarisMailServer", true)) {
    case platform::TProgramArguments::Refused:
      return 2;
    case platform::TProgramArguments::Help:
      PrintHelp();
      return 0;
    case platform::TProgramArguments::Version:
      std::printf("VelmarisMailServer %s\n", VELMARIS_VERSION);
      return 0;
    case platform::TProgramArguments::Run:
      break;
  }
  platform::ParseFolderOptions(argc, argv);

  QApplication app(argc, argv);
  // Hiding to the tray must not end the program; only the quit does.
  QApplication::setQuitOnLastWindowClosed(false);

  EnsureDataFolder();
  GlobalServiceMode = false;
  // The options' default digest is made from the default service password when the options
  // object is built, so the setting is read first.
  ApplyViewerDefaultServicePassword(platform::DataFolder() + "/Registry/VelmarisMailServer.ini");
  TViewerGlobals globals;
  // Every unit is set up, the main window not made yet: a second start ends here, after its
  // message, with the running instance's window in front.
  GlobalShellManager->GuardFolder = platform::DataFolder();
  GlobalShellManager->OnShowMessage = ShowOnlyOnceMessage;
  GlobalShellManager->OnShowWindow = ShowWindowOfClass;
  TMutexHandle mutex = GlobalShellManager->DoCreateMutex(MutexName, MainWindowClass, true);
  SetApplicationMessageProcessor([] { QCoreApplication::processEvents(); });

  int exitCode = 0;
  {
    TfrmMain frmMain;
    BindViewerHooks(frmMain);
    QObject::connect(&frmMain, &TfrmMain::quitRequested, &app, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    QSocketNotifier* notifier = nullptr;
    if (mutex && mutex->ListenFd() >= 0) {
      notifier = new QSocketNotifier(mutex->ListenFd(), QSocketNotifier::Read, &frmMain);
      QObject::connect(notifier, &QSocketNotifier::activated, &frmMain,
                       [&mutex] { mutex->PollShowRequests(); });
    }
    if (CatchStopSignals()) {
      auto* stopNotifier = new QSocketNotifier(StopPipe[0], QSocketNotifier::Read, &frmMain);
      QObject::connect(stopNotifier, &QSocketNotifier::activated, &frmMain, [&frmMain] {
        char bytes[16];
        while (::read(StopPipe[0], bytes, sizeof bytes) > 0) {
        }
        if (!frmMain.ShutDown) frmMain.DoShutDown();
      });
    }
    frmMain.show();
    exitCode = QApplication::exec();
  }
  SetApplicationMessageProcessor({});
  ReleaseMutexHandle(mutex);
  return exitCode;
}

}  // namespace

int main(int argc, char** argv) {
  // Whatever escapes (a set of globals that cannot be built, a second object for a slot)
  // ends the program; with the globals gone, only the terminal is left to tell.
  try {
    return RunViewer(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "VelmarisMailServer: ended by an error: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "VelmarisMailServer: ended by an error\n");
  }
  return 1;
}
