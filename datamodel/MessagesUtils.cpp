/*
 * Defines the message in which a program describes its computer, user and version to a partner,
 * together with the texts for connection and handshake states. The constructor creates the nested
 * Windows version object, and FillDefaults later fills it in place along with the values the
 * machine can supply.
 */
#include "MessagesUtils.h"

#include "ApplicationUtils.h"
#include "MachineUtils.h"

// The fixed size makes a surplus text a compile error, but a missing one would leave a null
// pointer at the end.
const char* const TConnectionStateNames[9] = {
    "ConnectionStateNone",         "ConnectionStateConnecting",    "ConnectionStateConnected",
    "ConnectionStateSend",         "ConnectionStateCanDisconnect", "ConnectionStateDisconnect",
    "ConnectionStateConnectError", "ConnectionStateUnknownServer", "ConnectionStateAckError",
};

const char* const THandshakeStateNames[13] = {
    "HandshakeStateNone",
    "HandshakeStateSendHello",
    "HandshakeStateAckHello",
    "HandshakeStateSendMyProperties",
    "HandshakeStateAckMyProperties",
    "HandshakeStateSendPassword",
    "HandshakeStateAckBadPassword",
    "HandshakeStateAckPassword",
    "HandshakeStateOk",
    "HandshakeStateSendLogin",
    "HandshakeStateAckLogin",
    "HandshakeStateAckBadLogin",
    "HandshakeStateCancelLogin",
};

STORED_TABLE(TPartnerMessage, TStreamableClass, STORED(Ansi, RouterIP), STORED(Ansi, RemoteIP),
             STORED(Integer, RemotePort), STORED(Ansi, ComputerName), STORED(Ansi, WindowsUser),
             STORED(Object, WindowsVersion), STORED(Float, ComputerDateTime),
             STORED(Ansi, ExeVersion), STORED(Float, ExeDateTime), STORED(Ansi, ArbeitsplatzName),
             STORED(Ansi, IdentityID), STORED(Ansi, MacAddress), STORED(Ansi, Description),
             STORED(Ansi, EmailAddress), STORED(Ansi, EmailName), STORED(Ansi, Phone),
             STORED(Ansi, Street), STORED(Ansi, ZipCode), STORED(Ansi, City),
             STORED(Boolean, IsViewer), STORED(Boolean, IsService), STORED(Ansi, Password))

TPartnerMessage::TPartnerMessage() : FWindowsVersion(std::make_unique<TWindowsVersion>()) {
  Watch(*FWindowsVersion);
}

TPartnerMessage::~TPartnerMessage() = default;

// Identity, address, contact and password fields keep their values; the caller sets them.
void TPartnerMessage::FillDefaults() {
  SetComputerName(GetComputerNameCached(false));
  SetWindowsUser(GetWindowsUserName());
  SetComputerDateTime(Now());
  SetExeVersion(ProgramVersionText);
  SetExeDateTime(ProgramFileDate);
  if (GlobalWindowsManager) {
    GlobalWindowsManager->GetWindowsVersion(*FWindowsVersion);
  } else {
    // The temporary manager lives only for this statement, which suffices because the result is
    // written into FWindowsVersion.
    TWindowsManager().GetWindowsVersion(*FWindowsVersion);
  }
}
