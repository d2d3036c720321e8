/*
 * Checks the byte form of transaction transfer lists and their attachments by saving objects to
 * strings, loading those strings into fresh objects and comparing the fields. Fixed byte counts
 * pin the layout, so a change that merely stays consistent between saving and loading still fails
 * here. The last test covers the list's lookups, which hand back pointers to rows the list holds.
 * The tests share no state and need no files or network.
 */
#include <gtest/gtest.h>

#include "TransactionTransferUtils.h"
#include "TransactionsTblUtils.h"

namespace {

TEST(TransactionTransferTest, RecordSizesAreTheWireLayout) {
  TTransactionTransfer empty;
  EXPECT_EQ(empty.SaveToString().size(), 193u);

  // Qualified because the global TAttachment used below is a separate type; the two must agree
  // byte for byte.
  TransactionTransferUtils::TAttachment attachment;
  attachment.SetFileName("f.pdf");
  attachment.SetSize(100);
  const std::string bytes = attachment.SaveToString();
  EXPECT_EQ(bytes.size(), 119u);

  // The same record as the transactions table's attachment.
  TAttachment tableAttachment;
  ASSERT_TRUE(tableAttachment.LoadFromString(bytes));
  EXPECT_EQ(tableAttachment.FileName(), "f.pdf");
  EXPECT_EQ(tableAttachment.Size(), 100);
  // The test sets no ID, so this shows that the one the attachment already has travels in the
  // record.
  EXPECT_EQ(tableAttachment.ID(), attachment.ID());
}

TEST(TransactionTransferTest, ListReadsBackEveryField) {
  TTransactionTransfers sent;
  // This row stays almost empty, so the full row after it reads correctly only if unset fields
  // still take up their proper place.
  sent.Add()->SetMailMessageMessageID("M1");
  TTransactionTransfer* row = sent.Add();
  // The dates end in .25, .5 and .75, which a double holds exactly, so exact comparison is sound
  // after the round trip.
  row->SetMailServerCreated(45000.25);
  // The umlaut takes two bytes in UTF-8; a length counted in characters would shift the fields
  // behind it.
  row->SetMailServerName("Relais Süd");
  row->SetMailServerIP("192.0.2.7");
  row->SetMailServerPort(14091);
  row->SetMailServerPassword("ABCDEF");
  row->SetMailServerKey("KEY");
  row->SetMailServerID("SID");
  row->SetMailServerMacAddress("00AABBCCDDEE");
  row->SetMailMessageID("MID");
  row->SetMailMessageCreated(45001.5);
  row->SetMailMessageFromIdentityID("1234567890");
  row->SetMailMessageToIdentityID("0987654321");
  row->SetMailMessageFromEmailAddress("a@example.org");
  row->SetMailMessageToEmailAddress("\"B\" <b@example.org>, c@example.org");
  row->SetMailMessageFromEmailName("Anna Ähm");
  row->SetMailMessageToEmailName("Bert");
  // Sizes run 1000, 2000, 3000, so the last attachment, index 2, must read back as 3000.
  for (int i = 0; i < 3; ++i) {
    auto* a = row->MailMessageAttachments().Add();
    a->SetFileName("Anlage " + std::to_string(i) + " ü.pdf");
    a->SetSize(1000 * (i + 1));
  }
  row->SetMailMessageMailID("MAILID");
  row->SetMailMessageMessageID("M2");
  row->SetMailMessageExpiryDate(45003.75);

  TTransactionTransfers read;
  ASSERT_TRUE(read.LoadFromString(sent.SaveToString()));
  // Stops the test here on a wrong count, since GetItem(1) below needs two rows.
  ASSERT_EQ(read.Count(), 2);
  EXPECT_EQ(read.GetItem(0)->MailMessageAttachments().Count(), 0);
  const TTransactionTransfer* back = read.GetItem(1);
  EXPECT_EQ(back->MailServerCreated(), 45000.25);
  EXPECT_EQ(back->MailServerName(), "Relais Süd");
  EXPECT_EQ(back->MailServerIP(), "192.0.2.7");
  EXPECT_EQ(back->MailServerPort(), 14091);
  EXPECT_EQ(back->MailServerPassword(), "ABCDEF");
  EXPECT_EQ(back->MailServerKey(), "KEY");
  EXPECT_EQ(back->MailServerID(), "SID");
  EXPECT_EQ(back->MailServerMacAddress(), "00AABBCCDDEE");
  EXPECT_EQ(back->MailMessageID(), "MID");
  EXPECT_EQ(back->MailMessageCreated(), 45001.5);
  EXPECT_EQ(back->MailMessageFromIdentityID(), "1234567890");
  EXPECT_EQ(back->MailMessageToIdentityID(), "0987654321");
  EXPECT_EQ(back->MailMessageFromEmailAddress(), "a@example.org");
  EXPECT_EQ(back->MailMessageToEmailAddress(), "\"B\" <b@example.org>, c@example.org");
  EXPECT_EQ(back->MailMessageFromEmailName(), "Anna Ähm");
  EXPECT_EQ(back->MailMessageToEmailName(), "Bert");
  ASSERT_EQ(back->MailMessageAttachments().Count(), 3);
  EXPECT_EQ(back->MailMessageAttachments().GetItem(2)->FileName(), "Anlage 2 ü.pdf");
  EXPECT_EQ(back->MailMessageAttachments().GetItem(2)->Size(), 3000);
  EXPECT_EQ(back->MailMessageMailID(), "MAILID");
  EXPECT_EQ(back->MailMessageMessageID(), "M2");
  EXPECT_EQ(back->MailMessageExpiryDate(), 45003.75);
}

TEST(TransactionTransferTest, EmptyAndCutListsAreNoOrders) {
  TTransactionTransfers empty;
  TTransactionTransfers read;
  ASSERT_TRUE(read.LoadFromString(empty.SaveToString()));
  EXPECT_EQ(read.Count(), 0);

  TTransactionTransfers one;
  one.Add()->SetMailMessageMessageID("M1");
  std::string bytes = one.SaveToString();
  TTransactionTransfers cut;
  // Three bytes short of a whole record, loading must report failure rather than pass off a
  // partial list as complete.
  EXPECT_FALSE(cut.LoadFromString(bytes.substr(0, bytes.size() - 3)));
}

TEST(TransactionTransferTest, LookupsGiveTheFirstExactMatch) {
  TTransactionTransfers list;
  TTransactionTransfer* a = list.Add();
  a->SetMailMessageMessageID("M1");
  a->SetMailMessageMailID("X");
  TTransactionTransfer* b = list.Add();
  b->SetMailMessageMessageID("M1");
  b->SetMailMessageMailID("Y");

  // Both rows carry M1, so the row added first wins; a must also keep its address when b is added.
  EXPECT_EQ(list.TransactionOfMessageID("M1"), a);
  EXPECT_EQ(list.TransactionOfMessageID("m1"), nullptr);
  EXPECT_EQ(list.TransactionOfMessageID(""), nullptr);
  EXPECT_EQ(list.TransactionTransferOfMailID("Y"), b);
  EXPECT_EQ(list.TransactionTransferOfMailID(""), nullptr);
  // Row a is ahead of b, so finding b also requires that the two rows' IDs differ.
  EXPECT_EQ(list.TransactionTransferOfID(b->ID()), b);
  EXPECT_EQ(list.TransactionTransferOfID("NONE"), nullptr);
  EXPECT_EQ(list.TransactionTransferOfID(""), nullptr);
}

}  // namespace
