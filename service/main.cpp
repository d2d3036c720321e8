// VelmarisMailServerSrv: the relay service as a foreground daemon. systemd (Type=notify)
// or a terminal runs it; SIGTERM and SIGINT stop it in order.

#include <cstdio>
#include <cstring>
#include <string>

#include "AsioSupport.h"
#include "FilesAndFoldersUtils.h"
#include "Folders.h"
#include "LangUtils.h"
#include "MailModule.h"
#include "MailRelayUtils.h"
#include "MailServerTblUtils.h"
#include "MessageHandlerUtils.h"
#include "OptionsUtils.h"
#include "SecurityUtils.h"
#include "ServiceGlobals.h"
#include "ServiceHost.h"
#include "ShellUtils.h"

#ifdef VELMARIS_JEMALLOC
// jemalloc's settings, read once at its start: the rows' heap on transparent huge pages
// (one fault per 2 MiB instead of per 4 KiB), its own bookkeeping as well.
extern "C" {
const char* malloc_conf = "thp:always,metadata_thp:auto";
}
#endif

namespace {

void PrintHelp() {
  std::printf(
      "Usage: VelmarisMailServerSrv [--data-dir DIR] [--program-dir DIR] [--version] [--help]\n"
      "\n"
      "Runs the Velmaris mail server relay service in the foreground until SIGTERM or\n"
      "SIGINT.\n"
      "  --data-dir DIR     data folder (default $VELMARIS_DATA_DIR, else\n"
      "                     $XDG_DATA_HOME/Velmaris/MailServer)\n"
      "  --program-dir DIR  folder of the TLS files, Lang.txt and Restart.sh (default the\n"
      "                     program's own folder, or $VELMARIS_PROGRAM_DIR)\n"
      "  --version          the program's version\n"
      "  --help             this text\n"
      "\n"
      "Settings: <data folder>/Registry/VelmarisMailServerSrv.ini, section [ServiceSocket].\n");
}

// The default service password and the mail-server list key are settings of the service
// INI; the options' default digest is made from the password when the options object is
// built and the list's file is read with the key, so both are read first.
void ApplyDefaultServicePassword() {
  const std::string iniFile = platform::DataFolder() + "/Registry/" + TServiceSettings::FileName;
  if (!FileExists(iniFile)) return;
  const TServiceSettings settings = TServiceSettings::Read(iniFile, "", 0);
  SetDefaultServicePassword(settings.DefaultServicePassword);
  SetMailServersCryptKey(settings.MailServersCryptKey);
}

int RunService(int argc, char** argv) {
  switch (platform::CheckProgramArguments(argc, argv, "VelmarisMailServerSrv", false)) {
    case platform::TProgramArguments::Refused:
      return 2;
    case platform::TProgramArguments::Help:
      PrintHelp();
      return 0;
    case platform::TProgramArguments::Version:
      std::printf("VelmarisMailServerSrv %s\n", VELMARIS_VERSION);
      return 0;
    case platform::TProgramArguments::Run:
      break;
  }
  platform::ParseFolderOptions(argc, argv);
  platform::IgnoreBrokenPipes();
  std::setvbuf(stdout, nullptr, _IOLBF, 0);

  ApplyDefaultServicePassword();
  // Declared before the globals: the message handler's server lives on it.
  asio::io_context ioContext;
  TServiceGlobals globals;
  ProgramVersionText = GetFileVersionText(platform::ExecutablePath(), false);
  GlobalLangManager->LoadFromFile(GetApplicationFolder() + "/Lang.txt");
  BindOrderRelay(*GlobalMessageHandler);

  int exitCode = 1;
  {
    TVelmarisMailServerService module(ioContext, TimerScaleFromEnvironment());
    module.OnListening = [](const std::string& ip, uint16_t port) {
      std::printf("VelmarisMailServerSrv listens on %s:%u (data folder %s)\n", ip.c_str(),
                  static_cast<unsigned>(port), platform::DataFolder().c_str());
      platform::NotifyReady();
    };
    module.OnStopping = [] { platform::NotifyStopping(); };
    module.ServiceCreate();
    if (module.ServiceStart()) exitCode = module.ServiceExecute();
  }
  return exitCode;
}

}  // namespace

int main(int argc, char** argv) {
  // Whatever escapes (a set of globals that cannot be built, a second object for a slot)
  // ends the program; with the globals gone, only the terminal is left to tell.
  try {
    return RunService(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "VelmarisMailServerSrv: ended by an error: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "VelmarisMailServerSrv: ended by an error\n");
  }
  return 1;
}
