// The reply dispatcher and the senders of the service connector, fed with payloads and
// watched through a frame writer: no socket, no service.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "FormatUtils.h"
#include "ICSUtils.h"
#include "MessagesUtils.h"
#include "MyEventHandlerUtils.h"
#include "ProtocolUtils.h"
#include "ServiceConnectorUtils.h"
#include "ServiceTransport.h"
#include "SocketMessagesUtils.h"
#include "TransactionsTblUtils.h"
#include "ViewerCoreGlobals.h"

namespace {

// Takes the frames the session writes and decodes them again; counts as connected.
class RecordingTransport : public TServiceTransport {
 public:
  // The vector is borrowed, so it must outlive the transport. Frames decoded here end up in the
  // list that the tests index.
  explicit RecordingTransport(std::vector<std::unique_ptr<TSocketMessage>>& sent) : sent_(sent) {}
  bool CanSend() const override { return true; }
  // Cuts the length prefix off the frame and decodes the rest the way a receiver would, so the
  // tests check what goes over the wire and not the sender's own object. A message that fails to
  // decode is still appended, which keeps the positions in sent equal to the order of writing. The
  // checks are EXPECT because ASSERT cannot be used in a function that returns a value.
  int64_t WriteFrame(const std::string& frame) override {
    int32_t len = 0, error = 0;
    const std::string payload = ExtractLengthOfString(frame, len, error);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(static_cast<size_t>(len), payload.size());
    auto message = std::make_unique<TSocketMessage>();
    EXPECT_TRUE(message->LoadFromString(payload));
    sent_.push_back(std::move(message));
    // Reports the whole frame, prefix included, as written, so the sender never sees a partial
    // write.
    return static_cast<int64_t>(frame.size());
  }
  // Counts and does nothing else: CanSend stays true, so a test can feed further replies after a
  // refusal.
  void Close() override { ++closes; }
  void SetLoggedIn() override { loggedIn = true; }

  int closes = 0;
  bool loggedIn = false;

 private:
  std::vector<std::unique_ptr<TSocketMessage>>& sent_;
};

// A copy of the fields the tests compare. The reported object itself is handed to the callback by
// unique_ptr and is destroyed when the callback returns.
struct Report {
  TProtocolType Type;
  std::string Text;
  int32_t ID;
};

class ServiceConnectorReplies : public ::testing::Test {
 protected:
  // Hooks every output of the connector that the tests watch: protocol reports, hub events, shown
  // messages and beeps. Identity, password digest and server name are set before the transport,
  // since the handshake replies are built from them.
  void SetUp() override {
    savedSendTypes_ = ProtocolSendTypes;
    ProtocolSendTypes = 0xFFFF;  // ptUnknown included
    GlobalProtocolManager->SetOnSendProtocol(
        [this](TProtocolManager&, std::unique_ptr<TProtocolClass> r) {
          reports.push_back({r->ProtocolType, r->Text, r->ID});
        });
    GlobalOptions->SetIdentityID("1000000042");
    GlobalOptions->SetServicePasswort("0123456789ABCDEF0123456789ABCDEF");
    GlobalOptions->SetServerName("Viewer-PC");
    // From here on the connector can send, because the transport answers CanSend with true. There
    // is no connect step.
    connector.SetTransport(transport);
    // These slots share one signature, so one loop can fill them. The lambda keeps the slot's
    // address and looks up the name when the event fires. A slot added here also needs a branch in
    // NameOf, otherwise it is recorded under the name NameOf returns last.
    for (auto* slot : {&hub.OnUpdateMainView, &hub.OnRepaintMainView, &hub.OnResetView,
                       &hub.OnUpdateServiceConnectionState, &hub.OnTablesAreLoaded,
                       &hub.OnServiceOptionsIsLoaded, &hub.OnServiceValuesIsLoaded,
                       &hub.OnTagesProtokollIsLoaded}) {
      *slot = [this, slot](void*) { hubEvents.push_back(NameOf(slot)); };
    }
    hub.OnShowMessage = [this](void*, const std::string& s) { shown.push_back(s); };
    MessageBeepHandler = [this] { ++beeps; };
  }
  // Both settings are globals that live longer than the test, and the beep handler captures the
  // fixture, which is destroyed after this.
  void TearDown() override {
    ProtocolSendTypes = savedSendTypes_;
    MessageBeepHandler = nullptr;
  }

  // Identifies a slot by its address within the hub, not by its content. Whatever matches none of
  // the comparisons gets the last name.
  std::string NameOf(const TMyEventHandler::TNotifyEvent* slot) const {
    if (slot == &hub.OnUpdateMainView) return "UpdateMainView";
    if (slot == &hub.OnRepaintMainView) return "RepaintMainView";
    if (slot == &hub.OnResetView) return "ResetView";
    if (slot == &hub.OnUpdateServiceConnectionState) return "UpdateServiceConnectionState";
    if (slot == &hub.OnTablesAreLoaded) return "TablesAreLoaded";
    if (slot == &hub.OnServiceOptionsIsLoaded) return "ServiceOptionsIsLoaded";
    if (slot == &hub.OnServiceValuesIsLoaded) return "ServiceValuesIsLoaded";
    return "TagesProtokollIsLoaded";
  }

  // Encodes a message and hands it to the dispatcher without the length prefix, which belongs to
  // the frame and not to the payload. The call is synchronous, so replies, reports and events can
  // be checked directly after it. Parameter2 cannot be set here; a test that needs it builds its
  // own message.
  void Feed(TMessageType type, TMessageCommand command, const std::string& p1 = {},
            std::string data = {}, TUpdateAction action = UpdateActionChange,
            const std::string& p3 = {}) {
    TSocketMessage m;
    m.SetMessageType(type);
    m.SetCommand(command);
    m.SetParameter1(p1);
    m.SetParameter3(p3);
    m.SetData(std::move(data));
    m.SetUpdateAction(action);
    connector.HandlePayload(m.SaveToString());
  }
  void FeedCommand(TMessageCommand command, const std::string& p1 = {}, std::string data = {},
                   TUpdateAction action = UpdateActionChange) {
    Feed(MessageTypeCommand, command, p1, std::move(data), action);
  }

  // The texts keep their order of arrival, so back() is the latest report of that type. Calling
  // back() needs at least one such report.
  std::vector<std::string> ReportsOf(TProtocolType type) const {
    std::vector<std::string> texts;
    for (const auto& r : reports)
      if (r.Type == type) texts.push_back(r.Text);
    return texts;
  }

  // Members are initialised in the order of declaration: globals_ has to come first, because the
  // next line dereferences GlobalEventHub and the connector is built after that.
  TViewerCoreGlobals globals_;
  TMyEventHandler& hub = *GlobalEventHub;
  TServiceConnector connector;

  std::vector<Report> reports;
  // Declared before transport, which keeps a reference to it, and therefore destroyed after it.
  std::vector<std::unique_ptr<TSocketMessage>> sent;
  RecordingTransport transport{sent};
  std::vector<std::string> hubEvents;
  std::vector<std::string> shown;
  int beeps = 0;

 private:
  TProtocolTypes savedSendTypes_ = 0;
};

// Each acknowledgement makes the connector send its next message: hello leads to the properties,
// those to the login, and the login to an OK followed by the first table request. The counter runs
// on through all of them, from 1 for the properties to 4 for the request.
TEST_F(ServiceConnectorReplies, HandshakeRepliesAndTheStartOfTheTableLoad) {
  Feed(MessageTypeHandshake, msAckHello);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(connector.RealConnected());
  const TSocketMessage& properties = *sent[0];
  EXPECT_EQ(properties.Command(), msMyProperties);
  EXPECT_EQ(properties.MessageType(), MessageTypeHandshake);
  EXPECT_EQ(properties.UpdateAction(), UpdateActionEmpty);
  EXPECT_EQ(properties.Counter(), 1);
  EXPECT_TRUE(properties.IsViewer());
  EXPECT_EQ(properties.IdentityID(), "1000000042");
  // The properties travel as a message encoded inside the Data field, so they need a second
  // decoding step.
  TPartnerMessage partner;
  ASSERT_TRUE(partner.LoadFromString(properties.Data()));
  EXPECT_TRUE(partner.IsViewer());
  EXPECT_EQ(partner.Description(), "Viewer");
  EXPECT_EQ(partner.IdentityID(), "1000000042");
  EXPECT_EQ(partner.ArbeitsplatzName(), "Viewer-PC");

  Feed(MessageTypeHandshake, msAckMyProperties);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1]->Command(), msLogin);
  EXPECT_EQ(sent[1]->Parameter1(), "0123456789ABCDEF0123456789ABCDEF");
  EXPECT_EQ(sent[1]->Counter(), 2);
  // The digest goes to the service but must not reach the log. The text searched for is one half
  // of it, and both halves are equal, so even a report holding only half the digest fails.
  for (const auto& r : reports) EXPECT_EQ(r.Text.find("0123456789ABCDEF"), std::string::npos);

  // Drops what the earlier replies triggered, so that the comparison below covers the events of
  // the login alone.
  hubEvents.clear();
  EXPECT_FALSE(transport.loggedIn);
  Feed(MessageTypeHandshake, msAckLogin);
  EXPECT_TRUE(transport.loggedIn);  // the service's tables may exceed the pre-login limit
  ASSERT_EQ(sent.size(), 4u);       // exactly two after the login
  EXPECT_EQ(sent[2]->Command(), msOk);
  EXPECT_EQ(sent[2]->MessageType(), MessageTypeHandshake);
  EXPECT_EQ(sent[3]->Command(), msGetTableData);
  EXPECT_EQ(sent[3]->MessageType(), MessageTypeCommand);
  EXPECT_EQ(sent[3]->Parameter1(), "Transactions");
  EXPECT_EQ(sent[3]->Counter(), 4);
  EXPECT_EQ(hubEvents, (std::vector<std::string>{"ResetView", "UpdateServiceConnectionState"}));

  // A stop is not a command the handshake branch handles, so it ends as an error report that names
  // the command.
  Feed(MessageTypeHandshake, msStop);
  EXPECT_EQ(ReportsOf(ptError).back(),
            "TServiceConnector.MessageTypeHandshake... unbekanntes Command! Stop");
}

// Plays the service's side of the load. Each table that arrives makes the connector ask for the
// next one; the options come last, ask for nothing and announce the end of the load.
TEST_F(ServiceConnectorReplies, TableChainLoadsEveryTableInOrderAndAnnouncesEachReplacement) {
  TTransactions transactions;
  transactions.Add()->SetFromEmailAddress("a@example.org");
  transactions.Add()->SetFromEmailAddress("b@example.org");
  TConnections connections;
  connections.Add()->SetRemoteIP("10.0.0.7");
  TSockets sockets;
  sockets.Add()->SetRemoteIP("10.0.0.8");
  TKontakte kontakte;
  kontakte.Add()->SetEmailAdresse("c@example.org");
  TOptions options;
  options.SetServerName("Dienst");
  options.SetIdentityID("1000000042");

  // Rows the views may hold from the previous login.
  GlobalTransactions->Add()->SetFromEmailAddress("old@example.org");

  const std::vector<std::pair<std::string, std::string>> chain = {
      {"Transactions", transactions.SaveToString()},
      {"connections", connections.SaveToString()},  // the name's case does not matter
      {"Sockets", sockets.SaveToString()},
      {"Contacts", kontakte.SaveToString()},
      {"Options", options.SaveToString()}};
  // next[i] is the table requested after chain[i] has arrived, so this list is one shorter than
  // the chain.
  const std::vector<std::string> next = {"Connections", "Sockets", "Contacts", "Options"};
  for (size_t i = 0; i < chain.size(); ++i) {
    hubEvents.clear();
    FeedCommand(msTakeTableData, chain[i].first, chain[i].second);
    // The line is searched for rather than compared by position, since receiving and sending leave
    // info reports too. It repeats the table name as received, so the second pass expects the
    // lower-case spelling.
    const auto infos = ReportsOf(ptInfo);
    EXPECT_NE(std::find(infos.begin(), infos.end(), "Importiere Tabelle " + chain[i].first),
              infos.end());
    // Events are cleared in each pass but sent is not, so request i sits at index i. With i = 0,
    // Transactions arrives and Connections is requested; with i = 4, Options arrives and the
    // number of requests stays at 4.
    if (i < next.size()) {
      ASSERT_EQ(sent.size(), i + 1);
      EXPECT_EQ(sent[i]->Command(), msGetTableData);
      EXPECT_EQ(sent[i]->Parameter1(), next[i]);
      EXPECT_EQ(hubEvents, std::vector<std::string>{"UpdateMainView"});
    } else {
      EXPECT_EQ(sent.size(), next.size());
      EXPECT_EQ(hubEvents, std::vector<std::string>{"TablesAreLoaded"});
    }
  }
  // Two rows and not three: the row from before the load is gone, so the table was replaced and
  // not merged.
  ASSERT_EQ(GlobalTransactions->Count(), 2);
  EXPECT_EQ(GlobalTransactions->Items(1)->FromEmailAddress(), "b@example.org");
  EXPECT_EQ(GlobalConnections->Items(0)->RemoteIP(), "10.0.0.7");
  EXPECT_EQ(GlobalSockets->Items(0)->RemoteIP(), "10.0.0.8");
  EXPECT_EQ(GlobalKontakte->Items(0)->EmailAdresse(), "c@example.org");
  EXPECT_EQ(GlobalOptions->ServerName(), "Dienst");

  // An unknown table name is shown to the user and does not continue the chain, so the number of
  // requests stays the same.
  FeedCommand(msTakeTableData, "Mailservers", {});
  EXPECT_EQ(shown,
            std::vector<std::string>{"msTakeTableData... Tabelle Mailservers wird ignoriert!"});
  EXPECT_EQ(sent.size(), next.size());
}

// A whole table or an options record that does not decode leaves the viewer's copy as it
// was, is reported once, and the next message is handled normally.
TEST_F(ServiceConnectorReplies, DamagedPayloadsAreReportedOnceAndChangeNothing) {
  // The values every damaged payload below has to leave untouched.
  GlobalTransactions->Add()->SetFromEmailAddress("keep@example.org");
  GlobalOptions->SetServerName("Bleibt");
  TTransactions two;
  two.Add();
  two.Add();
  // Two rows with the last three bytes missing. A decoder that changed the live table before it
  // noticed the cut would leave a row count other than 1.
  std::string cut = two.SaveToString();
  cut.resize(cut.size() - 3);

  struct Case {
    const char* name;
    std::string payload;
  };
  // This message and the options message are intact on the outside and carry damaged Data, so they
  // fail only after dispatch. The halved one further down already fails as a message.
  TSocketMessage whole;
  whole.SetMessageType(MessageTypeCommand);
  whole.SetCommand(msUpdateTransactions);
  whole.SetData(cut);
  TSocketMessage options;
  options.SetMessageType(MessageTypeCommand);
  options.SetCommand(msTakeOptions);
  options.SetData("\x05\x00\x00");
  std::string garbage = whole.SaveToString();
  garbage.resize(garbage.size() / 2);
  const std::vector<Case> cases = {{"cut table", whole.SaveToString()},
                                   {"cut options", options.SaveToString()},
                                   {"cut message", garbage},
                                   {"empty payload", std::string()}};
  // All cases go through the same connector, so each one also shows that the failure before it did
  // not block the dispatcher.
  for (const auto& c : cases) {
    reports.clear();
    connector.HandlePayload(c.payload);
    size_t problems = 0;
    // An error and an exception report both count, as either may announce the problem. A sum of 1
    // rules out silence as well as a double report.
    for (const auto& r : reports) problems += r.Type == ptError || r.Type == ptException;
    EXPECT_EQ(problems, 1u) << c.name;
    // ASSERT, because the next line reads row 0.
    ASSERT_EQ(GlobalTransactions->Count(), 1) << c.name;
    EXPECT_EQ(GlobalTransactions->Items(0)->FromEmailAddress(), "keep@example.org");
    EXPECT_EQ(GlobalOptions->ServerName(), "Bleibt") << c.name;
  }
  // A sound message after four damaged ones is still handled. Parameter2 is not set, so nothing
  // follows the slash.
  FeedCommand(msUnknownParticipant, "1000000099", {});
  EXPECT_EQ(ReportsOf(ptWarning).back(), "Unbekannter Teilnehmer! 1000000099/");
}

// Pushed rows: a change merges by ID, every other action deletes the row Parameter1 names;
// either way the main window hears of it at once.
TEST_F(ServiceConnectorReplies, PushedRowsAreMergedOrDeletedInEveryTable) {
  // Runs one sequence of pushes against any of the row tables. The table type is deduced from the
  // pointer, and fill writes a field that the row type has, so that two versions of a row differ.
  auto run = [&](auto* table, TMessageCommand command, auto fill) {
    using Table = std::remove_pointer_t<decltype(table)>;
    // Stands for the service's table. The row keeps its ID while its content changes, which is
    // what lets the viewer find its own copy again.
    Table source;
    auto* row = source.Add();
    fill(*row, "eins");
    const std::string id = row->ID();
    SCOPED_TRACE(DisplayMessageCommand(command));

    hubEvents.clear();
    FeedCommand(command, id, row->SaveToString(), UpdateActionChange);
    ASSERT_EQ(table->Count(), 1);
    // Same ID with new content: the count has to stay 1 and the stored row has to equal the new
    // version. Comparing the saved forms covers every field that is saved.
    fill(*row, "zwei");
    FeedCommand(command, id, row->SaveToString(), UpdateActionChange);
    ASSERT_EQ(table->Count(), 1);
    EXPECT_EQ(table->Items(0)->SaveToString(), row->SaveToString());
    // Deleting an unknown ID removes nothing but still raises the event, so three messages give
    // three events.
    FeedCommand(command, "UNBEKANNT", {}, UpdateActionDelete);
    EXPECT_EQ(table->Count(), 1);
    EXPECT_EQ(hubEvents.size(), 3u);

    // Each pass first makes sure that the row exists. In the first pass it is still there and is
    // merged; in the later ones it was deleted by the pass before and is inserted again.
    for (TUpdateAction action : {UpdateActionDelete, UpdateActionClear, UpdateActionEmpty}) {
      FeedCommand(command, id, row->SaveToString(), UpdateActionChange);
      ASSERT_EQ(table->Count(), 1);
      FeedCommand(command, id, {}, action);
      EXPECT_EQ(table->Count(), 0) << TUpdateActionNames[action];
    }
    // Three events from the first part plus two in each of the three passes make nine.
    EXPECT_EQ(hubEvents, std::vector<std::string>(9, "UpdateMainView"));
  };
  run(GlobalTransactions, msUpdateTransaction,
      [](TTransaction& r, const char* v) { r.SetFromEmailAddress(std::string(v) + "@x.org"); });
  run(GlobalConnections, msUpdateConnection,
      [](TConnection& r, const char* v) { r.SetEmailAdresse(std::string(v) + "@x.org"); });
  run(GlobalKontakte, msUpdateKontakt,
      [](TKontakt& r, const char* v) { r.SetEmailAdresse(std::string(v) + "@x.org"); });
  run(GlobalSockets, msUpdateSocket,
      [](TSocket& r, const char* v) { r.SetEmailAdresse(std::string(v) + "@x.org"); });
}

TEST_F(ServiceConnectorReplies, RepaintInsertsAnUnknownTransactionAndWholeTablesReplace) {
  TTransactions source;
  TTransaction* row = source.Add();
  // The row is inserted although the action says delete, so the action does not decide for this
  // command. The event is a repaint, not an update.
  FeedCommand(msRepaintTransaction, row->ID(), row->SaveToString(), UpdateActionDelete);
  ASSERT_EQ(GlobalTransactions->Count(), 1);
  EXPECT_EQ(hubEvents, std::vector<std::string>{"RepaintMainView"});

  // The source now has three rows and the viewer one of them. A result of three, not four, shows
  // that the whole table replaces the old one.
  source.Add();
  source.Add();
  hubEvents.clear();
  FeedCommand(msUpdateTransactions, {}, source.SaveToString());
  EXPECT_EQ(GlobalTransactions->Count(), 3);
  EXPECT_EQ(hubEvents, std::vector<std::string>{"UpdateMainView"});
}

// Two different commands fill the same options record, and each raises the same event, which is
// why it appears twice in the list below.
TEST_F(ServiceConnectorReplies, OptionsValuesAndDailyLog) {
  TOptions options;
  options.SetServerName("Neu");
  FeedCommand(msTakeOptions, {}, options.SaveToString());
  EXPECT_EQ(GlobalOptions->ServerName(), "Neu");
  options.SetServerName("Neuer");
  FeedCommand(msTakeServiceOptions, {}, options.SaveToString());
  EXPECT_EQ(GlobalOptions->ServerName(), "Neuer");

  TServiceValues values;
  values.SetServerIP("192.0.2.4");
  FeedCommand(msTakeServiceValues, {}, values.SaveToString());
  EXPECT_EQ(GlobalServiceValues->ServerIP(), "192.0.2.4");

  TTagesProtokoll log;
  log.SetText("Zeile 1\r\n");
  // Parameter1 carries a further line of the log, which is appended after the text from Data.
  FeedCommand(msTakeTagesProtokoll, "0 127.0.0.1 5000", log.SaveToString());
  EXPECT_EQ(GlobalTagesProtokoll->Text(), "Zeile 1\r\n0 127.0.0.1 5000");
  EXPECT_EQ(hubEvents,
            (std::vector<std::string>{"ServiceOptionsIsLoaded", "ServiceOptionsIsLoaded",
                                      "ServiceValuesIsLoaded", "TagesProtokollIsLoaded"}));

  FeedCommand(msServiceShutDown);
  EXPECT_EQ(beeps, 1);
  // A client list is accepted without an error, while the document scan command is reported as
  // unknown. The comparison with a list of one entry proves both.
  FeedCommand(msTakeClientList);
  FeedCommand(msHasDocumentScan);
  EXPECT_EQ(ReportsOf(ptError),
            std::vector<std::string>{
                "TServiceConnector.OnReadSocketReady... unbekanntes Command! HasDocumentScan"});
  // The report names the message type and not the command, although the command is a known one.
  Feed(MessageTypeAcknowledge, msOk);
  EXPECT_EQ(ReportsOf(ptError).back(), "unbekannter MessageType... Acknowledge");
}

TEST_F(ServiceConnectorReplies, ProtocolMessagesTakeTheirTypeWhenItIsOne) {
  const std::vector<std::pair<std::string, TProtocolType>> cases = {
      {"4", ptWarning},   {"9", ptFirewall}, {"10", ptUnknown}, {"-1", ptUnknown},
      {"abc", ptUnknown}, {"", ptUnknown},   {"300", ptUnknown}};
  // The number must be one of the protocol types. Values outside the range (10, -1, 300), letters
  // and an empty text all become ptUnknown instead of being dropped.
  for (const auto& [p1, type] : cases) {
    reports.clear();
    // The text travels in Parameter3. Cases of type ptUnknown arrive only because SetUp lets that
    // type through.
    Feed(MessageTypeCommand, msProtocol, p1, {}, UpdateActionEmpty, "Text vom Dienst");
    ASSERT_EQ(reports.size(), 1u) << p1;  // and no "Viewer receive" line
    EXPECT_EQ(reports[0].Type, type) << p1;
    EXPECT_EQ(reports[0].Text, "Service... Text vom Dienst");
    // The ID is 1 in each pass, so it is not a running number.
    EXPECT_EQ(reports[0].ID, 1);
  }
  // The counterpart to the check above: an ordinary command does leave a receive line.
  reports.clear();
  FeedCommand(msTakeClientList);
  EXPECT_EQ(ReportsOf(ptInfo), std::vector<std::string>{"Viewer receive TakeClientList"});
}

// What the service relays as it got it (a refused participant's identity and address) must
// not forge or break lines of the viewer's log.
TEST_F(ServiceConnectorReplies, PeerTextIsReportedWithControlCharactersEscaped) {
  // Built by hand because Feed does not set Parameter2.
  TSocketMessage unknown;
  unknown.SetMessageType(MessageTypeCommand);
  unknown.SetCommand(msUnknownParticipant);
  unknown.SetParameter1("1000000099\r\nFAKE");
  unknown.SetParameter2("x@y.de\x1b[2J");
  connector.HandlePayload(unknown.SaveToString());
  Feed(MessageTypeCommand, msProtocol, "4", {}, UpdateActionEmpty, "eins\nzwei");
  // The table name is repeated in the import line, so it has to be escaped like the other texts.
  FeedCommand(msTakeTableData, "Transactions\n", TTransactions().SaveToString());

  // Each control character becomes a backslash, an x and two upper-case hex digits: CR LF turns
  // into \x0D\x0A and escape into \x1B. The printable rest of the sequence, [2J, stays as it is.
  EXPECT_EQ(ReportsOf(ptWarning),
            (std::vector<std::string>{"Unbekannter Teilnehmer! 1000000099\\x0D\\x0AFAKE/"
                                      "x@y.de\\x1B[2J",
                                      "Service... eins\\x0Azwei"}));
  const auto infos = ReportsOf(ptInfo);
  EXPECT_NE(std::find(infos.begin(), infos.end(), "Importiere Tabelle Transactions\\x0A"),
            infos.end());
}

// The connect timer retries every 10 s with the same stored digest: the user hears the beep
// and reads the error once per digest.
TEST_F(ServiceConnectorReplies, ARefusedPasswordIsAnnouncedOncePerStoredHash) {
  for (int retry = 0; retry < 3; ++retry) Feed(MessageTypeHandshake, msBadPassword);
  EXPECT_EQ(transport.closes, 3);  // every refusal disconnects, quietly or not
  EXPECT_EQ(beeps, 1);
  EXPECT_EQ(ReportsOf(ptError), std::vector<std::string>{"Das Service-Passwort ist falsch!"});

  // A new digest makes the next refusal news. The first of the two refusals beeps, the second
  // meets the same digest and stays quiet, which gives two beeps in total.
  GlobalOptions->SetServicePasswort("FEDCBA9876543210FEDCBA9876543210");
  Feed(MessageTypeHandshake, msBadPassword);
  Feed(MessageTypeHandshake, msBadPassword);
  EXPECT_EQ(beeps, 2);

  // After a successful login a later refusal is news again.
  Feed(MessageTypeHandshake, msAckLogin);
  // The digest is the one already announced, yet it beeps again, because the login in between
  // cleared the memory of the refusal. Errors and beeps stay in step at three.
  Feed(MessageTypeHandshake, msBadPassword);
  EXPECT_EQ(beeps, 3);
  EXPECT_EQ(ReportsOf(ptError).size(), 3u);
}

// Calls each sender once and compares the decoded message field by field. The rows are created
// through their tables and passed by pointer, so the tables have to live until the loop has ended.
TEST_F(ServiceConnectorReplies, SendersProduceTheCommandsTheServiceActsOn) {
  TKontakte kontakte;
  TKontakt* kontakt = kontakte.Add();
  TTransactions transactions;
  TTransaction* transaction = transactions.Add();
  TConnections connections;
  TConnection* connection = connections.Add();
  // Makes the identity distinguishable from the row's ID: disconnecting a connection sends the
  // identity as Parameter1, whereas the update senders and the socket disconnect send the ID.
  connection->SetIdentityID("1000000077");
  TSockets sockets;
  TSocket* socket = sockets.Add();

  struct Expected {
    TMessageCommand command;
    std::string parameter1;
    std::string data;
    TUpdateAction action;
    std::string trace;  // "" = none
  };
  // Taken once before the first sender runs; the comparison holds as long as no sender changes the
  // options.
  const std::string options = GlobalOptions->SaveToString();
  // The position in this list matters: case i is expected at sent[i] with counter i + 1. Each case
  // therefore has to write exactly one frame.
  const std::vector<std::pair<std::function<void()>, Expected>> cases = {
      {[&] { connector.RestartService(); },
       {msRestartService, "", "", UpdateActionEmpty, "TServiceConnector.RestartService"}},
      {[&] { connector.UpdateKontakt(nullptr, kontakt, false); },
       {msUpdateKontakt, kontakt->ID(), kontakt->SaveToString(), UpdateActionChange,
        "TServiceConnector.UpdateKontakt"}},
      {[&] { connector.UpdateKontakt(nullptr, kontakt, true); },
       {msUpdateKontakt, kontakt->ID(), kontakt->SaveToString(), UpdateActionDelete,
        "TServiceConnector.UpdateKontakt"}},
      {[&] { connector.UpdateTransaction(nullptr, transaction, true); },
       {msUpdateTransaction, transaction->ID(), transaction->SaveToString(), UpdateActionDelete,
        "TServiceConnector.UpdateTransaction"}},
      {[&] { connector.UpdateConnection(nullptr, connection, false); },
       {msUpdateConnection, connection->ID(), connection->SaveToString(), UpdateActionChange,
        "TServiceConnector.UpdateConnection"}},
      {[&] { connector.ConnectionDisconnect(nullptr, connection); },
       {msConnectionDisconnect, "1000000077", connection->SaveToString(), UpdateActionEmpty,
        "TServiceConnector.ConnectionDisconnect"}},
      {[&] { connector.UpdateSocket(nullptr, socket, false); },
       {msUpdateSocket, socket->ID(), socket->SaveToString(), UpdateActionChange,
        "TServiceConnector.UpdateSocket"}},
      {[&] { connector.SocketDisconnect(nullptr, socket); },
       {msSocketDisconnect, socket->ID(), socket->SaveToString(), UpdateActionEmpty,
        "TServiceConnector.SocketDisconnect"}},
      {[&] { connector.SendOptionsToService(nullptr); },
       {msUpdateOptions, "", options, UpdateActionEmpty, "TServiceConnector.SendOptionsToService"}},
      {[&] { connector.TakeOptions(); },
       {msTakeOptions, "", options, UpdateActionEmpty, "TServiceConnector.TakeOptions"}},
      {[&] { connector.SendOptions(); }, {msTakeOptions, "", options, UpdateActionEmpty, ""}},
      {[&] { connector.GetOptions(); },
       {msGetOptions, "", "", UpdateActionEmpty, "TServiceConnector.GetOptions"}},
      {[&] { connector.GetServiceValues(); },
       {msGetServiceValues, "", "", UpdateActionEmpty, "TServiceConnector.GetServiceValues"}},
      {[&] { connector.GetClientList(); },
       {msGetClientList, "", "", UpdateActionEmpty, "TServiceConnector.GetClientList"}},
      {[&] { connector.GetTagesProtokoll(); },
       {msGetTagesProtokoll, "", "", UpdateActionEmpty, "TServiceConnector.GetTagesProtokoll"}},
  };
  // The reports are cleared in each pass, the sent messages are not, so index and counter run on
  // from case to case.
  for (size_t i = 0; i < cases.size(); ++i) {
    const Expected& e = cases[i].second;
    SCOPED_TRACE(DisplayMessageCommand(e.command));
    reports.clear();
    cases[i].first();
    ASSERT_EQ(sent.size(), i + 1);
    const TSocketMessage& m = *sent[i];
    EXPECT_EQ(m.Command(), e.command);
    EXPECT_EQ(m.MessageType(), MessageTypeCommand);
    EXPECT_EQ(m.Parameter1(), e.parameter1);
    EXPECT_EQ(m.Data(), e.data);
    EXPECT_EQ(m.UpdateAction(), e.action);
    EXPECT_EQ(m.Counter(), static_cast<int32_t>(i + 1));
    EXPECT_TRUE(m.IsViewer());
    EXPECT_EQ(m.FromIdentityID(), "1000000042");
    // The ID is checked by its length alone, as its value is not known in advance.
    EXPECT_EQ(m.MessageID().size(), 32u);
    const auto infos = ReportsOf(ptInfo);
    ASSERT_FALSE(infos.empty());
    EXPECT_EQ(infos.back(),
              "TServiceConnector.DoSendString... " + DisplayMessageCommand(e.command));
    // A sender with a trace reports its own name first and the send line after it, which makes
    // two. SendOptions has no trace and leaves the send line alone, though its message equals that
    // of TakeOptions.
    EXPECT_EQ(infos.size(), e.trace.empty() ? 1u : 2u);
    if (!e.trace.empty()) EXPECT_EQ(infos.front(), e.trace);
  }
}

// Works without the fixture: no transport is set, so every attempt has to end in an error report
// and a false result.
TEST(ServiceConnectorOffline, SendingWhileNotConnectedIsRefusedAndCounted) {
  // Provides the protocol manager that the next lines dereference.
  TGlobal<TProtocolManager> protocol{GlobalProtocolManager};
  std::vector<std::string> errors;
  GlobalProtocolManager->SetOnSendProtocol(
      [&](TProtocolManager&, std::unique_ptr<TProtocolClass> r) {
        if (r->ProtocolType == ptError) errors.push_back(r->Text);
      });
  TServiceConnector connector;
  EXPECT_FALSE(connector.Connected());
  EXPECT_FALSE(
      connector.DoSendString(connector.CreateSocketMessage(MessageTypeCommand, msGetOptions)));
  // The counter stands at 1 although nothing was written: a refused message uses up its number
  // too.
  EXPECT_EQ(connector.SocketMessageCounter(), 1);
  EXPECT_FALSE(connector.DoConnect("", 14091));
  EXPECT_FALSE(connector.DoConnect("127.0.0.1", 0));
  // 65536 + 14091 is 79627, which would turn into 14091 if it were cut to 16 bits. The port must
  // be checked before any such conversion, and the report has to show the full number.
  EXPECT_FALSE(connector.DoConnect("127.0.0.1", 65536 + 14091));  // not port 14091
  // One error for each refused call, in the order of the calls; the counter and state queries add
  // none.
  EXPECT_EQ(errors,
            (std::vector<std::string>{
                "TServiceConnector.DoSendString... Verbindung zum Server ist getrennt, "
                "Daten können nicht gesendet werden!",
                "TServiceConnector.DoConnect... Die IP-Adresse der Zieladresse ist leer!",
                "TServiceConnector.DoConnect... Der Port 0 der Zieladresse ist ungültig!",
                "TServiceConnector.DoConnect... Der Port 79627 der Zieladresse ist ungültig!"}));
  // The refused targets leave the state untouched, so no connection attempt was begun.
  EXPECT_EQ(connector.ConnectionState(), ConnectionStateNone);
  // Disconnecting without a connection counts as success.
  EXPECT_TRUE(connector.DoDisconnect());
  // The same mapping shows in the update senders, whose last argument selects between deleting and
  // changing the row.
  EXPECT_EQ(TServiceConnector::ChangeOrDelete(true), UpdateActionDelete);
  EXPECT_EQ(TServiceConnector::ChangeOrDelete(false), UpdateActionChange);
}

}  // namespace
