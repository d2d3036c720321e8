#pragma once
// The tables a viewer asks for with msGetTableData and the service sends back with
// msTakeTableData: the names both programs dispatch on, in the order the viewer loads them.

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

#include "AsciiText.h"

enum class TTableKind { Transactions, Connections, Sockets, Contacts, Options };

struct TTableEntry {
  TTableKind Kind;
  std::string_view Name;  // as it travels in Parameter1
};

inline constexpr std::array<TTableEntry, 5> TableRegistry = {{
    {TTableKind::Transactions, "Transactions"},
    {TTableKind::Connections, "Connections"},
    {TTableKind::Sockets, "Sockets"},
    {TTableKind::Contacts, "Contacts"},
    {TTableKind::Options, "Options"},
}};

constexpr std::string_view TableName(TTableKind kind) {
  return TableRegistry[static_cast<size_t>(kind)].Name;
}

// The table a received name stands for, whatever its ASCII case; nullopt for no table.
inline std::optional<TTableKind> TableOfName(std::string_view name) {
  for (const TTableEntry& entry : TableRegistry) {
    if (SameTextAscii(entry.Name, name)) return entry.Kind;
  }
  return std::nullopt;
}

// The table the viewer asks for once kind has arrived; nullopt after the last.
inline std::optional<TTableKind> NextTableToLoad(TTableKind kind) {
  const size_t next = static_cast<size_t>(kind) + 1;
  if (next >= TableRegistry.size()) return std::nullopt;
  return TableRegistry[next].Kind;
}
