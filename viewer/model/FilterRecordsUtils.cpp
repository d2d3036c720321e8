#include "FilterRecordsUtils.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <unordered_set>
#include <utility>

#include "SortUtils.h"
#include "StringsAndCharsUtils.h"
#include "TextEncoding.h"
#include "Threads.h"
#include "WMisc.h"

// ---- The index by ID's hash ----

void TIDIndex::Grow(size_t slots) {
  std::vector<TSlot> old;
  old.swap(slots_);
  slots_.resize(slots);
  size_ = 0;
  for (const TSlot& slot : old)
    if (slot.Key != 0) emplace(slot.Key, slot.Value);
}

void TIDIndex::reserve(size_t count) {
  size_t slots = 16;
  while (slots < 2 * count) slots *= 2;
  if (slots > slots_.size()) Grow(slots);
}

std::pair<TIDIndex::TValue*, bool> TIDIndex::emplace(size_t hash, TValue value) {
  if (2 * (size_ + 1) > slots_.size()) Grow(std::max<size_t>(16, 2 * slots_.size()));
  const size_t key = KeyOf(hash), mask = slots_.size() - 1;
  for (size_t at = key & mask;; at = (at + 1) & mask) {
    TSlot& slot = slots_[at];
    if (slot.Key == key) return {&slot.Value, false};
    if (slot.Key == 0) {
      slot.Key = key;
      slot.Value = value;
      ++size_;
      return {&slot.Value, true};
    }
  }
}

TIDIndex::TValue* TIDIndex::find(size_t hash) {
  if (slots_.empty()) return nullptr;
  const size_t key = KeyOf(hash), mask = slots_.size() - 1;
  for (size_t at = key & mask;; at = (at + 1) & mask) {
    TSlot& slot = slots_[at];
    if (slot.Key == key) return &slot.Value;
    if (slot.Key == 0) return nullptr;
  }
}

// ---- Entries ----

TFilterRecord::TFilterRecord(TFilterRecords* parent, TVisibleCollectionItem* row)
    : parent_(parent), row_(row) {
  TStoredID::TDigits digits;
  if (row) parent_->StoreID(*this, row->IDView(digits));
}

void TFilterRecord::SetVisibleCollectionItem(TVisibleCollectionItem* row) {
  row_ = row;
  TStoredID::TDigits digits;
  const std::string_view id = row ? row->IDView(digits) : std::string_view();
  if (id == ID()) return;
  // The entry's position is not known here, so the index is built again.
  ++parent_->edits_;
  parent_->DropIndex();
  parent_->ForgetID(*this);
  parent_->StoreID(*this, id);
}

void TFilterRecords::StoreID(TFilterRecord& entry, std::string_view id) {
  entry.idAt_ = static_cast<uint32_t>(ids_.size());
  entry.idSize_ = static_cast<uint32_t>(id.size());
  ids_.append(id);
  liveIDBytes_ += id.size();
}

void TFilterRecords::CompactIDs() {
  if (ids_.size() < 4096 || ids_.size() < 2 * liveIDBytes_) return;
  std::string packed;
  packed.reserve(liveIDBytes_);
  for (TFilterRecord& entry : items_) {
    const size_t at = packed.size();
    packed.append(ids_, entry.idAt_, entry.idSize_);
    entry.idAt_ = static_cast<uint32_t>(at);
  }
  ids_.swap(packed);
}

void TFilterRecords::Clear() {
  ++edits_;
  DropIndex();
  items_.clear();
  std::string().swap(ids_);
  liveIDBytes_ = 0;
}

TFilterRecord& TFilterRecords::Add() {
  ++edits_;
  return items_.emplace_back(this, nullptr);
}

TFilterRecord& TFilterRecords::AddObject(TVisibleCollectionItem* VisibleCollectionItem,
                                         uint32_t place) {
  ++edits_;
  TFilterRecord& entry = items_.emplace_back(this, VisibleCollectionItem);
  entry.place_ = place;
  IndexNew(entry, Count() - 1);
  return entry;
}

TFilterRecord& TFilterRecords::InsertObject(int index,
                                            TVisibleCollectionItem* VisibleCollectionItem) {
  index = std::clamp(index, 0, Count());
  ++edits_;
  TFilterRecord& entry = *items_.emplace(items_.begin() + index, this, VisibleCollectionItem);
  IndexShift(-1, index);
  IndexNew(entry, index);
  return entry;
}

void TFilterRecords::Delete(int index) {
  if (index < 0 || index >= Count()) return;
  ++edits_;
  ForgetID(items_[static_cast<size_t>(index)]);
  items_.erase(items_.begin() + index);
  IndexShift(index, -1);
  CompactIDs();
}

void TFilterRecords::Move(int from, int to) {
  if (from < 0 || from >= Count() || to < 0 || to >= Count() || from == to) return;
  ++edits_;
  MoveElement(items_, static_cast<size_t>(from), static_cast<size_t>(to));
  IndexShift(from, to);
}

void TFilterRecords::DeleteIDs(const std::vector<std::string>& ids) {
  if (ids.empty()) return;
  ++edits_;
  DropIndex();
  const std::unordered_set<std::string_view> gone(ids.begin(), ids.end());
  std::erase_if(items_, [&](const TFilterRecord& r) {
    if (gone.count(r.ID()) == 0) return false;
    ForgetID(r);
    return true;
  });
  CompactIDs();
}

// ---- The index by ID ----

namespace {
// A lookup replays at most this many shifts (some microseconds); past them the index is
// built again at the next lookup, a pass over the whole list that a push had better not
// pay often.
constexpr size_t MaxShifts = 4096;
}  // namespace

void TFilterRecords::DropIndex() const {
  indexed_ = false;
  scanOnly_ = false;
  index_.clear();
  shifts_.clear();
}

// Entries without an ID stay out (an empty ID is looked up by a scan). Two entries with
// one hash, the same ID or not, leave the list without an index until it changes whole.
void TFilterRecords::BuildIndex() const {
  DropIndex();
  index_.reserve(items_.size());
  const std::hash<std::string_view> hash;
  for (size_t i = 0; i < items_.size(); ++i) {
    const std::string_view id = items_[i].ID();
    if (id.empty()) continue;
    if (!index_.emplace(hash(id), TIndexed{static_cast<int>(i), 0}).second) {
      index_.clear();
      scanOnly_ = true;
      return;
    }
  }
  indexed_ = true;
}

int TFilterRecords::Replay(TIndexed at) const {
  int p = at.Position;
  for (size_t i = at.Since; i < shifts_.size() && p >= 0; ++i) {
    const TShift& s = shifts_[i];
    if (s.From < 0) {
      if (p >= s.To) ++p;
    } else if (s.To < 0) {
      p = p == s.From ? -1 : (p > s.From ? p - 1 : p);
    } else if (p == s.From) {
      p = s.To;
    } else if (s.From < s.To && p > s.From && p <= s.To) {
      --p;
    } else if (s.From > s.To && p >= s.To && p < s.From) {
      ++p;
    }
  }
  return p;
}

void TFilterRecords::IndexShift(int from, int to) {
  if (!indexed_) {
    scanOnly_ = false;
    return;
  }
  if (shifts_.size() >= MaxShifts) {
    DropIndex();
    return;
  }
  shifts_.push_back(TShift{from, to});
}

void TFilterRecords::IndexNew(const TFilterRecord& entry, int at) {
  if (!indexed_) scanOnly_ = false;
  if (!indexed_ || entry.ID().empty()) return;
  const TIndexed now{at, static_cast<uint32_t>(shifts_.size())};
  const auto [slot, added] = index_.emplace(std::hash<std::string_view>()(entry.ID()), now);
  if (added) return;
  // The hash's entry may be gone; one still there (the same ID or a clash) ends the index.
  if (Replay(*slot) >= 0)
    DropIndex();
  else
    *slot = now;
}

void TFilterRecords::PrepareForRowChanges() {
  ids_.reserve(static_cast<size_t>(RoomForPushes(static_cast<int>(ids_.size()))));
  if (!indexed_ && !scanOnly_) BuildIndex();
}

int TFilterRecords::LinearIndexOfID(std::string_view id) const {
  for (size_t i = 0; i < items_.size(); ++i)
    if (items_[i].ID() == id) return static_cast<int>(i);
  return -1;
}

int TFilterRecords::IndexOfID(std::string_view id) const {
  if (id.empty()) return LinearIndexOfID(id);
  if (!indexed_ && !scanOnly_) BuildIndex();
  if (!indexed_) return LinearIndexOfID(id);
  const TIndexed* slot = index_.find(std::hash<std::string_view>()(id));
  if (!slot) return -1;
  const int p = Replay(*slot);
  if (p < 0) return -1;
  // A clash of hashes between an ID in the list and one that is not.
  if (items_[static_cast<size_t>(p)].ID() != id) return -1;
  return p;
}

void TFilterRecords::ResolveRows(const TRowLookup& lookup) {
  for (TFilterRecord& r : items_) r.row_ = r.ID().empty() ? nullptr : lookup(r.ID());
  DropRowsGone();
}

void TFilterRecords::ResolveRowsAt(const TRowAt& rowAt) {
  for (TFilterRecord& r : items_) r.row_ = r.ID().empty() ? nullptr : rowAt(r.ID(), r.place_);
  DropRowsGone();
}

void TFilterRecords::DropRowsGone() {
  const size_t gone = std::erase_if(items_, [this](const TFilterRecord& r) {
    if (r.row_ != nullptr) return false;
    ForgetID(r);
    return true;
  });
  if (gone > 0) {
    ++edits_;
    DropIndex();
  }
  CompactIDs();
}

// ---- Sort ----

namespace {

// One entry's sort key, read once per entry rather than at every comparison.
struct TSortKey {
  double Number = 0;
  std::string_view Text;
};

enum class TKeyKind { Number, Text };

bool KeyKindOf(const TPropInfo& prop, TKeyKind& kind) {
  if (prop.IsOrdinal() || prop.Kind == TPropKind::Int64 || prop.Kind == TPropKind::Float)
    kind = TKeyKind::Number;
  else if (prop.IsText())
    kind = TKeyKind::Text;
  else
    return false;
  return true;
}

// converted keeps the code-page copies of texts beyond ASCII alive while their keys are used.
TSortKey ReadKey(const TPropInfo& prop, const TVisibleCollectionItem& row,
                 std::deque<std::string>& converted) {
  TSortKey key;
  if (prop.IsOrdinal()) {
    key.Number = prop.GetInt(row);
  } else if (prop.Kind == TPropKind::Int64) {
    key.Number = static_cast<double>(prop.GetInt64(row));
  } else if (prop.Kind == TPropKind::Float) {
    key.Number = prop.GetFloat(row);
  } else if (prop.IsText()) {
    TStoredID::TDigits digits;
    const std::string_view text = prop.GetText(row, digits);
    bool ascii = true;
    for (const char c : text) ascii &= static_cast<unsigned char>(c) < 0x80;
    // The rows' texts are 8-bit on the record; their byte order is the code page's. An ID's
    // digits lie in the buffer here and are kept as a copy.
    if (!ascii)
      key.Text = converted.emplace_back(Utf8ToAnsi(text));
    else if (text.data() == digits.Text)
      key.Text = converted.emplace_back(text);
    else
      key.Text = text;
  }
  return key;
}

// The list's order: by the key, and rows with equal keys by their IDs' bytes, so that the
// order is one and the same however the entries came in (a rebuild, or one row inserted).
int CompareKeys(TKeyKind kind, const TSortKey& x, std::string_view xID, const TSortKey& y,
                std::string_view yID) {
  int c;
  if (kind == TKeyKind::Number)
    c = x.Number < y.Number ? -1 : (x.Number > y.Number ? 1 : 0);
  else
    c = x.Text.compare(y.Text);  // char_traits<char> compares as unsigned bytes
  if (c == 0) c = xID.compare(yID);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

class TQuickSort {
 public:
  TQuickSort(std::vector<TSortKey>& keys, std::vector<TFilterRecord>& items, TKeyKind kind,
             bool ascending)
      : keys_(keys), items_(items), kind_(kind), ascending_(ascending) {}

  // Middle pivot that follows its element through swaps; the smaller part is sorted by
  // recursion and the larger one by the loop, so the depth stays logarithmic.
  void Sort(long low, long high) {
    while (low < high) {
      long i = low, j = high, pivot = (low + high) / 2;
      do {
        while (Before(i, pivot)) ++i;
        while (Before(pivot, j)) --j;
        if (i <= j) {
          Swap(i, j);
          if (pivot == i)
            pivot = j;
          else if (pivot == j)
            pivot = i;
          ++i;
          --j;
        }
      } while (i <= j);
      if (j - low < high - i) {
        Sort(low, j);
        low = i;
      } else {
        Sort(i, high);
        high = j;
      }
    }
  }

 private:
  // True when element a belongs before element b in the sort direction.
  bool Before(long a, long b) const {
    const size_t x = static_cast<size_t>(a), y = static_cast<size_t>(b);
    const int c = CompareKeys(kind_, keys_[x], items_[x].ID(), keys_[y], items_[y].ID());
    return ascending_ ? c < 0 : c > 0;
  }
  void Swap(long a, long b) {
    std::swap(keys_[static_cast<size_t>(a)], keys_[static_cast<size_t>(b)]);
    std::swap(items_[static_cast<size_t>(a)], items_[static_cast<size_t>(b)]);
  }

  std::vector<TSortKey>& keys_;
  std::vector<TFilterRecord>& items_;
  TKeyKind kind_;
  bool ascending_;
};

}  // namespace

void TFilterRecords::Sort(std::string_view FieldName, bool Aufsteigend) {
  ++edits_;
  DropIndex();
  if (items_.empty() || !items_.front().VisibleCollectionItem()) return;
  const TPropInfo* prop = items_.front().VisibleCollectionItem()->Props().Find(FieldName, false);
  TKeyKind kind;
  if (!prop || !KeyKindOf(*prop, kind)) return;
  std::vector<TSortKey> keys(items_.size());
  std::deque<std::string> converted;
  for (size_t i = 0; i < items_.size(); ++i)
    if (const auto* row = items_[i].VisibleCollectionItem())
      keys[i] = ReadKey(*prop, *row, converted);
  TQuickSort(keys, items_, kind, Aufsteigend).Sort(0, static_cast<long>(items_.size()) - 1);
}

int TFilterRecords::SortedPosition(const TVisibleCollectionItem& row, std::string_view FieldName,
                                   bool Aufsteigend, const TRowLookup& lookup, int skip,
                                   const std::function<bool(std::string_view id)>& passOver) const {
  const TPropInfo* prop = row.Props().Find(FieldName, false);
  TKeyKind kind;
  if (!prop || !KeyKindOf(*prop, kind)) return -1;
  std::deque<std::string> converted;
  const TSortKey key = ReadKey(*prop, row, converted);
  const std::string id = row.ID();
  const bool skipping = skip >= 0 && skip < Count();
  auto counts = [&](size_t i) {
    return !(skipping && i == static_cast<size_t>(skip)) && !(passOver && passOver(items_[i].ID()));
  };
  // The first entry that does not belong before the row among the entries that count; the
  // ones between that do not count are passed over. Entries are found by ID, and one whose
  // row is gone counts with the neutral key.
  size_t low = 0, high = items_.size();
  while (low < high) {
    const size_t mid = low + (high - low) / 2;
    size_t probe = mid;
    while (probe < high && !counts(probe)) ++probe;
    if (probe == high) {
      high = mid;  // nothing from mid on counts: the row may stand at mid
      continue;
    }
    const TFilterRecord& entry = items_[probe];
    const TVisibleCollectionItem* other = entry.ID().empty() ? nullptr : lookup(entry.ID());
    const TSortKey otherKey = other ? ReadKey(*prop, *other, converted) : TSortKey{};
    const int c = CompareKeys(kind, otherKey, entry.ID(), key, id);
    if (Aufsteigend ? c < 0 : c > 0)
      low = probe + 1;
    else
      high = mid;
  }
  // Counted as if the entry at skip had been taken out.
  return static_cast<int>(skipping && low > static_cast<size_t>(skip) ? low - 1 : low);
}

// ---- Sort off the owning thread ----

namespace {

// A number as an unsigned integer of the same order (negative zero as zero).
uint64_t OrderedBits(double number) {
  if (number == 0) number = 0;
  uint64_t bits;
  std::memcpy(&bits, &number, sizeof bits);
  return (bits & 0x8000000000000000ull) != 0 ? ~bits : bits | 0x8000000000000000ull;
}

// The first 8 bytes of a text, as unsigned bytes, the first highest; short texts padded
// with zeros, so that a different prefix orders two texts as their bytes do.
uint64_t TextPrefix(std::string_view text) {
  uint64_t prefix = 0;
  for (size_t i = 0; i < 8; ++i)
    prefix = prefix << 8 | (i < text.size() ? static_cast<unsigned char>(text[i]) : 0u);
  return prefix;
}

}  // namespace

namespace {

// One entry as the radix passes move it: its key (complemented for a descending sort) and
// where it came from.
struct TRadixItem {
  uint64_t Key;
  uint32_t At;
};

// Sorts items by Key, stably, a byte at a time from the lowest; the bytes that are the same
// in every key take no pass. scratch is as large as items.
void RadixSort(TRadixItem* items, TRadixItem* scratch, size_t count) {
  if (count < 2) return;
  size_t counts[8][256] = {};
  for (size_t i = 0; i < count; ++i)
    for (int b = 0; b < 8; ++b) ++counts[b][(items[i].Key >> (8 * b)) & 0xFF];
  TRadixItem* from = items;
  TRadixItem* to = scratch;
  for (int b = 0; b < 8; ++b) {
    size_t* c = counts[b];
    if (c[(from[0].Key >> (8 * b)) & 0xFF] == count) continue;  // one value: no pass
    size_t sum = 0;
    for (int v = 0; v < 256; ++v) sum += std::exchange(c[v], sum);
    for (size_t i = 0; i < count; ++i) to[c[(from[i].Key >> (8 * b)) & 0xFF]++] = from[i];
    std::swap(from, to);
  }
  if (from != items) std::copy(from, from + count, items);
}

// Runs of equal keys longer than this are put in order by their IDs' first 8 bytes with
// another radix sort before the comparisons; shorter ones by comparisons alone.
constexpr size_t RadixRunFrom = 64;

}  // namespace

TSortSnapshot TFilterRecords::TakeSnapshot(std::string_view FieldName, bool Aufsteigend,
                                           const TRowLookup& lookup) const {
  TSortSnapshot snapshot;
  snapshot.edits_ = edits_;
  snapshot.ascending_ = Aufsteigend;
  snapshot.field_ = std::string(FieldName);
  if (items_.empty()) return snapshot;
  const TFilterRecord& first = items_.front();
  const TVisibleCollectionItem* row =
      lookup ? (first.ID().empty() ? nullptr : lookup(first.ID())) : first.VisibleCollectionItem();
  if (!row) return snapshot;
  const TPropInfo* prop = row->Props().Find(FieldName, false);
  TKeyKind kind;
  if (!prop || !KeyKindOf(*prop, kind)) return snapshot;
  snapshot.sorts_ = true;
  snapshot.text_ = kind == TKeyKind::Text;
  snapshot.prop_ = prop;
  // The entries are copied with their keys, a slice at a time (ReadKeys): only room is
  // taken here, so that a million entries cost this call no pass and no page faults.
  snapshot.list_ = items_.front().parent_;
  snapshot.total_ = items_.size();
  snapshot.entries_.reserve(items_.size());
  snapshot.ids_.reserve(liveIDBytes_);
  return snapshot;
}

bool TSortSnapshot::ReadKeys(const TFilterRecords::TRowLookup& lookup, size_t count) {
  if (lookup)
    return ReadSome([&lookup](const TFilterRecord& item,
                              std::string_view id) { return id.empty() ? nullptr : lookup(id); },
                    count);
  return ReadSome(
      [](const TFilterRecord& item, std::string_view) { return item.VisibleCollectionItem(); },
      count);
}

bool TSortSnapshot::ReadKeysAt(const TFilterRecords::TRowAt& rowAt, size_t count) {
  if (next_ == 0) OrderByPlace();
  return ReadSome(
      [&rowAt](const TFilterRecord& item, std::string_view id) {
        return id.empty() ? nullptr : rowAt(id, item.Place());
      },
      count);
}

void TSortSnapshot::SetLooks(TLookOf lookOf) {
  if (!sorts_ || next_ > 0 || !lookOf) return;
  lookOf_ = std::move(lookOf);
  looks_.assign(total_, 0);
}

template <class Find>
bool TSortSnapshot::ReadSome(const Find& find, size_t count) {
  if (!sorts_) return true;
  std::deque<std::string> converted;
  // A list changed since the snapshot gives its entries from where it stands now: an entry
  // left out or met twice is placed by TakeOrder, which then takes the order by ID.
  const std::vector<TFilterRecord>& items = list_->items_;
  const bool byPlace = !readOrder_.empty();
  const size_t last = byPlace ? readOrder_.size() : std::min(total_, items.size());
  const size_t end = std::min(last, next_ + count);
  for (; next_ < end; ++next_) {
    // In the order of the rows' places when they are known: the rows lie in memory about
    // as the table holds them, and are read one after another.
    const size_t at = byPlace ? readOrder_[next_] : next_;
    // Appended in the order read; Run puts them back in the list's order.
    TEntry& entry = entries_.emplace_back();
    if (at >= items.size()) {
      ++gone_;  // the list is shorter now: placed by TakeOrder
      continue;
    }
    const TFilterRecord& item = items[at];
    const std::string_view id = item.ID();
    entry.IDAt = static_cast<uint32_t>(ids_.size());
    entry.IDSize = static_cast<uint32_t>(id.size());
    entry.ListIDAt = item.idAt_;
    entry.Place = item.place_;
    ids_.append(id);
    entry.Row = find(item, id);
    // A row gone counts with the neutral key, as in Sort; it is placed again later.
    TSortKey key;
    if (entry.Row) key = ReadKey(*prop_, *entry.Row, converted);
    if (!groups_.empty()) groups_[at] = entry.Row ? groupOf_(*entry.Row) : NoGroup;
    if (!looks_.empty() && entry.Row) looks_[at] = lookOf_(*entry.Row);
    if (!entry.Row) ++gone_;
    if (text_) {
      entry.TextAt = static_cast<uint32_t>(texts_.size());
      entry.TextSize = static_cast<uint32_t>(key.Text.size());
      texts_.append(key.Text);
      entry.Prefix = TextPrefix(key.Text);
    } else {
      entry.Prefix = OrderedBits(key.Number);
    }
    if (!converted.empty()) converted.clear();
  }
  if (next_ >= last && !byPlace) total_ = next_;
  return next_ >= last;
}

// One pass to find the highest place, one to file each position under its place, one to
// read them off in order: a few milliseconds for a million entries, and no more memory
// than the places take. Two entries of one place (none come from one walk of a table), or
// places far apart, leave the keys read in the list's order.
void TSortSnapshot::OrderByPlace() {
  if (!sorts_ || next_ > 0 || !readOrder_.empty()) return;
  const std::vector<TFilterRecord>& items = list_->items_;
  if (items.size() != total_ || total_ < 2) return;
  uint32_t highest = 0;
  for (size_t i = 0; i < total_; ++i) {
    if (items[i].place_ == TFilterRecord::NoPlace) return;
    highest = std::max(highest, items[i].place_);
  }
  if (highest / 4 > total_) return;
  std::vector<uint32_t> positionAt(size_t{highest} + 1, UINT32_MAX);
  for (size_t i = 0; i < total_; ++i) {
    uint32_t& slot = positionAt[items[i].place_];
    if (slot != UINT32_MAX) return;
    slot = static_cast<uint32_t>(i);
  }
  readOrder_.reserve(total_);
  for (const uint32_t position : positionAt)
    if (position != UINT32_MAX) readOrder_.push_back(position);
}

int TSortSnapshot::Compare(const TEntry& x, const TEntry& y) const {
  if (x.Prefix != y.Prefix) return x.Prefix < y.Prefix ? -1 : 1;
  if (text_) {
    const int c = std::string_view(texts_)
                      .substr(x.TextAt, x.TextSize)
                      .compare(std::string_view(texts_).substr(y.TextAt, y.TextSize));
    if (c != 0) return c;
  }
  return std::string_view(ids_)
      .substr(x.IDAt, x.IDSize)
      .compare(std::string_view(ids_).substr(y.IDAt, y.IDSize));
}

void TSortSnapshot::SetGrouping(bool before, bool after, TGroupOf groupOf) {
  if (!sorts_ || next_ > 0 || !groupOf) return;
  groupedBefore_ = before;
  groupedAfter_ = after;
  groupOf_ = std::move(groupOf);
  if (before || after) groups_.assign(total_, NoGroup);
}

// The same order as the comparison of TFilterRecords::Sort: the keys' 64-bit prefixes (a
// number's whole key) by radix passes, then the runs of one prefix by their texts and IDs.
void TSortSnapshot::SortOrder() {
  const size_t count = entries_.size();
  const uint64_t flip = ascending_ ? 0 : ~uint64_t{0};
  std::vector<TRadixItem> items(count), scratch(count);
  for (size_t i = 0; i < count; ++i)
    items[i] = TRadixItem{entries_[i].Prefix ^ flip, static_cast<uint32_t>(i)};
  RadixSort(items.data(), scratch.data(), count);
  auto before = [this](uint32_t a, uint32_t b) {
    const int c = Compare(entries_[a], entries_[b]);
    return ascending_ ? c < 0 : c > 0;
  };
  auto idPrefix = [this](uint32_t at) { return TextPrefix(ID(at)); };
  for (size_t i = 0; i < count;) {
    size_t j = i + 1;
    while (j < count && items[j].Key == items[i].Key) ++j;
    if (j - i >= RadixRunFrom && !text_) {
      // Equal numbers (a state, a size): by the IDs' prefixes first, then by comparisons
      // within the few runs of one prefix.
      for (size_t k = i; k < j; ++k) items[k].Key = idPrefix(items[k].At) ^ flip;
      RadixSort(items.data() + i, scratch.data(), j - i);
      for (size_t k = i; k < j;) {
        size_t l = k + 1;
        while (l < j && items[l].Key == items[k].Key) ++l;
        if (l - k > 1)
          std::sort(items.begin() + static_cast<ptrdiff_t>(k),
                    items.begin() + static_cast<ptrdiff_t>(l),
                    [&](const TRadixItem& x, const TRadixItem& y) { return before(x.At, y.At); });
        k = l;
      }
    } else if (j - i > 1) {
      std::sort(items.begin() + static_cast<ptrdiff_t>(i),
                items.begin() + static_cast<ptrdiff_t>(j),
                [&](const TRadixItem& x, const TRadixItem& y) { return before(x.At, y.At); });
    }
    i = j;
  }
  for (size_t i = 0; i < count; ++i) order_[i] = items[i].At;
}

void TSortSnapshot::Run() {
  if (!readOrder_.empty()) {
    // Read in the order of the places: back to the list's order.
    std::vector<TEntry> inListOrder(readOrder_.size());
    for (size_t k = 0; k < entries_.size() && k < readOrder_.size(); ++k)
      inListOrder[readOrder_[k]] = entries_[k];
    entries_.swap(inListOrder);
    std::vector<uint32_t>().swap(readOrder_);
  }
  order_.resize(entries_.size());
  for (size_t i = 0; i < order_.size(); ++i) order_[i] = static_cast<uint32_t>(i);
  if (!sorts_) return;
  SortOrder();
  FindSeparators();
  if (!looks_.empty()) {
    std::vector<uint64_t> sorted(order_.size());
    for (size_t i = 0; i < order_.size(); ++i) sorted[i] = looks_[order_[i]];
    looks_.swap(sorted);
  }
  Prepare();
}

void TSortSnapshot::FindSeparators() {
  if (groups_.empty()) return;
  auto separates = [this](uint32_t upper, uint32_t lower) {
    return groups_[upper] != NoGroup && groups_[lower] != NoGroup &&
           groups_[upper] != groups_[lower];
  };
  for (size_t p = 0; groupedBefore_ && p + 1 < entries_.size(); ++p)
    if (separates(static_cast<uint32_t>(p), static_cast<uint32_t>(p + 1)))
      separatorsBefore_.push_back(static_cast<int>(p));
  for (size_t i = 0; groupedAfter_ && i + 1 < order_.size(); ++i)
    if (separates(order_[i], order_[i + 1])) separatorsAfter_.push_back(static_cast<int>(i));
}

// The entries in the sorted order, with the rows the keys were read from, and the index by
// ID as TFilterRecords builds it: made here so that the owning thread only swaps them in.
void TSortSnapshot::Prepare() {
  if (!list_) return;
  ordered_.reserve(static_cast<size_t>(RoomForPushes(static_cast<int>(entries_.size()))));
  for (const uint32_t at : order_) {
    const TEntry& e = entries_[at];
    ordered_.push_back(TFilterRecord(list_, e.Row, e.ListIDAt, e.IDSize));
    ordered_.back().place_ = e.Place;
  }
  index_.reserve(order_.size());
  const std::hash<std::string_view> hash;
  indexed_ = true;
  for (size_t i = 0; i < order_.size(); ++i) {
    const std::string_view id = ID(order_[i]);
    if (id.empty()) continue;
    if (!index_.emplace(hash(id), TFilterRecords::TIndexed{static_cast<int>(i), 0}).second) {
      index_.clear();
      indexed_ = false;
      break;
    }
  }
  prepared_ = true;
}

bool TFilterRecords::TakePreparedOrder(TSortSnapshot& sorted) {
  if (!sorted.prepared_ || sorted.edits_ != edits_ || sorted.list_ != this ||
      sorted.ordered_.size() != items_.size())
    return false;
  ++edits_;
  // The old index goes with the snapshot: freeing a million nodes is not done here.
  shifts_.clear();
  items_.swap(sorted.ordered_);
  index_.swap(sorted.index_);
  indexed_ = sorted.indexed_;
  // Two entries with one hash: scans until the list changes, as BuildIndex leaves it.
  scanOnly_ = !sorted.indexed_;
  sorted.prepared_ = false;
  return true;
}

namespace {

platform::TJobQueue& SortQueue() {
  static platform::TJobQueue queue("list-sort", platform::TThreadPriority::Same(),
                                   platform::TJobQueue::TKeep::NewestOnly);
  return queue;
}

}  // namespace

void SortOnWorker(std::shared_ptr<TSortSnapshot> snapshot, std::function<void()> done) {
  SortQueue().Post([snapshot = std::move(snapshot), done = std::move(done)] {
    snapshot->Run();
    if (done) done();
  });
}

void FreeOnWorker(std::shared_ptr<TSortSnapshot> snapshot) {
  if (snapshot) SortQueue().PostFirst([garbage = std::move(snapshot)] {});
}

void TFilterRecords::TakeOrder(const TSortSnapshot& sorted, const std::vector<std::string>& changed,
                               const TRowLookup& lookup, const TKeeps& keeps) {
  if (!sorted.sorts_ || sorted.order_.size() != sorted.entries_.size()) return;
  std::vector<TFilterRecord> order;
  order.reserve(items_.capacity());
  std::vector<std::string> placeAnew;
  if (changed.empty() && sorted.edits_ == edits_ && sorted.entries_.size() == items_.size()) {
    for (const uint32_t at : sorted.order_) {
      order.push_back(items_[at]);
      order.back().row_ = sorted.entries_[at].Row;
    }
  } else {
    const std::unordered_set<std::string_view> moved(changed.begin(), changed.end());
    std::vector<char> taken(items_.size(), 0);
    for (const uint32_t at : sorted.order_) {
      const std::string_view id = sorted.ID(at);
      if (moved.count(id) > 0) continue;
      const int now = IndexOfID(id);
      if (now < 0 || taken[static_cast<size_t>(now)]) continue;
      taken[static_cast<size_t>(now)] = 1;
      order.push_back(items_[static_cast<size_t>(now)]);
      order.back().row_ = sorted.entries_[at].Row;
    }
    for (size_t i = 0; i < items_.size(); ++i) {
      if (taken[i]) continue;
      if (moved.count(items_[i].ID()) == 0) placeAnew.emplace_back(items_[i].ID());
      ForgetID(items_[i]);
    }
    std::unordered_set<std::string_view> once;
    for (const std::string& id : changed)
      if (once.insert(id).second) placeAnew.push_back(id);
  }
  ++edits_;
  items_.swap(order);
  DropIndex();
  for (const std::string& id : placeAnew) {
    TVisibleCollectionItem* row = id.empty() ? nullptr : lookup(id);
    if (!row || (keeps && !keeps(*row))) continue;
    const int at = SortedPosition(*row, sorted.field_, sorted.ascending_, lookup);
    InsertObject(at < 0 ? Count() : at, row);
  }
  CompactIDs();
}

// ---- Search ----

namespace {

// Upper-cases text and folds Ä, Ö, Ü into out, as MatchesMaskUmlautFolded does; ASCII
// takes the short way.
void FoldInto(std::string_view text, std::u32string& out) {
  out.clear();
  for (size_t pos = 0; pos < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[pos]);
    if (c < 0x80) {
      out += static_cast<char32_t>(c >= 'a' && c <= 'z' ? c - 32 : c);
      ++pos;
      continue;
    }
    const char32_t upper = UpperCaseChar(NextCodePoint(text, pos));
    const char32_t* fold = upper == U'\u00C4'   ? U"AE"
                           : upper == U'\u00D6' ? U"OE"
                           : upper == U'\u00DC' ? U"UE"
                                                : nullptr;
    if (fold)
      out += fold;
    else
      out += upper;
  }
}

// Where segment stands in text at or after from, "?" standing for any one character.
size_t FindSegment(std::u32string_view text, std::u32string_view segment, size_t from) {
  if (segment.find(U'?') == std::u32string_view::npos) return text.find(segment, from);
  for (size_t at = from; at + segment.size() <= text.size(); ++at) {
    size_t i = 0;
    while (i < segment.size() && (segment[i] == U'?' || segment[i] == text[at + i])) ++i;
    if (i == segment.size()) return at;
  }
  return std::u32string_view::npos;
}

// Eight bytes at a time: a search walks every searched field of every row.
bool IsAscii(std::string_view text) {
  uint64_t seen = 0;
  size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    seen |= word;
  }
  for (; i < text.size(); ++i) seen |= static_cast<unsigned char>(text[i]);
  return (seen & 0x8080808080808080ull) == 0;
}

// ASCII upper-casing as a table, so the scan below has no branch per byte for it.
struct TUpperTable {
  unsigned char Upper[256];
  constexpr TUpperTable() : Upper() {
    for (int c = 0; c < 256; ++c)
      Upper[c] = static_cast<unsigned char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  }
};
constexpr TUpperTable AsciiUpper;

// The same search on 8-bit ASCII text: no character of an ASCII field folds to two, so
// upper-casing byte by byte is the whole fold. Places whose first byte does not fit are
// passed over without a call or a second test.
size_t FindAsciiSegment(std::string_view text, std::string_view segment, size_t from) {
  if (segment.size() > text.size()) return std::string_view::npos;
  const auto* t = reinterpret_cast<const unsigned char*>(text.data());
  const auto* s = reinterpret_cast<const unsigned char*>(segment.data());
  const size_t last = text.size() - segment.size();
  const unsigned char first = s[0];
  for (size_t at = from; at <= last; ++at) {
    if (first != '?' && AsciiUpper.Upper[t[at]] != first) continue;
    size_t i = 1;
    while (i < segment.size() && (s[i] == '?' || s[i] == AsciiUpper.Upper[t[at + i]])) ++i;
    if (i == segment.size()) return at;
  }
  return std::string_view::npos;
}

}  // namespace

// "*" + text + "*" matches exactly when the pieces of text between its stars stand in the
// field in order, without overlapping; the leftmost place of each piece is the best one.
TSearchRule::TSearchRule(std::string_view searchText) : empty_(searchText.empty()) {
  if (empty_) return;
  std::u32string folded;
  FoldInto(AnsiToUtf8(Utf8ToAnsi(searchText)), folded);
  for (size_t from = 0;;) {
    const size_t star = folded.find(U'*', from);
    std::u32string piece = folded.substr(from, star == std::u32string::npos ? star : star - from);
    if (!piece.empty()) {
      std::string ascii;
      for (const char32_t c : piece) ascii += c < 0x80 ? static_cast<char>(c) : '\x80';
      asciiSegments_.push_back(std::move(ascii));
      segments_.push_back(std::move(piece));
    }
    if (star == std::u32string::npos) break;
    from = star + 1;
  }
}

bool TSearchRule::Matches(std::string_view field) const {
  if (empty_) return true;
  if (IsAscii(field)) {
    // A segment with a character beyond ASCII holds 0x80 here, which no ASCII field has.
    size_t at = 0;
    for (const std::string& segment : asciiSegments_) {
      at = FindAsciiSegment(field, segment, at);
      if (at == std::string_view::npos) return false;
      at += segment.size();
    }
    return true;
  }
  FoldInto(field, text_);
  size_t at = 0;
  for (const std::u32string& segment : segments_) {
    at = FindSegment(text_, segment, at);
    if (at == std::u32string::npos) return false;
    at += segment.size();
  }
  return true;
}

bool TSearchRule::Passes(std::initializer_list<std::string_view> fields) const {
  if (empty_) return true;
  for (const std::string_view field : fields)
    if (Matches(field)) return true;
  return false;
}

// ---- Period ----

const char* const ZeitraumIDs[ZeitraumCount] = {
    "Heute", "Gestern", "Aktuelle Woche", "Aktueller Monat", "Aktuelles Jahr", "Gesamter Zeitraum"};

TPeriodBounds PeriodBounds(std::string_view id, TDateTime today) {
  today = std::trunc(today);
  auto days = [](TDateTime from, TDateTime to) { return TPeriodBounds{false, from, to}; };
  if (SameAnsiText(id, ZeitraumIDs[0])) return days(today, today);
  if (SameAnsiText(id, ZeitraumIDs[1])) return days(today - 1, today - 1);
  if (SameAnsiText(id, ZeitraumIDs[2])) return days(GetStartOfWeek(today), GetEndOfWeek(today));
  if (SameAnsiText(id, ZeitraumIDs[3])) return days(GetStartOfMonth(today), GetEndOfMonth(today));
  if (SameAnsiText(id, ZeitraumIDs[4])) return days(GetStartOfYear(today), GetEndOfYear(today));
  return {};
}

bool PassesPeriod(const TPeriodBounds& bounds, TDateTime created) {
  if (bounds.All) return true;
  const TDateTime day = std::trunc(created);
  return day >= bounds.From && day <= bounds.To;
}
