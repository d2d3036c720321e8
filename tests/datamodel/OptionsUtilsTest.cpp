/*
 * Tests the options object: its defaults, its setters and the record in which it is stored and
 * sent. The record is checked from the property table, from a hand-built byte image and by a round
 * trip of its fields. A fixture then covers loading into options already in use, where
 * LoadCompleteFromString and LoadCompleteFromFile either take over a consistent record or leave
 * the object as it was. Random and machine-dependent defaults are pinned wherever bytes or offsets
 * are compared.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "OptionsUtils.h"
#include "RecordBytes.h"
#include "SecurityUtils.h"
#include "SocketMessagesUtils.h"
#include "TestFolder.h"
#include "TextEncoding.h"

namespace {

// An empty text passes, so the tests check the length separately before relying on this.
bool IsUpperHex(const std::string& text) {
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

// A fresh object with the random and machine-dependent defaults pinned.
void PinMachineDefaults(TOptions& o) {
  o.SetIdentityID("1000000042");
  o.SetMacAddress("00112233AABB");
  o.SetServerKey("0123456789ABCDEF0123456789ABCDEF");
  o.SetServerID("FEDCBA9876543210FEDCBA9876543210");
  // The setters above raise the change flag; clearing it lets a test see changes of its own.
  o.SetChanged(false);
}

TEST(OptionsTest, FreshObjectHoldsTheDefaults) {
  TOptions o;
  ASSERT_EQ(o.IdentityID().size(), 10u);
  const long long id = std::stoll(o.IdentityID());
  EXPECT_GE(id, 1000000000LL);
  // The upper bound is exclusive. Even its largest value, 1102003003, has ten digits, so the ID's
  // length never varies.
  EXPECT_LT(id, 1000000000LL + 102003004LL);
  EXPECT_EQ(o.ServerKey().size(), 32u);
  EXPECT_EQ(o.ServerID().size(), 32u);
  EXPECT_TRUE(IsUpperHex(o.ServerKey()));
  EXPECT_TRUE(IsUpperHex(o.ServerID()));
  EXPECT_NE(o.ServerKey(), o.ServerID());
  EXPECT_EQ(o.ServerName(), "Server");
  EXPECT_EQ(o.MailSMTPPort(), 465);
  EXPECT_TRUE(o.MailUseSSL());
  EXPECT_EQ(o.ServicePort(), 0);
  EXPECT_EQ(o.MaxConnections(), 0);
  EXPECT_FALSE(o.KeineEinschraenkungen());
  EXPECT_FALSE(o.NeueTeilnehmerAutomatischZulassen());
  // The letter already contains the server name in brackets, here the default "Server", and its
  // line breaks are CR LF.
  EXPECT_EQ(o.Visitenkartentext(),
            "Sehr geehrter Teilnehmer,\r\n\r\nanbei erhalten Sie die Visitenkarte des Velmaris "
            "Mail-Servers [Server].\r\n\r\nViele Grüße.");
  // The password is kept as a hash, so it has to be compared with the hash of the default
  // password, not with its text.
  EXPECT_EQ(o.ServicePasswort(), TSecurityManager().CreateIndyHash(DefaultServicePassword()));
  EXPECT_TRUE(o.ServicePasswortIsDefault());
  EXPECT_FALSE(o.Changed());

  // A second object shows that the server key is drawn anew for each object and is not a constant
  // of the right form.
  TOptions other;
  EXPECT_NE(o.ServerKey(), other.ServerKey());
}

TEST(OptionsTest, DefaultPasswordComesFromTheSetting) {
  // The setting is read when the object is created. It can therefore be restored right after the
  // constructor, before any check, and the object still holds the hash of "konfiguriert".
  SetDefaultServicePassword("konfiguriert");
  TOptions o;
  SetDefaultServicePassword(ShippedDefaultServicePassword);
  EXPECT_EQ(o.ServicePasswort(), TSecurityManager().CreateIndyHash("konfiguriert"));
  o.SetServicePasswort(TSecurityManager().CreateIndyHash("geheim"));
  EXPECT_FALSE(o.ServicePasswortIsDefault());
}

TEST(OptionsTest, IdentityIDsAreTenDigitsInRange) {
  // The IDs are random, so one draw proves little about the range; 200 draws make a wrong bound or
  // digit count far more likely to show.
  for (int i = 0; i < 200; ++i) {
    const std::string id = TOptions::CreateIdentityID();
    ASSERT_EQ(id.size(), 10u) << id;
    const long long value = std::stoll(id);
    ASSERT_GE(value, 1000000000LL);
    ASSERT_LT(value, 1102003004LL);
  }
}

TEST(OptionsTest, SettersNotifyOnlyOnADifferentValue) {
  TOptions o;
  int notified = 0;
  o.OnChange = [&](TPersistent*) { ++notified; };
  // Assigning the value already held does nothing: neither the flag nor the counter moves. The
  // comparison is case-sensitive, so "server" in place of "Server" counts as a change and raises
  // the counter to 1.
  o.SetServerName("Server");
  EXPECT_FALSE(o.Changed());
  EXPECT_EQ(notified, 0);
  o.SetServerName("server");
  EXPECT_TRUE(o.Changed());
  EXPECT_EQ(notified, 1);
  // The letter was made from the name at creation and stays.
  EXPECT_NE(o.Visitenkartentext().find("[Server]"), std::string::npos);
  // 0.0 and true are the values these fields start with, so both calls are silent and the counter
  // stays at 1. The date set afterwards differs and raises it to 2.
  o.SetOnlineUpdateLastRequest(0.0);
  o.SetMailUseSSL(true);
  EXPECT_EQ(notified, 1);
  o.SetOnlineUpdateLastRequest(45000.5);
  EXPECT_EQ(notified, 2);
}

// Zero and negative numbers stand for "not configured" and give 14091. From 1 upwards the number
// is used as it is, so the default of 0 in a new object still leads to a usable port.
TEST(OptionsTest, EffectiveServicePort) {
  const std::pair<int32_t, int32_t> cases[] = {{0, 14091}, {-1, 14091},    {-70000, 14091},
                                               {1, 1},     {14091, 14091}, {5000, 5000}};
  for (auto [port, effective] : cases) EXPECT_EQ(EffectiveServicePort(port), effective) << port;
}

TEST(OptionsTest, PropertyTableIsTheRecordOrder) {
  // The sequence decides where a field lands in the record. Moving or inserting an entry shifts
  // what follows, and records already written would be read into the wrong fields. OnGetCryptKey
  // stands in the table but takes no bytes in the record, as the layout test below shows.
  const char* const expected[] = {"OnGetCryptKey",
                                  "Integer1",
                                  "IdentityID",
                                  "MacAddress",
                                  "LocalIP",
                                  "LastInternetIPReaded_weg",
                                  "InternetIP",
                                  "DatensicherungFolder",
                                  "UseDatensicherung",
                                  "ActiveTransactionTimeFilter",
                                  "ServiceIP",
                                  "ServicePort",
                                  "ServicePasswort",
                                  "ServerName",
                                  "MaxConnections",
                                  "OnlineUpdateActive",
                                  "OnlineUpdateLastRequest",
                                  "OnlineUpdateRequestInterval",
                                  "OnlineUpdateLastInstalled",
                                  "KeineEinschränkungen",
                                  "Description",
                                  "ServerKey",
                                  "NeueTeilnehmerAutomatischZulassen",
                                  "Reserved1",
                                  "Reserved2",
                                  "Reserved3",
                                  "ServerID",
                                  "MailUserName",
                                  "MailMailAdresse",
                                  "MailSMTPServer",
                                  "MailSMTPPort",
                                  "MailPassword",
                                  "MailUseSSL",
                                  "PlaySoundSMTPFileName",
                                  "Visitenkartentext"};
  TOptions o;
  std::vector<std::string> names;
  for (const TPropInfo& p : GetPublishedPropertyList(o)) {
    if (p.Stored) names.push_back(p.Name);
  }
  // The sizes must agree before the loop runs, because it indexes the expected array by the
  // position in the list found.
  ASSERT_EQ(names.size(), std::size(expected));
  for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(names[i], expected[i]) << i;
}

TEST(OptionsTest, GoldenLayoutOfTheDefaults) {
  TOptions o;
  // Without this the identity, key and server ID would be random and the MAC address that of the
  // machine, and no fixed byte image could match.
  PinMachineDefaults(o);
  // The hash is taken from the object itself. What counts here is its place and length, 32
  // characters after a four-byte length; the default password test checks its value.
  const std::string hash = o.ServicePasswort();
  RecordBytes r;
  r.Int(0);  // end position, patched below
  r.Int(0);  // Integer1
  r.Ansi("1000000042");
  r.Ansi("00112233AABB");
  r.Ansi("");
  r.Double(0);
  r.Ansi("");
  r.Unicode("");
  r.Int(0);
  r.Ansi("");
  r.Ansi("");
  const size_t portOffset = r.bytes.size();
  r.Int(0);
  const size_t passwortOffset = r.bytes.size();
  r.Ansi(hash);
  r.Ansi("Server");
  r.Int(0);
  r.Int(0);
  r.Double(0);
  r.Double(0);
  r.Double(0);
  r.Int(0);
  r.Ansi("");
  r.Ansi("0123456789ABCDEF0123456789ABCDEF");
  r.Int(0);
  r.Ansi("");
  r.Int(0);
  r.Ansi("");
  r.Ansi("FEDCBA9876543210FEDCBA9876543210");
  r.Ansi("");
  r.Ansi("");
  r.Ansi("");
  const size_t smtpPortOffset = r.bytes.size();
  r.Int(465);
  r.Ansi("");
  r.Int(1);
  r.Unicode("");
  const size_t letterOffset = r.bytes.size();
  r.Ansi(o.Visitenkartentext());
  const int32_t end = static_cast<int32_t>(r.bytes.size());
  // The end position is known only once the fields are in place, so the first four bytes are
  // filled in afterwards. For the defaults it equals the total size of 396.
  std::memcpy(r.bytes.data(), &end, 4);

  // These positions can be added up: 4 end position, 4 Integer1, 14 identity, 16 MAC address, 4
  // local IP, 8 date, 4 Internet IP, 4 folder, 4 flag, 4 filter and 4 service IP make 70. The port
  // takes four more, so the password starts at 74, the offset the damage tests rely on.
  EXPECT_EQ(portOffset, 70u);
  EXPECT_EQ(passwortOffset, 74u);
  EXPECT_EQ(smtpPortOffset, 260u);
  EXPECT_EQ(letterOffset, 276u);
  // The letter is 8-bit text: "ü" and "ß" take one byte each.
  EXPECT_EQ(r.bytes.size(), 276u + 4u + 116u);

  const std::string written = o.SaveToString();
  EXPECT_EQ(written, r.bytes);
}

TEST(OptionsTest, EveryFieldSurvivesTheRecord) {
  TOptions a;
  a.SetInteger1(7);
  a.SetLocalIP("192.168.1.5");
  // Values differ from the defaults, so a field that is lost on the way shows up in the
  // comparison. Identity ID, server key and server ID are not set: they are random in both
  // objects, and the second has to take them from the record.
  a.SetLastInternetIPReaded_weg(45001.25);
  a.SetInternetIP("203.0.113.9");
  // Characters like these need a field stored as Unicode, as this folder is. The server name is
  // 8-bit text, which has room for the "ü" in "Süd".
  a.SetDatensicherungFolder("/srv/Sicherung/日本");
  a.SetUseDatensicherung(true);
  a.SetActiveTransactionTimeFilter("Heute");
  a.SetServiceIP("10.0.0.1");
  a.SetServicePort(15000);
  a.SetServicePasswort(TSecurityManager().CreateIndyHash("geheim"));
  a.SetServerName("Zentrale Süd");
  a.SetMaxConnections(25);
  a.SetOnlineUpdateActive(true);
  a.SetOnlineUpdateLastRequest(45002.5);
  // 1/24 has no exact binary form, but the record holds the eight bytes of the double, so the
  // value comes back bit for bit.
  a.SetOnlineUpdateRequestInterval(1.0 / 24);
  a.SetOnlineUpdateLastInstalled(45003.75);
  a.SetKeineEinschraenkungen(true);
  a.SetDescription("Beschreibung");
  a.SetNeueTeilnehmerAutomatischZulassen(true);
  a.SetReserved1("r1");
  a.SetReserved2(-99);
  a.SetReserved3("r3");
  a.SetMailUserName("user");
  a.SetMailMailAdresse("user@example.org");
  a.SetMailSMTPServer("smtp.example.org");
  a.SetMailSMTPPort(587);
  a.SetMailPassword("pw");
  a.SetMailUseSSL(false);
  a.SetPlaySoundSMTPFileName("/usr/share/sounds/Glöckchen.wav");
  a.SetVisitenkartentext("Hallo");

  TOptions b;
  ASSERT_TRUE(b.LoadFromString(a.SaveToString()));
  // Going through the property table covers fields added later without touching this loop, and the
  // name in the message tells which one differs. Entries that are not stored are skipped, since
  // the record cannot carry them.
  for (const TPropInfo& p : GetPublishedPropertyList(a)) {
    if (!p.Stored) continue;
    if (p.IsText()) EXPECT_EQ(p.Text(a), p.Text(b)) << p.Name;
    if (p.IsOrdinal()) EXPECT_EQ(p.GetInt(a), p.GetInt(b)) << p.Name;
    if (p.Kind == TPropKind::Float) EXPECT_EQ(p.GetFloat(a), p.GetFloat(b)) << p.Name;
  }
  EXPECT_EQ(b.SaveToString(), a.SaveToString());
}

// Prepares options already in use and a foreign record to load into them. The two differ in
// password and server name, which is enough to tell whether a load took effect. before_ is the
// snapshot a refused load is measured against.
class OptionsLoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PinMachineDefaults(target_);
    target_.SetServicePasswort(TSecurityManager().CreateIndyHash("richtig"));
    target_.SetServerName("Alt");
    // Cleared once more, because the two setters after the pinning raised the flag again. The
    // tests need it false to recognise whether a load changed it.
    target_.SetChanged(false);
    before_ = target_.SaveToString();

    // Pinned as well: the offsets below must not depend on this machine's adapter address.
    TOptions source;
    PinMachineDefaults(source);
    source.SetServicePasswort(TSecurityManager().CreateIndyHash("neu"));
    source.SetServerName("Neu");
    record_ = source.SaveToString();
  }
  TOptions target_;
  std::string before_;
  std::string record_;
};

TEST_F(OptionsLoadTest, CompleteRecordReplacesEveryField) {
  ASSERT_TRUE(target_.LoadCompleteFromString(record_));
  EXPECT_EQ(target_.SaveToString(), record_);
  EXPECT_EQ(target_.ServerName(), "Neu");
  // Taking over a record from a string marks the options as changed, unlike loading from a file
  // further down, which leaves the flag clear.
  EXPECT_TRUE(target_.Changed());
}

TEST_F(OptionsLoadTest, DamagedRecordChangesNothing) {
  std::string longCount = record_;
  // The password's byte count (offset 74) made larger than the record.
  const int32_t huge = 1 << 20;
  std::memcpy(longCount.data() + 74, &huge, 4);
  std::string endBeyond = record_;
  // Here the fields are intact, but the end position points 1000 bytes past the data, so the
  // record announces more than is there.
  const int32_t far = static_cast<int32_t>(record_.size()) + 1000;
  std::memcpy(endBeyond.data(), &far, 4);
  const std::string cases[] = {
      record_.substr(0, 80),   // cut inside the password
      record_.substr(0, 150),  // cut inside the date-times
      record_.substr(0, 3),    // not even the end position
      longCount,
      endBeyond,
      std::string(),
  };
  for (const std::string& damaged : cases) {
    EXPECT_FALSE(target_.LoadCompleteFromString(damaged)) << damaged.size();
    // The whole object is compared after each attempt. The same target is used for all cases, so a
    // field left behind by one of them would also show in those that follow.
    EXPECT_EQ(target_.SaveToString(), before_) << damaged.size();
    // A failed text read must not leave its error text behind as the password, where it would take
    // the place of the hash.
    EXPECT_NE(target_.ServicePasswort(), std::string(StreamReadErrorText));
    EXPECT_FALSE(target_.Changed());
  }
}

TEST_F(OptionsLoadTest, OlderShorterRecordKeepsTheRemainingFields) {
  // A record that ends after ServerName (offset 120 in this record: 74 + 36 + 4 + 3).
  std::string older = record_.substr(0, 74 + 36 + 4 + 3);
  const int32_t end = static_cast<int32_t>(older.size());
  // Adjusting the end position is what makes this record valid. It is shorter but consistent in
  // itself, whereas a merely cut record still announces its old length and is refused.
  std::memcpy(older.data(), &end, 4);
  const std::string key = target_.ServerKey();
  ASSERT_TRUE(target_.LoadCompleteFromString(older));
  EXPECT_EQ(target_.ServerName(), "Neu");
  EXPECT_EQ(target_.ServicePasswort(), TSecurityManager().CreateIndyHash("neu"));
  EXPECT_EQ(target_.ServerKey(), key);
}

TEST_F(OptionsLoadTest, DamagedFileChangesNothing) {
  const TTestFolder dir("options-test");
  const std::string good = dir / "Options.bin";
  const std::string bad = dir / "Damaged.bin";
  {
    TOptions source;
    source.SetServerName("Datei");
    ASSERT_TRUE(source.SaveToFile(good));
  }
  {
    // The stream lives only inside this block; leaving it flushes and closes the file, so the load
    // below sees all 90 bytes.
    std::ofstream out(bad, std::ios::binary);
    out << record_.substr(0, 90);
  }
  EXPECT_FALSE(target_.LoadCompleteFromFile(bad));
  EXPECT_EQ(target_.SaveToString(), before_);
  // A file that does not exist is handled like a damaged one: the result is false and the options
  // keep their values.
  EXPECT_FALSE(target_.LoadCompleteFromFile(dir / "missing.bin"));
  EXPECT_EQ(target_.SaveToString(), before_);

  ASSERT_TRUE(target_.LoadCompleteFromFile(good));
  EXPECT_EQ(target_.ServerName(), "Datei");
  // What was just read equals what is on disk, so there is nothing to save and the flag stays
  // clear.
  EXPECT_FALSE(target_.Changed());
}

TEST_F(OptionsLoadTest, OptionsTravelInAMessage) {
  TSocketMessage sent;
  sent.SetCommand(msUpdateOptions);
  // The record is binary and contains zero bytes, so the message's data field must carry it by
  // length and not stop at the first zero.
  sent.SetData(record_);
  TSocketMessage received;
  ASSERT_TRUE(received.LoadFromString(sent.SaveToString()));
  ASSERT_TRUE(target_.LoadCompleteFromString(received.Data()));
  EXPECT_EQ(target_.ServerName(), "Neu");

  // A message whose data field holds a cut options record takes nothing over.
  TOptions kept;
  const std::string keptBefore = kept.SaveToString();
  // The message around the cut record is complete and loads normally, which is why its own load is
  // asserted. The damage is noticed only when the options are read from its data, because ten
  // announced bytes are absent.
  sent.SetData(record_.substr(0, record_.size() - 10));
  ASSERT_TRUE(received.LoadFromString(sent.SaveToString()));
  EXPECT_FALSE(kept.LoadCompleteFromString(received.Data()));
  EXPECT_EQ(kept.SaveToString(), keptBefore);
}

}  // namespace
