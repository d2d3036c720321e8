#pragma once
// The contacts table: one row per participant the service knows, keyed by e-mail address,
// with its general rights, a block flag and its rights towards other contacts. Stored in
// "Contacts.bin"; the viewer edits it and sends rows back. Receive rights are stored and
// edited but not enforced by the service.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "DateTimeCore.h"
#include "SameDefines.h"
#include "StreamClasses.h"
#include "TableIndexUtils.h"

enum TSortDirection : int32_t {
  SortDirectionAscending = 0,
  SortDirectionDescending = 1,
};
extern const char* const TSortDirectionNames[2];

class TKontakt;
class TKontakte;

// The right of the owning contact towards one other contact.
class TUseKontakt : public TVisibleCollectionItem {
  STORED_CLASS(TUseKontakt)
 public:
  using TVisibleCollectionItem::TVisibleCollectionItem;

  // ID of the other contact.
  const std::string& KontaktID() const { return FKontaktID; }
  void SetKontaktID(const std::string& v) { SetField(FKontaktID, v); }
  bool IsAllowedToSend() const { return FIsAllowedToSend; }
  void SetIsAllowedToSend(bool v) { SetField(FIsAllowedToSend, v); }
  bool IsAllowedToReceive() const { return FIsAllowedToReceive; }
  void SetIsAllowedToReceive(bool v) { SetField(FIsAllowedToReceive, v); }

 private:
  std::string FKontaktID;
  bool FIsAllowedToSend = false;
  bool FIsAllowedToReceive = false;
};

class TUseKontakte : public TCollectionOf<TUseKontakt> {
  STORED_CLASS(TUseKontakte)
 public:
  TUseKontakte();

  TUseKontakt* GetItem(int index) const { return Items(index); }
  void SetItem(int index, const TUseKontakt* value);

  // First rights row whose KontaktID equals the text exactly, or nullptr.
  TUseKontakt* UseKontaktOfKontaktID(std::string_view aKontaktID) const;
  // By ID ignoring case; nullptr for an empty ID.
  TUseKontakt* UseKontaktOfID(std::string_view aID) const;
  // As TKontakte::MergeBytes, on the rights list.
  bool MergeBytes(std::string_view Bytes, bool& HasAdded);
};

// One participant.
class TKontakt : public TVisibleCollectionItem {
  STORED_CLASS(TKontakt)
 public:
  explicit TKontakt(TStreamableCollection* collection = nullptr);
  ~TKontakt() override;

  TKontakte* Parent() const { return table_; }
  void Change() override;
  void Merge(const TIDCollectionItem* other) override;

  // The viewer's multi-selection mark; not stored and not a change.
  bool Checked = false;

  std::string DisplayString() const { return FAnzeigename; }
  // Strasse, ", ", Plz, " ", Ort, always all five parts.
  std::string DisplayAnschrift() const;
  // "Name <address>", "<address>" without a name, just the name without an address.
  std::string DisplayNameAndEmailAddress() const;
  std::string DisplayNameOrEmailAddress() const;
  // Telefon, then " / " and Mobile when both are there.
  std::string DisplayPhones() const;

  const std::string& Anzeigename() const { return FAnzeigename; }
  void SetAnzeigename(const std::string& v) { SetField(FAnzeigename, v); }
  const std::string& EmailAdresse() const { return FEmailAdresse; }
  void SetEmailAdresse(const std::string& v) { SetField(FEmailAdresse, v); }
  const std::string& Strasse() const { return FStrasse; }
  void SetStrasse(const std::string& v) { SetField(FStrasse, v); }
  const std::string& Plz() const { return FPlz; }
  void SetPlz(const std::string& v) { SetField(FPlz, v); }
  const std::string& Ort() const { return FOrt; }
  void SetOrt(const std::string& v) { SetField(FOrt, v); }
  const std::string& Telefon() const { return FTelefon; }
  void SetTelefon(const std::string& v) { SetField(FTelefon, v); }
  TDateTime Created() const { return FCreated; }
  void SetCreated(TDateTime v) { SetField(FCreated, v); }
  const std::string& Vermerk() const { return FVermerk; }
  void SetVermerk(const std::string& v) { SetField(FVermerk, v); }
  const std::string& Vorname() const { return FVorname; }
  void SetVorname(const std::string& v) { SetField(FVorname, v); }
  const std::string& Nachname() const { return FNachname; }
  void SetNachname(const std::string& v) { SetField(FNachname, v); }
  const std::string& Mobile() const { return FMobile; }
  void SetMobile(const std::string& v) { SetField(FMobile, v); }
  bool IsAllowedToSend() const { return FIsAllowedToSend; }
  void SetIsAllowedToSend(bool v) { SetField(FIsAllowedToSend, v); }
  bool IsAllowedToReceive() const { return FIsAllowedToReceive; }
  void SetIsAllowedToReceive(bool v) { SetField(FIsAllowedToReceive, v); }
  bool AllowedAll() const { return FAllowedAll; }
  void SetAllowedAll(bool v) { SetField(FAllowedAll, v); }
  TUseKontakte& UseKontakte() const { return *FUseKontakte; }
  bool Blocked() const { return FBlocked; }
  void SetBlocked(bool v) { SetField(FBlocked, v); }
  TDateTime Modified() const { return FModified; }
  void SetModified(TDateTime v) { SetField(FModified, v); }
  TDateTime VisitenkarteSended() const { return FVisitenkarteSended; }
  void SetVisitenkarteSended(TDateTime v) { SetField(FVisitenkarteSended, v); }

 private:
  friend class TKontakte;
  void Refile();

  std::string FAnzeigename;
  std::string FEmailAdresse;
  std::string FStrasse;
  std::string FPlz;
  std::string FOrt;
  std::string FTelefon;
  TDateTime FCreated;
  std::string FVermerk;
  std::string FVorname;
  std::string FNachname;
  std::string FMobile;
  bool FIsAllowedToSend = true;
  bool FIsAllowedToReceive = true;
  bool FAllowedAll = false;
  std::unique_ptr<TUseKontakte> FUseKontakte;
  bool FBlocked = false;
  TDateTime FModified;
  TDateTime FVisitenkarteSended = 0;

  TKontakte* table_;
  TIndexSlot byID_;
  TIndexSlot byEmailAdresse_;
  // The address the row is filed under by the hash of its collation key: the key costs
  // an ICU call, so a change that leaves the address alone makes none.
  std::string emailAdresseKeySource_;
};

class TKontakte : public TCollectionOf<TKontakt> {
  STORED_CLASS(TKontakte)
 public:
  TKontakte();
  ~TKontakte() override;

  TKontakt* GetItem(int index) const { return Items(index); }
  void SetItem(int index, const TKontakt* value);

  // By ID ignoring case; nullptr for an empty ID.
  TKontakt* KontaktOfID(std::string_view aID) const;
  // First contact in table order whose address equals the text ignoring case (German
  // collation); nullptr for an empty text.
  TKontakt* KontaktOfEmailAdresse(std::string_view aEmailAdresse) const;
  // The same on the display name.
  TKontakt* KontaktOfAnzeigename(std::string_view aName) const;

  // The base lookups, answered from the index: IndexOfID ignores case (-1 for an empty
  // ID), ItemOfID compares exactly.
  int IndexOfID(std::string_view id) const;
  TKontakt* ItemOfID(std::string_view id) const;
  void DeleteItem(std::string_view objectID);

  // The contact of the address (added when there is none; an empty address always adds),
  // which then takes a non-empty AnzeigeName and the address in the given letter case.
  TKontakt* MergeKontakt(const std::string& AnzeigeName, const std::string& EmailAdresse);
  // The display name of the contact with that ID, or aID itself.
  std::string DisplayKontaktOfID(std::string_view aID) const;
  // Each contact's name, else its address, else nothing; Delimiter after all but the last.
  std::string DisplayKontakte(std::string_view Delimiter) const;
  // Clears every Checked mark; not a change.
  void DeleteCheckedState();

  // One row record received on the wire: overwrites the contact with the same ID (case
  // ignored), its rights list included, or appends it (HasAdded), then fires the table's
  // change. A record that is empty or does not load changes nothing, is reported and gives
  // false.
  bool MergeBytes(std::string_view Bytes, bool& HasAdded);

  // The rule of a row-update message: UpdateActionChange merges data; any other action
  // deletes the row rowID (Parameter1) names.
  bool ApplyRowUpdate(TUpdateAction action, std::string_view data, std::string_view rowID,
                      bool& HasAdded);

 private:
  friend class TKontakt;
  TKontakt* RowOfIDIgnoringCase(std::string_view id) const;
  TTableIndex byID_;
  TTableIndex byEmailAdresse_;
};

// The sort setting of the viewer's contact list; kept in memory only.
class TViewKontakteProps : public TStreamableClass {
  STORED_CLASS(TViewKontakteProps)
 public:
  TViewKontakteProps() = default;

  int32_t SortColumn() const { return FSortColumn; }
  void SetSortColumn(int32_t v) { SetField(FSortColumn, v); }
  TSortDirection SortDirection() const { return FSortDirection; }
  void SetSortDirection(TSortDirection v) { SetField(FSortDirection, v); }
  void SwapSortDirection();

 private:
  int32_t FSortColumn = 0;
  TSortDirection FSortDirection = SortDirectionAscending;
};

extern TKontakte* GlobalKontakte;
extern TViewKontakteProps* GlobalViewKontakteProps;
