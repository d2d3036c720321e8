#pragma once
// The rows a table view shows: the table rows that pass its search box (and period), in the
// order of its sort column. The PDF reports take the same list, so a report shows exactly
// what is on screen.
//
// A whole-table push from the service replaces every row at any time, so an entry keeps
// its row's ID. Its row pointer is a cache that holds only within one rebuild-and-sort pass
// (or after ResolveRows): every action that runs later looks the row up again by ID and
// skips an entry whose row is gone.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "DateTimeCore.h"
#include "StreamClasses.h"

class TFilterRecords;
class TSortSnapshot;

// An entry's position by the hash of its ID: open addressing over one array, so that
// building it for a million entries is one allocation and freeing it one more, not a node
// per entry. A hash stands for itself: two IDs with one hash are one key here.
class TIDIndex {
 public:
  struct TValue {
    int Position;
    uint32_t Since;
  };
  void clear() { std::vector<TSlot>().swap(slots_), size_ = 0; }
  void reserve(size_t count);
  size_t size() const { return size_; }
  // The value under that hash: the one there already (false), or this one, added (true).
  std::pair<TValue*, bool> emplace(size_t hash, TValue value);
  TValue* find(size_t hash);
  const TValue* find(size_t hash) const { return const_cast<TIDIndex*>(this)->find(hash); }
  void swap(TIDIndex& other) noexcept {
    slots_.swap(other.slots_);
    std::swap(size_, other.size_);
  }

 private:
  struct TSlot {
    size_t Key = 0;  // 0: empty (a hash of 0 is kept as 1)
    TValue Value{0, 0};
  };
  static size_t KeyOf(size_t hash) { return hash == 0 ? 1 : hash; }
  void Grow(size_t slots);
  std::vector<TSlot> slots_;
  size_t size_ = 0;
};

// A list filled with count rows keeps this much room, so that the first rows a push adds
// grow neither its entries nor its table of rows (which would copy them all).
inline int RoomForPushes(int count) { return count + count / 32 + 16; }

class TFilterRecord {
 public:
  TFilterRecord(TFilterRecords* parent, TVisibleCollectionItem* row);

  TFilterRecords* Parent() const { return parent_; }
  // The row's ID when the entry was made; the key for every later lookup. Valid until the
  // list next changes.
  std::string_view ID() const;
  // The row as of the last build, sort or ResolveRows; nullptr once known to be gone.
  TVisibleCollectionItem* VisibleCollectionItem() const { return row_; }
  void SetVisibleCollectionItem(TVisibleCollectionItem* row);

  bool Deleted = false;  // reserved; the views neither set nor read it

  // Where the row stood in its table when the entry was made (NoPlace: not known): a hint
  // for finding the row again without a lookup by ID, checked against the ID each time.
  static constexpr uint32_t NoPlace = UINT32_MAX;
  uint32_t Place() const { return place_; }

 private:
  friend class TFilterRecords;
  friend class TSortSnapshot;
  // An entry whose ID lies in its list's buffer already.
  TFilterRecord(TFilterRecords* parent, TVisibleCollectionItem* row, uint32_t idAt, uint32_t idSize)
      : parent_(parent), row_(row), idAt_(idAt), idSize_(idSize) {}
  TFilterRecords* parent_;
  TVisibleCollectionItem* row_;
  // Where the ID lies in the list's one buffer of IDs, so an entry costs no allocation.
  uint32_t idAt_ = 0;
  uint32_t idSize_ = 0;
  uint32_t place_ = NoPlace;
};

class TFilterRecords {
  friend class TSortSnapshot;

 public:
  // Finds a table row by its exact ID (a table's indexed lookup); nullptr when gone.
  using TRowLookup = std::function<TVisibleCollectionItem*(std::string_view id)>;
  // The same with the place the row had in its table when its entry was made
  // (TFilterRecord::NoPlace: none known): the row there when it has that ID, else the one
  // found by ID. Never a row pointer kept from before.
  using TRowAt = std::function<TVisibleCollectionItem*(std::string_view id, uint32_t place)>;

  TFilterRecords() = default;
  TFilterRecords(const TFilterRecords&) = delete;
  TFilterRecords& operator=(const TFilterRecords&) = delete;

  int Count() const { return static_cast<int>(items_.size()); }
  TFilterRecord& Items(int index) { return items_.at(static_cast<size_t>(index)); }
  const TFilterRecord& Items(int index) const { return items_.at(static_cast<size_t>(index)); }
  TFilterRecord& GetItem(int index) { return Items(index); }
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }

  // A new entry without a row.
  TFilterRecord& Add();
  // A new entry for that row, appended at the end; place: where the row stands in its table.
  TFilterRecord& AddObject(TVisibleCollectionItem* VisibleCollectionItem,
                           uint32_t place = TFilterRecord::NoPlace);
  // A new entry for that row at that position (clamped to the list).
  TFilterRecord& InsertObject(int index, TVisibleCollectionItem* VisibleCollectionItem);
  // The IDs' buffer goes with the entries.
  void Clear();
  // Room for count entries and for the rows pushes add to them later (RoomForPushes).
  void Reserve(int count) { items_.reserve(static_cast<size_t>(RoomForPushes(count))); }
  // After a fill: builds the index by ID now and leaves the IDs' buffer room for more, so
  // that the first pushed row after it does not pay a pass over the whole list.
  void PrepareForRowChanges();
  // Nothing for an index out of range.
  void Delete(int index);
  // The entry at from takes position to, the ones between shift by one.
  void Move(int from, int to);
  // Removes every entry with one of these IDs (exact), in one pass.
  void DeleteIDs(const std::vector<std::string>& ids);
  // Position of the first entry with that ID (exact), -1 for none. Found through an index
  // by ID that follows the single inserts, deletes and moves; a change of the whole list
  // (sort, clear, a row swapped for one with another ID) has it built again at the next
  // lookup.
  int IndexOfID(std::string_view id) const;

  // Refreshes every entry's row pointer from the table and drops the entries whose row is
  // gone; after it the pointers hold until the table changes again.
  void ResolveRows(const TRowLookup& lookup);
  // The same, each row found through its entry's place first.
  void ResolveRowsAt(const TRowAt& rowAt);

  // Reorders the entries by the named property of their rows (name case ignored):
  // ordinal kinds as 32-bit integers, floats (dates) as numbers, texts byte by byte in the
  // rows' 8-bit code page; rows with equal keys by their IDs, byte by byte, so the order
  // does not depend on the order the entries came in. An empty list, an unknown name or
  // an object property leaves the order as it is. The row pointers must be current (see
  // above).
  void Sort(std::string_view FieldName, bool Aufsteigend);
  // Where an entry for row belongs in the list as Sort left it (the entries' rows found
  // again by ID), counted without the entry at position skip (-1: none), as if it had been
  // taken out first; -1 when that property does not sort. Entries whose ID passOver names
  // (rows whose new content is yet to be placed) do not count: the list need only be in
  // order without them.
  int SortedPosition(const TVisibleCollectionItem& row, std::string_view FieldName,
                     bool Aufsteigend, const TRowLookup& lookup, int skip = -1,
                     const std::function<bool(std::string_view id)>& passOver = {}) const;

  // The same sort in three steps, so that a large list is sorted off the owning thread: the
  // entries' IDs taken now (the first row found with lookup, or through its entry's row
  // pointer when lookup is empty), their keys read in slices on the owning thread, the
  // keys sorted on any thread (TSortSnapshot::Run), and the order taken back (TakeOrder).
  TSortSnapshot TakeSnapshot(std::string_view FieldName, bool Aufsteigend,
                             const TRowLookup& lookup) const;
  // Puts the entries in the snapshot's order. The rows that changed, came or went since it
  // was taken (changed, by ID; listed or not) and the entries that came since are placed by
  // their rows as they are now (those that keeps refuses, and rows gone, are left out); so
  // the list ends as Sort would order it. With nothing changed since the snapshot the
  // entries take the rows the snapshot read.
  using TKeeps = std::function<bool(const TVisibleCollectionItem& row)>;
  void TakeOrder(const TSortSnapshot& sorted, const std::vector<std::string>& changed,
                 const TRowLookup& lookup, const TKeeps& keeps = {});
  // Swaps in the entries and their index by ID that the snapshot's Run made in its order,
  // when the list did not change since the snapshot was taken (false otherwise, and
  // nothing changes). The snapshot then holds the old entries and index, to be freed
  // wherever it is let go of.
  bool TakePreparedOrder(TSortSnapshot& sorted);
  // Counts every change of the entries or their order.
  uint64_t Edits() const { return edits_; }

 private:
  friend class TFilterRecord;
  void StoreID(TFilterRecord& entry, std::string_view id);
  void ForgetID(const TFilterRecord& entry) { liveIDBytes_ -= entry.idSize_; }
  // After entries left: the buffer is packed again once most of it is left over.
  void CompactIDs();

  // The index by ID: for each ID's hash, the entry's position after the first `Since`
  // shifts; the shifts since then bring it to where the entry is now.
  using TIndexed = TIDIndex::TValue;
  // One entry inserted at To (From -1), deleted at From (To -1), or moved from From to To.
  struct TShift {
    int From;
    int To;
  };
  void DropIndex() const;
  void BuildIndex() const;
  int Replay(TIndexed at) const;
  void IndexShift(int from, int to);
  // The new entry at position `at`; the index is dropped when that ID is there already.
  void IndexNew(const TFilterRecord& entry, int at);
  int LinearIndexOfID(std::string_view id) const;
  void DropRowsGone();

  std::vector<TFilterRecord> items_;
  uint64_t edits_ = 0;
  std::string ids_;
  size_t liveIDBytes_ = 0;
  mutable TIDIndex index_;
  mutable std::vector<TShift> shifts_;
  mutable bool indexed_ = false;
  // The last build met two entries with one hash: scans until the list changes.
  mutable bool scanOnly_ = false;
};

// The sort keys of a list's entries as they were at one moment, with copies of their IDs
// and texts: sorting them needs neither the rows nor the list, so it may run on a worker
// while a push replaces the rows. Integers and dates are compared as numbers, texts by an
// 8-byte prefix first and byte by byte after it, equal keys by their IDs: the order of
// TFilterRecords::Sort.
class TSortSnapshot {
 public:
  // False for an empty list or a property that does not sort: the order stays.
  bool Sorts() const { return sorts_; }
  size_t Count() const { return total_; }
  size_t KeysRead() const { return next_; }
  // The group of a row (as a view draws a line between neighbouring rows of two groups).
  using TGroupOf = std::function<int64_t(const TVisibleCollectionItem& row)>;
  // Whether the list is laid out in groups now (before) and will be in the new order
  // (after); when either, ReadKeys reads each row's group too and Run lists the positions
  // of the rows with a group line below them, in both orders. Before the first ReadKeys.
  void SetGrouping(bool before, bool after, TGroupOf groupOf);
  // What a view lays each row out with beside its ID (its height and colour, packed as the
  // view likes): read with the keys, and after Run in the sorted order (0 for a row gone).
  // Before the first ReadKeys.
  using TLookOf = std::function<uint64_t(const TVisibleCollectionItem& row)>;
  void SetLooks(TLookOf lookOf);
  const std::vector<uint64_t>& Looks() const { return looks_; }
  // Reads the keys of up to count more entries, their rows found by ID with lookup (or
  // through the entries' row pointers as taken, while lookup is empty); true once every
  // key is read. On the thread that owns the rows.
  bool ReadKeys(const TFilterRecords::TRowLookup& lookup, size_t count);
  // The same, each row found through its entry's place in the table (rowAt).
  bool ReadKeysAt(const TFilterRecords::TRowAt& rowAt, size_t count);
  // Sorts the keys read, and makes the entries in that order with their index by ID for
  // TakePreparedOrder; on any one thread.
  void Run();
  // The sorted order: positions the entries had when the snapshot was taken.
  const std::vector<uint32_t>& Order() const { return order_; }
  // The positions of the rows with a group line below them, in the old order and in the
  // sorted one (empty where that order is not grouped).
  const std::vector<int>& SeparatorsBefore() const { return separatorsBefore_; }
  const std::vector<int>& SeparatorsAfter() const { return separatorsAfter_; }
  bool GroupedAfter() const { return groupedAfter_; }
  // No group (a row gone, or none before the first).
  static constexpr int64_t NoGroupYet = INT64_MIN;
  // True when every entry's row was found as its key was read.
  bool AllRowsFound() const { return gone_ == 0; }
  std::string_view ID(uint32_t at) const {
    return std::string_view(ids_).substr(entries_[at].IDAt, entries_[at].IDSize);
  }

 private:
  friend class TFilterRecords;
  struct TEntry {
    uint64_t Prefix = 0;
    uint32_t TextAt = 0, TextSize = 0;
    uint32_t IDAt = 0, IDSize = 0;
    uint32_t ListIDAt = 0;  // where the ID lies in the list's buffer
    uint32_t Place = TFilterRecord::NoPlace;
    TVisibleCollectionItem* Row = nullptr;
  };
  template <class Find>
  bool ReadSome(const Find& find, size_t count);
  // Reads the keys in the order of the entries' table places (when all are known).
  void OrderByPlace();
  int Compare(const TEntry& x, const TEntry& y) const;
  void SortOrder();
  void Prepare();
  void FindSeparators();

  bool sorts_ = false;
  bool text_ = false;
  bool ascending_ = true;
  uint64_t edits_ = 0;
  const TPropInfo* prop_ = nullptr;
  std::string field_;
  std::vector<TEntry> entries_;
  std::string ids_;
  std::string texts_;
  std::vector<uint32_t> order_;
  size_t next_ = 0;
  std::vector<uint32_t> readOrder_;  // the list positions by place, or empty
  size_t total_ = 0;
  size_t gone_ = 0;
  // What Run prepares for TakePreparedOrder (and, after it, the list's old entries).
  TFilterRecords* list_ = nullptr;
  bool prepared_ = false;
  bool indexed_ = false;
  std::vector<TFilterRecord> ordered_;
  TIDIndex index_;
  // Groups by old position; NoGroup for a row gone.
  static constexpr int64_t NoGroup = INT64_MIN;
  bool groupedBefore_ = false, groupedAfter_ = false;
  TGroupOf groupOf_;
  std::vector<int64_t> groups_;
  TLookOf lookOf_;
  std::vector<uint64_t> looks_;
  std::vector<int> separatorsBefore_, separatorsAfter_;
};

// The one worker ("list-sort") that sorts the large lists of every view: the snapshot's
// Run, then done, there. A newer sort replaces one still waiting, whose done is not called.
void SortOnWorker(std::shared_ptr<TSortSnapshot> snapshot, std::function<void()> done);
// Lets go of the snapshot on that worker, ahead of the sorts that wait: what it holds, and
// the old entries it took over from a list, are freed there.
void FreeOnWorker(std::shared_ptr<TSortSnapshot> snapshot);

inline std::string_view TFilterRecord::ID() const {
  return std::string_view(parent_->ids_).substr(idAt_, idSize_);
}

// The search rule of the table views: an empty search text lets every row pass; otherwise
// a row passes when one of its searched fields matches "*" + text + "*" with both sides
// upper-cased and Ä, Ö, Ü folded to AE, OE, UE ("*" any run, "?" any one character). The
// search text is taken through the 8-bit code page first, as the table texts are 8-bit
// text. One rule serves a whole rebuild; it reuses its buffers (one thread).
class TSearchRule {
 public:
  explicit TSearchRule(std::string_view searchText);
  bool Empty() const { return empty_; }
  bool Matches(std::string_view field) const;
  bool Passes(std::initializer_list<std::string_view> fields) const;

 private:
  bool empty_;
  std::vector<std::u32string> segments_;    // the folded pieces between the stars
  std::vector<std::string> asciiSegments_;  // the same for ASCII fields
  mutable std::u32string text_;
};

// ---- The period filter of the transactions view ----

// The drop-down's entries in order; each entry's ID and caption are this German text.
inline constexpr int ZeitraumCount = 6;
extern const char* const ZeitraumIDs[ZeitraumCount];  // "Heute" .. "Gesamter Zeitraum"

// The days a period keeps (whole days, both bounds included); All keeps every row.
struct TPeriodBounds {
  bool All = true;
  TDateTime From = 0;
  TDateTime To = 0;
};

// The bounds of the period with that ID (case ignored), today being the date of today. The
// IDs are compared untranslated, whatever the translation table holds; "Gesamter Zeitraum",
// an empty ID and an unknown one keep every row.
TPeriodBounds PeriodBounds(std::string_view id, TDateTime today);
// True when the created time's whole day lies within the bounds.
bool PassesPeriod(const TPeriodBounds& bounds, TDateTime created);
