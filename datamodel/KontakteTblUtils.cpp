/*
 * Keeps the contact rows and finds them by ID and by e-mail address through two hash indexes owned
 * by the table. Each row files itself: its constructor, Change and Merge call Refile, and its
 * destructor takes it out again, so lookups follow edits without a rebuild. The address index only
 * narrows the search by the hash of a collation key; the text comparison in the lookup decides.
 * Display names and the rights lists have no such index and are scanned. Received row records are
 * merged through the same case-ignoring ID lookup that the callers use.
 */
#include "KontakteTblUtils.h"

#include "ProtocolUtils.h"
#include "RowUpdateUtils.h"
#include "StringsAndCharsUtils.h"

TKontakte* GlobalKontakte = nullptr;
TViewKontakteProps* GlobalViewKontakteProps = nullptr;

// Indexed by the TSortDirection value, so the order must follow the enumerators: 0 ascending, 1
// descending.
const char* const TSortDirectionNames[2] = {"SortDirectionAscending", "SortDirectionDescending"};

namespace {}  // namespace

// ---- TUseKontakt / TUseKontakte ----

STORED_TABLE(TUseKontakt, TVisibleCollectionItem, STORED(Ansi, KontaktID),
             STORED(Boolean, IsAllowedToSend), STORED(Boolean, IsAllowedToReceive))

STORED_TABLE(TUseKontakte, TVisibleCollection)

TUseKontakte::TUseKontakte() = default;

void TUseKontakte::SetItem(int index, const TUseKontakt* value) {
  // The row object stays in place and only takes over the values; an index that yields no row is
  // ignored.
  if (TUseKontakt* row = Items(index)) row->Assign(value);
}

TUseKontakt* TUseKontakte::UseKontaktOfKontaktID(std::string_view aKontaktID) const {
  for (int i = 0; i < Count(); ++i) {
    // An empty text is not refused here: it matches the first row whose KontaktID is empty.
    if (Items(i)->KontaktID() == aKontaktID) return Items(i);
  }
  return nullptr;
}

TUseKontakt* TUseKontakte::UseKontaktOfID(std::string_view aID) const {
  int index = IndexOfID(aID);
  return index >= 0 ? Items(index) : nullptr;
}

bool TUseKontakte::MergeBytes(std::string_view Bytes, bool& HasAdded) {
  return MergeRowRecord<TUseKontakt>(*this, Bytes, HasAdded, "TUseKontakte.MergeBytes",
                                     [this](std::string_view id) { return UseKontaktOfID(id); });
}

// ---- TKontakt ----

STORED_TABLE(TKontakt, TVisibleCollectionItem, STORED(Ansi, Anzeigename),
             STORED(Ansi, EmailAdresse), STORED(Ansi, Strasse), STORED(Ansi, Plz),
             STORED(Ansi, Ort), STORED(Ansi, Telefon), STORED(Float, Created),
             STORED(Ansi, Vermerk), STORED(Ansi, Vorname), STORED(Ansi, Nachname),
             STORED(Ansi, Mobile), STORED(Boolean, IsAllowedToSend),
             STORED(Boolean, IsAllowedToReceive), STORED(Boolean, AllowedAll),
             STORED(List, UseKontakte), STORED(Boolean, Blocked), STORED(Float, Modified),
             STORED(Float, VisitenkarteSended))

TKontakt::TKontakt(TStreamableCollection* collection)
    : TVisibleCollectionItem(collection),
      FCreated(Now()),
      FUseKontakte(std::make_unique<TUseKontakte>()),
      FModified(FCreated),
      table_(dynamic_cast<TKontakte*>(collection)) {
  Watch(*FUseKontakte);
  // The address is still empty here and equals its key source, so only the ID is filed; the row
  // enters the address index when an address is first set.
  Refile();
  SetChanged(false);
}

TKontakt::~TKontakt() {
  // table_ is null for a row created without a collection or in another kind of collection; such a
  // row was never filed.
  if (table_) {
    table_->byID_.Unfile(this, byID_);
    table_->byEmailAdresse_.Unfile(this, byEmailAdresse_);
  }
}

void TKontakt::Refile() {
  if (!table_) return;
  table_->byID_.FileID(this, byID_);
  // The comparison is exact, so a new letter case also refiles the row. Changing only Telefon
  // leaves both texts equal and skips the key.
  if (FEmailAdresse != emailAdresseKeySource_) {
    table_->byEmailAdresse_.File(this, byEmailAdresse_,
                                 TTableIndex::KeyHash(SameAnsiTextKey(FEmailAdresse)));
    emailAdresseKeySource_ = FEmailAdresse;
  }
}

void TKontakt::Change() {
  // Refiled before the base call, so that whatever it triggers already finds the row under its new
  // ID and address.
  Refile();
  TVisibleCollectionItem::Change();
}

void TKontakt::Merge(const TIDCollectionItem* other) {
  TVisibleCollectionItem::Merge(other);
  // The other row's values are in place only after the base merge, so filing has to come last.
  Refile();
}

std::string TKontakt::DisplayAnschrift() const { return FStrasse + ", " + FPlz + " " + FOrt; }

std::string TKontakt::DisplayNameAndEmailAddress() const {
  std::string text = FAnzeigename;
  if (!FEmailAdresse.empty()) {
    if (!text.empty()) text += ' ';
    text += '<' + FEmailAdresse + '>';
  }
  return text;
}

std::string TKontakt::DisplayNameOrEmailAddress() const {
  return FAnzeigename.empty() ? FEmailAdresse : FAnzeigename;
}

std::string TKontakt::DisplayPhones() const {
  std::string text = FTelefon;
  if (!FMobile.empty()) {
    if (!text.empty()) text += " / ";
    text += FMobile;
  }
  return text;
}

// ---- TKontakte ----

STORED_TABLE(TKontakte, TVisibleCollection)

TKontakte::TKontakte() = default;

TKontakte::~TKontakte() {
  // The rows leave the index as they go, so they must go while it still exists.
  Clear();
}

void TKontakte::SetItem(int index, const TKontakt* value) {
  if (TKontakt* row = Items(index)) row->Assign(value);
}

TKontakt* TKontakte::RowOfIDIgnoringCase(std::string_view id) const {
  // Rows may have an empty ID, but here an empty ID means no contact, so DeleteItem with an empty
  // ID deletes nothing.
  if (id.empty()) return nullptr;
  return static_cast<TKontakt*>(byID_.FindIDIgnoringCase(*this, id));
}

TKontakt* TKontakte::KontaktOfID(std::string_view aID) const { return RowOfIDIgnoringCase(aID); }

int TKontakte::IndexOfID(std::string_view id) const {
  TKontakt* row = RowOfIDIgnoringCase(id);
  return row ? IndexOf(row) : -1;
}

TKontakt* TKontakte::ItemOfID(std::string_view id) const {
  if (id.empty()) {
    // The empty ID is answered by a scan in table order instead of the index, and the first row
    // without an ID wins.
    for (int i = 0; i < Count(); ++i) {
      if (Items(i)->HasID({})) return Items(i);
    }
    return nullptr;
  }
  return static_cast<TKontakt*>(byID_.FindID(*this, id));
}

void TKontakte::DeleteItem(std::string_view objectID) {
  if (TKontakt* row = RowOfIDIgnoringCase(objectID)) Delete(IndexOf(row));
}

TKontakt* TKontakte::KontaktOfEmailAdresse(std::string_view aEmailAdresse) const {
  if (aEmailAdresse.empty()) return nullptr;
  // Every order looks up its addresses: build the key in a reused buffer.
  thread_local std::string key;
  SameAnsiTextKeyInto(aEmailAdresse, key);
  // Different addresses can share a hash, so each candidate is confirmed by comparing the text.
  // The hash must be built as in Refile, or filed rows would not be found.
  auto* kontakt = static_cast<TKontakt*>(byEmailAdresse_.Find(
      *this, TTableIndex::KeyHash(key), [aEmailAdresse](const TStreamableCollectionItem& row) {
        return SameAnsiText(static_cast<const TKontakt&>(row).EmailAdresse(), aEmailAdresse);
      }));
  // The buffer lives as long as the thread; one very long address must not keep its memory for
  // good.
  if (key.capacity() > 65536) std::string().swap(key);
  return kontakt;
}

TKontakt* TKontakte::KontaktOfAnzeigename(std::string_view aName) const {
  if (aName.empty()) return nullptr;
  for (int i = 0; i < Count(); ++i) {
    if (SameAnsiText(Items(i)->Anzeigename(), aName)) return Items(i);
  }
  return nullptr;
}

TKontakt* TKontakte::MergeKontakt(const std::string& AnzeigeName, const std::string& EmailAdresse) {
  TKontakt* kontakt = KontaktOfEmailAdresse(EmailAdresse);
  if (!kontakt) kontakt = Add();
  if (!AnzeigeName.empty()) kontakt->SetAnzeigename(AnzeigeName);
  kontakt->SetEmailAdresse(EmailAdresse);
  return kontakt;
}

std::string TKontakte::DisplayKontaktOfID(std::string_view aID) const {
  TKontakt* kontakt = KontaktOfID(aID);
  return kontakt ? kontakt->Anzeigename() : std::string(aID);
}

std::string TKontakte::DisplayKontakte(std::string_view Delimiter) const {
  std::string text;
  for (int i = 0; i < Count(); ++i) {
    text += Items(i)->DisplayNameOrEmailAddress();
    // The delimiter depends on position, not on text: "A", a contact with neither name nor
    // address, and "C" joined with ";" give "A;;C".
    if (i + 1 < Count()) text += Delimiter;
  }
  return text;
}

void TKontakte::DeleteCheckedState() {
  for (int i = 0; i < Count(); ++i) Items(i)->Checked = false;
}

bool TKontakte::MergeBytes(std::string_view Bytes, bool& HasAdded) {
  return MergeRowRecord<TKontakt>(*this, Bytes, HasAdded, "TKontakte.MergeBytes",
                                  [this](std::string_view id) { return RowOfIDIgnoringCase(id); });
}

bool TKontakte::ApplyRowUpdate(TUpdateAction action, std::string_view data, std::string_view rowID,
                               bool& HasAdded) {
  return ApplyRowMessage(*this, "TKontakte", action, data, rowID, HasAdded);
}

// ---- TViewKontakteProps ----

STORED_TABLE(TViewKontakteProps, TStreamableClass, STORED(Integer, SortColumn),
             STORED_ENUM(Enumeration, SortDirection, TSortDirectionNames))

void TViewKontakteProps::SwapSortDirection() {
  // Set through the setter, so that the swap counts as a change like any other edit.
  SetSortDirection(FSortDirection == SortDirectionAscending ? SortDirectionDescending
                                                            : SortDirectionAscending);
}
