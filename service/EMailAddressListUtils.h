#pragma once
// A raw text of e-mail addresses split into single addresses, each with its display name
// and address, with cleaned and formatted forms of them. The order import finds or makes
// a contact for every recipient and carries its contact ID in the item's GUID.

#include <string>
#include <string_view>
#include <vector>

#include "StreamClasses.h"

class TEMailAddressItem : public TVisibleCollectionItem {
  STORED_CLASS(TEMailAddressItem)
 public:
  using TVisibleCollectionItem::TVisibleCollectionItem;

  // Without angle brackets.
  const std::string& EmailAddress() const { return FEmailAddress; }
  void SetEmailAddress(const std::string& v) { SetField(FEmailAddress, v); }
  // Without double quotes; empty when the text had none.
  const std::string& Name() const { return FName; }
  void SetName(const std::string& v) { SetField(FName, v); }
  // The single address text as it was given.
  const std::string& RawText() const { return FRawText; }
  void SetRawText(const std::string& v) { SetField(FRawText, v); }

  // Every "<", ">", double quote, apostrophe and blank removed.
  std::string CleanEmailAddress() const;
  std::string CleanEmailName() const;
  // Name, " <", address, ">" (an empty name leaves the leading blank).
  std::string DisplayNameAndEmailAddress() const;

 private:
  std::string FEmailAddress;
  std::string FName;
  std::string FRawText;
};

class TEMailAddressList : public TCollectionOf<TEMailAddressItem> {
  STORED_CLASS(TEMailAddressList)
 public:
  TEMailAddressItem* GetItem(int index) const { return Items(index); }
  void SetItem(int index, const TEMailAddressItem* value);

  // Empties the list, then adds one item per address of the text, in order. Addresses are
  // separated by "," or ";" outside double quotes, angle brackets and parentheses.
  void AddAddresses(std::string_view RawText);
  // Parses one address and appends it.
  TEMailAddressItem* AddAddress(std::string_view RawText);
  // Deletes the first item with the address the text parses to (nothing for an empty one).
  void DeleteAddress(std::string_view RawText);
  // First item whose address equals the text ignoring case; -1 when none.
  int IndexOfEmailAddress(std::string_view aEmailAddress) const;
  // Deletes the earlier occurrence of the first address found twice; one deletion a call.
  void DeleteDoubles();

  std::string DisplayAddresses(std::string_view Delimiter) const;
  std::string DisplayNames(std::string_view Delimiter) const;
  std::string DisplayNamesAndAddresses(std::string_view Delimiter, bool UseHTML) const;
  std::string DisplayFirstNameAndAddress(bool UseHTML) const;
  std::string DisplayFirstAddress() const;
  std::string DisplayFirstName() const;
  std::string NamesAndAddressesRaw() const;
};

// The single-address texts of a raw address list, trimmed, empty parts left out.
std::vector<std::string> SplitEmailAddressList(std::string_view RawText);
