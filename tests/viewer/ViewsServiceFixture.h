#pragma once
// The views against the real service binary on 127.0.0.1: a service process with its own
// data folder that can be stopped and started again on that folder, and a connector bound
// to the hub as the main window binds it, with the globals the connector reads.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "MyEventHandlerUtils.h"
#include "ProtocolUtils.h"
#include "ServiceConnectorUtils.h"
#include "ServiceProcess.h"
#include "TestFolder.h"
#include "TlsTestFiles.h"
#include "TransactionsTblUtils.h"
#include "ViewerCoreGlobals.h"

namespace views_e2e {

using e2e::ReadFile;
using e2e::ServiceBinary;
using e2e::WaitFor;
inline constexpr const char* ServicePassword = "views-e2e";

// The service on a free port of 127.0.0.1, not started yet; Stop and Start again keep its
// data folder.
class TServiceUnderTest : public e2e::TServiceProcess {
 public:
  explicit TServiceUnderTest(std::string programFolder, int port = e2e::FreePort())
      : TServiceProcess(std::move(programFolder), port, ServicePassword, false), Port(port) {}

  const int Port;
};

class ViewsServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(ServiceBinary))
      GTEST_SKIP() << "the service binary " << ServiceBinary << " has not been built";
    ASSERT_TRUE(service.Start()) << service.Output();
    GlobalProtocolManager->SetOnSendProtocol(
        [this](TProtocolManager&, std::unique_ptr<TProtocolClass> r) {
          reports += r->Text + "\n";
        });
    GlobalOptions->SetIdentityID("1000000007");
    GlobalOptions->SetServicePasswort(GlobalSecurityManager->CreateIndyHash(ServicePassword));
    GlobalOptions->SetServerName("Views E2E");
    connector.SetCaFile(tls.CaFile());
    // What the main window binds.
    hub.OnTablesAreLoaded = [this](void*) { ++tablesLoaded; };
    hub.OnSendOptionsToService = [this](void* s) { connector.SendOptionsToService(s); };
    hub.OnRestartService = [this](void*) { connector.RestartService(); };
    hub.OnGetServiceOptions = [this](void*) { connector.GetOptions(); };
    hub.OnGetServiceValues = [this](void*) { connector.GetServiceValues(); };
    hub.OnGetTagesProtokoll = [this](void*) { connector.GetTagesProtokoll(); };
  }
  void TearDown() override { Logout(); }

  void Login() {
    const int before = tablesLoaded;
    connector.DoConnect("127.0.0.1", service.Port);
    ASSERT_TRUE(WaitFor([&] { return tablesLoaded > before; })) << reports << service.Output();
  }
  void Logout() {
    connector.DoDisconnect();
    WaitFor(
        [&] {
          return connector.ConnectionState() != ConnectionStateConnected &&
                 connector.ConnectionState() != ConnectionStateConnecting;
        },
        5000);
  }

  TlsTestFiles tls;
  TServiceUnderTest service{tls.Folder()};
  TViewerCoreGlobals globals_;
  TMyEventHandler& hub = *GlobalEventHub;
  TServiceConnector connector;
  std::string reports;
  int tablesLoaded = 0;
};

}  // namespace views_e2e
