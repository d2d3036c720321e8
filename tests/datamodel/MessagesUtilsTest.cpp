/*
 * Checks the partner message, the record in which a program describes itself and its machine, and
 * the constants of the connection handshake. Three tests look at the record from different sides:
 * its size and nested layout when empty, the survival of its fields through SaveToString and
 * LoadFromString, and the values FillDefaults takes from the machine and the program globals. The
 * last test pins the order, numbers and names of the handshake and connection states.
 */
#include <gtest/gtest.h>

#include <string>

#include "ApplicationUtils.h"
#include "MachineUtils.h"
#include "MessagesUtils.h"

namespace {

// Assembles four bytes with the lowest first, whatever the byte order of the host: 94 00 00 00
// (hex) gives 148. The cast to unsigned char matters, because 0x94 as a signed char would be
// negative and fill the upper bits. The caller must make sure that four bytes exist from the given
// offset.
int32_t Int32At(const std::string& b, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  return static_cast<int32_t>(v);
}

TEST(PartnerMessage, EmptyRecordIs148Bytes) {
  TPartnerMessage p;
  const std::string record = p.SaveToString();
  // Asserted, not just expected, because the reads and replacements below rely on the record being
  // this long. Of the 148 bytes, 72 follow the nested record: three 8-byte fields' worth less one,
  // that is two date-times, and fourteen 4-byte fields.
  ASSERT_EQ(record.size(), 148u);
  EXPECT_EQ(Int32At(record, 0), 148);
  // The nested version record follows Integer1 and five fields: 48 bytes from 28 to 76.
  EXPECT_EQ(Int32At(record, 28), 76);
  // Blanks the two end positions, at 0 and at 28. What remains must be zero throughout, so an
  // empty message carries no hidden defaults, not even in the nested version record.
  std::string zeros = record;
  zeros.replace(0, 4, 4, '\0');
  zeros.replace(28, 4, 4, '\0');
  EXPECT_EQ(zeros, std::string(148, '\0'));
}

TEST(PartnerMessage, AllFieldsRoundTrip) {
  TPartnerMessage p;
  p.SetRouterIP("203.0.113.7");
  p.SetRemoteIP("192.168.1.20");
  p.SetRemotePort(50123);
  p.SetComputerName("rechner");
  p.SetWindowsUser("anna");
  // WindowsVersion() gives access to the version record inside the message, so these setters
  // change the message's own data, which is then saved with it.
  p.WindowsVersion().SetProductName("Debian GNU/Linux 12 (bookworm)");
  p.WindowsVersion().SetUBR(5);
  p.SetComputerDateTime(45123.5);
  p.SetExeVersion("1.2.3.4");
  p.SetExeDateTime(45000.25);
  p.SetArbeitsplatzName("Platz");
  p.SetIdentityID("1234567890");
  p.SetMacAddress("0011223344AA");
  p.SetDescription("Viewer");
  p.SetEmailAddress("a@example.org");
  p.SetEmailName("Änne");
  p.SetPhone("0301234");
  p.SetStreet("Hauptstraße 1");
  p.SetZipCode("10115");
  p.SetCity("Berlin");
  p.SetIsViewer(true);
  p.SetIsService(true);
  p.SetPassword("pw");

  TPartnerMessage r;
  ASSERT_TRUE(r.LoadFromString(p.SaveToString()));
  EXPECT_EQ(r.RouterIP(), "203.0.113.7");
  EXPECT_EQ(r.RemoteIP(), "192.168.1.20");
  EXPECT_EQ(r.RemotePort(), 50123);
  EXPECT_EQ(r.ComputerName(), "rechner");
  EXPECT_EQ(r.WindowsUser(), "anna");
  EXPECT_EQ(r.WindowsVersion().ProductName(), "Debian GNU/Linux 12 (bookworm)");
  EXPECT_EQ(r.WindowsVersion().UBR(), 5);
  // Comparing floating-point values exactly is fine here: .5 and .25 have an exact binary form,
  // and the record stores the full eight bytes.
  EXPECT_EQ(r.ComputerDateTime(), 45123.5);
  EXPECT_EQ(r.ExeVersion(), "1.2.3.4");
  EXPECT_EQ(r.ExeDateTime(), 45000.25);
  EXPECT_EQ(r.ArbeitsplatzName(), "Platz");
  EXPECT_EQ(r.IdentityID(), "1234567890");
  EXPECT_EQ(r.MacAddress(), "0011223344AA");
  EXPECT_EQ(r.Description(), "Viewer");
  EXPECT_EQ(r.EmailAddress(), "a@example.org");
  EXPECT_EQ(r.EmailName(), "Änne");
  EXPECT_EQ(r.Phone(), "0301234");
  EXPECT_EQ(r.Street(), "Hauptstraße 1");
  EXPECT_EQ(r.ZipCode(), "10115");
  EXPECT_EQ(r.City(), "Berlin");
  EXPECT_TRUE(r.IsViewer());
  EXPECT_TRUE(r.IsService());
  EXPECT_EQ(r.Password(), "pw");
}

TEST(PartnerMessage, FillDefaultsDescribesThisMachine) {
  // FillDefaults takes version and file date from these globals, so they must be set before the
  // call. They keep these values after the test.
  ProgramVersionText = "9.8.7.6";
  ProgramFileDate = 45001.0;
  TPartnerMessage p;
  p.FillDefaults();
  EXPECT_EQ(p.ComputerName(), GetComputerNameDirect());
  EXPECT_EQ(p.WindowsUser(), GetWindowsUserName());
  EXPECT_EQ(p.ExeVersion(), "9.8.7.6");
  EXPECT_EQ(p.ExeDateTime(), 45001.0);
  // The clock cannot be predicted, so only a lower bound is checked; it rules out a field left at
  // zero.
  EXPECT_GT(p.ComputerDateTime(), 45000.0);
  EXPECT_FALSE(p.WindowsVersion().CurrentBuildNumber().empty());  // the kernel release
  // Identity and flags are the caller's.
  EXPECT_TRUE(p.IdentityID().empty());
  EXPECT_FALSE(p.IsViewer());
}

TEST(HandshakeState, OrderAndNames) {
  EXPECT_LT(HandshakeStateSendMyProperties, HandshakeStateAckPassword);
  // The number itself is pinned, not just the order, so inserting a state before this one is
  // noticed. The name tables are indexed by the state's number and need their entries in the same
  // sequence as the enumeration.
  EXPECT_EQ(HandshakeStateCancelLogin, 12);
  EXPECT_STREQ(THandshakeStateNames[HandshakeStateOk], "HandshakeStateOk");
  EXPECT_STREQ(TConnectionStateNames[ConnectionStateAckError], "ConnectionStateAckError");
}

}  // namespace
