#include <gtest/gtest.h>

#include <string>

#include "TableNames.h"

// The viewer's load chain and the service's dispatch both walk this registry; the names
// are what travels on the wire, so they are pinned here.
TEST(TableNamesTest, NamesOrderAndLookup) {
  std::string chain;
  for (std::optional<TTableKind> kind = TTableKind::Transactions; kind;
       kind = NextTableToLoad(*kind)) {
    chain += std::string(TableName(*kind)) + ";";
    EXPECT_EQ(TableOfName(TableName(*kind)), kind);
  }
  EXPECT_EQ(chain, "Transactions;Connections;Sockets;Contacts;Options;");

  EXPECT_EQ(TableOfName("contacts"), TTableKind::Contacts);
  EXPECT_EQ(TableOfName("OPTIONS"), TTableKind::Options);
  EXPECT_EQ(TableOfName("Kontakte"), std::nullopt);
  EXPECT_EQ(TableOfName(""), std::nullopt);
  EXPECT_EQ(TableOfName("Transactions "), std::nullopt);
}
