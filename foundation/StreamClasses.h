#pragma once
// Stored objects, stored lists and their positional binary record.
//
// A record is: int32 absolute end position, then the stored properties in table order
// (base class first), each in its kind's fixed width or with an int32 count. No names, no
// type tags: both sides must have the same tables. The end word lets an older reader skip
// a newer record's tail and a newer reader accept an older, shorter record.
//
// Declaring a stored class: each class lists its own stored properties once, in order; the
// writer, reader, copy by property, size estimate and property access by name all walk
// that one table. In the header:
//
//   class TExample : public TVisibleCollectionItem {
//     STORED_CLASS(TExample)
//    public:
//     using TVisibleCollectionItem::TVisibleCollectionItem;
//     const std::string& Name() const { return FName; }
//     void SetName(const std::string& v) { SetField(FName, v); }   // compare, store, Change
//     int32_t Count() const { return FCount; }
//     void SetCount(int32_t v) { SetField(FCount, v); }
//    private:
//     std::string FName;
//     int32_t FCount = 0;
//   };
//
// In the .cpp, the table (the base class's table comes first automatically):
//
//   STORED_TABLE(TExample, TVisibleCollectionItem,
//                STORED(Ansi, Name),
//                STORED(Integer, Count))
//
// STORED(Kind, Name) binds field FName; loading stores a differing value and calls
// Change(), like SetField. STORED_SET(Kind, Name) loads through the member SetName instead;
// STORED_QUIET(Kind, Name) stores without notifying. Enumerations and sets name their
// values: STORED_ENUM(Kind, TMessageTypeNames) where the names are a static array of
// const char* in ordinal order. Nested objects, lists, string lists and byte streams:
// STORED(Object, Version), STORED(List, Rights), STORED(Strings, Lines),
// STORED(Stream, Content) on a std::unique_ptr<T> (or a plain member) the constructor
// creates; call Watch(*FRights) there so the child's changes reach this object.
// Kinds: Integer (int32), Boolean, Enumeration, Set (uint32 mask), Float (double,
// TDateTime), Int64, Ansi (UTF-8 in memory, Windows-1252 on the record), Unicode (UTF-16LE
// on the record), Bytes (8-bit string unchanged), Object, List, Strings, Stream, Callback
// (listed for property access only, never written).
// A table row class must also be made by its list: see TCollectionOf at the end.

#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "CryptUtils.h"
#include "RecordFileCheck.h"
#include "SharedText.h"
#include "SpeicherUtils.h"
#include "StoredID.h"
#include "StreamUtils.h"

class TPersistent;
class TStreamableClass;
class TStreamableCollection;
class TStreamableCollectionItem;
// The seldom-set fields of a row (StreamClasses.cpp): the version text (a row has "1" until
// it is set otherwise), IntegerA, IntegerB, UserColor and ImageIndex.
struct TSeldomRowFields {
  TSharedText Version;
  int32_t IntegerA = 0;
  int32_t IntegerB = 0;
  int32_t UserColor = 0;
  int32_t ImageIndex = 0;
};

// Property kinds as property access by name reports them (8-bit codes).
enum TTypeKind : uint8_t {
  tkUnknown = 0,
  tkInteger = 1,
  tkChar = 2,
  tkEnumeration = 3,
  tkFloat = 4,
  tkString = 5,
  tkSet = 6,
  tkClass = 7,
  tkMethod = 8,
  tkWChar = 9,
  tkLString = 10,
  tkWString = 11,
  tkVariant = 12,
  tkArray = 13,
  tkRecord = 14,
  tkInterface = 15,
  tkInt64 = 16,
  tkDynArray = 17,
  tkUString = 18,
  tkClassRef = 19,
  tkPointer = 20,
  tkProcedure = 21,
  tkMRecord = 22
};

enum class TPropKind : uint8_t {
  Integer,
  Boolean,
  Enumeration,
  Set,
  Float,
  Int64,
  Ansi,
  Unicode,
  Bytes,
  Object,
  List,
  Strings,
  Stream,
  Callback
};
TTypeKind TypeKindOf(TPropKind kind);
// The bytes a property of this kind takes on the record when its width is fixed (4 or 8);
// 0 for the counted, nested and unstored kinds.
constexpr size_t FixedRecordWidth(TPropKind kind) {
  switch (kind) {
    case TPropKind::Integer:
    case TPropKind::Boolean:
    case TPropKind::Enumeration:
    case TPropKind::Set:
      return 4;
    case TPropKind::Float:
    case TPropKind::Int64:
      return 8;
    default:
      return 0;
  }
}

// The platform's string list: lines with an optional attached object each.
class TStringList {
 public:
  struct TEntry {
    std::string Text;
    void* Object = nullptr;
  };
  std::vector<TEntry> Entries;
  bool CaseSensitive = false;

  int Count() const { return static_cast<int>(Entries.size()); }
  void Add(std::string text, void* object = nullptr) {
    Entries.push_back({std::move(text), object});
  }
  void Clear() { Entries.clear(); }
  const std::string& operator[](int index) const { return Entries.at(index).Text; }
  // Every line followed by CR LF.
  std::string Text() const;
  // Splits at CR LF, LF or CR; a last line without line break counts.
  void SetText(std::string_view text);
  // The whole list in locale-aware order (case ignored unless CaseSensitive).
  void Sort();
};

// One row of a class's stored-property table. Accessors are plain functions generated by
// the STORED macros; only those of the row's kind are set.
struct TPropInfo {
  const char* Name = "";
  TPropKind Kind = TPropKind::Callback;
  bool Stored = true;  // false: a public accessor, seen only by the "...All" operations
  bool Notifies = true;
  const char* const* Names = nullptr;  // enumeration values or set members, by ordinal
  int32_t NameCount = 0;

  int32_t (*GetInt)(const TPersistent&) = nullptr;  // Integer, Boolean, Enumeration, Set
  void (*SetInt)(TPersistent&, int32_t) = nullptr;
  int64_t (*GetInt64)(const TPersistent&) = nullptr;
  void (*SetInt64)(TPersistent&, int64_t) = nullptr;
  double (*GetFloat)(const TPersistent&) = nullptr;
  void (*SetFloat)(TPersistent&, double) = nullptr;
  // Ansi, Unicode, Bytes. The view lives as long as the field's text and the buffer: an ID
  // field writes its digits into the buffer.
  std::string_view (*GetText)(const TPersistent&, TStoredID::TDigits&) = nullptr;
  void (*SetText)(TPersistent&, std::string&&) = nullptr;
  // The same store from a view, reusing the field's buffer (nullptr: use SetText).
  void (*AssignText)(TPersistent&, std::string_view) = nullptr;
  TStreamableClass* (*GetObject)(const TPersistent&) = nullptr;
  TStreamableCollection* (*GetList)(const TPersistent&) = nullptr;
  TStringList* (*GetStrings)(const TPersistent&) = nullptr;
  TMemoryStream* (*GetStream)(const TPersistent&) = nullptr;

  // The text of a text property as a copy.
  std::string Text(const TPersistent& object) const {
    TStoredID::TDigits buffer;
    return std::string(GetText(object, buffer));
  }

  TTypeKind TypeKind() const { return TypeKindOf(Kind); }
  bool IsText() const {
    return Kind == TPropKind::Ansi || Kind == TPropKind::Unicode || Kind == TPropKind::Bytes;
  }
  bool IsOrdinal() const {
    return Kind == TPropKind::Integer || Kind == TPropKind::Boolean ||
           Kind == TPropKind::Enumeration || Kind == TPropKind::Set;
  }
  bool IsObject() const {
    return Kind == TPropKind::Object || Kind == TPropKind::List || Kind == TPropKind::Strings ||
           Kind == TPropKind::Stream;
  }
};

// A class's table: its own rows and, flattened, every level's rows from the root down.
class TPropTable {
 public:
  TPropTable(const char* className, const TPropTable* base, std::initializer_list<TPropInfo> own);
  const std::string& ClassName() const { return className_; }
  const TPropTable* Base() const { return base_; }
  const std::vector<TPropInfo>& Own() const { return own_; }
  const std::vector<TPropInfo>& Props() const { return props_; }  // root first
  // First row of that name (case ignored); storedOnly skips public accessors.
  const TPropInfo* Find(std::string_view name, bool storedOnly = true) const;
  bool InheritsFrom(const TPropTable& other) const;

 private:
  std::string className_;
  const TPropTable* base_;
  std::vector<TPropInfo> own_;
  std::vector<TPropInfo> props_;
};

// The persistent-object base: every stored object, row and list has a table and a Change.
class TPersistent {
 public:
  TPersistent() = default;
  TPersistent(const TPersistent&) = delete;
  TPersistent& operator=(const TPersistent&) = delete;
  virtual ~TPersistent() = default;

  virtual const TPropTable& Props() const = 0;
  const std::string& ClassName() const { return Props().ClassName(); }
  virtual void Change() {}

 protected:
  // The setter pattern: store a differing value, then notify.
  template <class V, class A>
  void SetField(V& field, A&& value) {
    if (field == value) return;
    field = std::forward<A>(value);
    Change();
  }
  void SetField(TStoredID& field, std::string_view value) {
    if (field.Update(value)) Change();
  }
};

// Accessor generation behind the STORED macros.
namespace stored_detail {
template <class M>
struct MemberClass;
template <class T, class V>
struct MemberClass<V T::*> {
  using type = T;
  using value = V;
};
template <auto Field>
using ClassOf = typename MemberClass<decltype(Field)>::type;
template <auto Field>
using ValueOf = typename MemberClass<decltype(Field)>::value;

template <class P>
auto* Pointee(P& p) {
  if constexpr (std::is_pointer_v<P>)
    return p;
  else if constexpr (requires { p.get(); })
    return p.get();
  else
    return &p;
}

enum class Mode { Notify, Setter, Quiet };
extern const char* const BooleanNames[2];

template <auto Field, auto Setter, Mode M, class V>
void Store(TPersistent& object, V&& value) {
  using T = ClassOf<Field>;
  T& o = static_cast<T&>(object);
  if constexpr (M == Mode::Setter) {
    (o.*Setter)(std::forward<V>(value));
  } else {
    auto& field = o.*Field;
    if constexpr (M == Mode::Notify) {
      if (field == value) return;
      field = std::forward<V>(value);
      object.Change();
    } else {
      field = std::forward<V>(value);
    }
  }
}

// Store for text from a view: no temporary string unless a setter wants one.
template <auto Field, auto Setter, Mode M>
void StoreText(TPersistent& object, std::string_view value) {
  using T = ClassOf<Field>;
  T& o = static_cast<T&>(object);
  if constexpr (M == Mode::Setter) {
    (o.*Setter)(std::string(value));
  } else {
    auto& field = o.*Field;
    if constexpr (M == Mode::Notify && std::is_same_v<ValueOf<Field>, TStoredID>) {
      if (field.Update(value)) object.Change();
    } else if constexpr (M == Mode::Notify) {
      if (field == value) return;
      field.assign(value);
      object.Change();
    } else {
      field.assign(value);
    }
  }
}

template <class V, TPropKind K>
constexpr bool FitsKind() {
  using C = std::remove_pointer_t<decltype(Pointee(std::declval<V&>()))>;
  switch (K) {
    case TPropKind::Integer:
    case TPropKind::Enumeration:
    case TPropKind::Set:
      return (std::is_integral_v<V> || std::is_enum_v<V>)&&!std::is_same_v<V, bool> &&
             sizeof(V) <= 4;
    case TPropKind::Boolean:
      return std::is_same_v<V, bool>;
    case TPropKind::Float:
      return std::is_same_v<V, double> || std::is_same_v<V, float>;
    case TPropKind::Int64:
      return std::is_same_v<V, int64_t>;
    case TPropKind::Ansi:
    case TPropKind::Unicode:
    case TPropKind::Bytes:
      return std::is_same_v<V, std::string> || std::is_same_v<V, TSharedText> ||
             std::is_same_v<V, TStoredID>;
    case TPropKind::Object:
      return std::is_base_of_v<TStreamableClass, C>;
    case TPropKind::List:
      return std::is_base_of_v<TStreamableCollection, C>;
    case TPropKind::Strings:
      return std::is_same_v<C, TStringList>;
    case TPropKind::Stream:
      return std::is_same_v<C, TMemoryStream>;
    case TPropKind::Callback:
      return false;
  }
  return false;
}

template <auto Field, auto Setter, Mode M, TPropKind K>
TPropInfo Make(const char* name) {
  using T = ClassOf<Field>;
  using V = ValueOf<Field>;
  static_assert(FitsKind<V, K>(), "the field's type does not fit the stored kind");
  TPropInfo p;
  p.Name = name;
  p.Kind = K;
  p.Notifies = M != Mode::Quiet;
  if constexpr (K == TPropKind::Ansi || K == TPropKind::Unicode || K == TPropKind::Bytes) {
    p.GetText = [](const TPersistent& o, TStoredID::TDigits& buffer) -> std::string_view {
      const V& field = static_cast<const T&>(o).*Field;
      if constexpr (std::is_same_v<V, TStoredID>) {
        return field.View(buffer);
      } else {
        (void)buffer;
        return static_cast<const std::string&>(field);
      }
    };
    p.SetText = [](TPersistent& o, std::string&& v) { Store<Field, Setter, M>(o, std::move(v)); };
    p.AssignText = [](TPersistent& o, std::string_view v) { StoreText<Field, Setter, M>(o, v); };
  } else if constexpr (K == TPropKind::Float) {
    p.GetFloat = [](const TPersistent& o) -> double { return static_cast<const T&>(o).*Field; };
    p.SetFloat = [](TPersistent& o, double v) { Store<Field, Setter, M>(o, static_cast<V>(v)); };
  } else if constexpr (K == TPropKind::Int64) {
    p.GetInt64 = [](const TPersistent& o) -> int64_t { return static_cast<const T&>(o).*Field; };
    p.SetInt64 = [](TPersistent& o, int64_t v) { Store<Field, Setter, M>(o, v); };
  } else if constexpr (K == TPropKind::Boolean) {
    p.Names = BooleanNames;
    p.NameCount = 2;
    p.GetInt = [](const TPersistent& o) -> int32_t {
      return (static_cast<const T&>(o).*Field) ? 1 : 0;
    };
    p.SetInt = [](TPersistent& o, int32_t v) { Store<Field, Setter, M>(o, v != 0); };
  } else if constexpr (K == TPropKind::Integer || K == TPropKind::Enumeration ||
                       K == TPropKind::Set) {
    // Enumerations must have a fixed underlying type so that any ordinal read is kept.
    p.GetInt = [](const TPersistent& o) -> int32_t {
      return static_cast<int32_t>(static_cast<const T&>(o).*Field);
    };
    p.SetInt = [](TPersistent& o, int32_t v) { Store<Field, Setter, M>(o, static_cast<V>(v)); };
  } else if constexpr (K == TPropKind::List) {
    p.GetList = [](const TPersistent& o) -> TStreamableCollection* {
      return Pointee(const_cast<T&>(static_cast<const T&>(o)).*Field);
    };
  } else if constexpr (K == TPropKind::Object) {
    p.GetObject = [](const TPersistent& o) -> TStreamableClass* {
      return Pointee(const_cast<T&>(static_cast<const T&>(o)).*Field);
    };
  } else if constexpr (K == TPropKind::Strings) {
    p.GetStrings = [](const TPersistent& o) -> TStringList* {
      return Pointee(const_cast<T&>(static_cast<const T&>(o)).*Field);
    };
  } else {
    p.GetStream = [](const TPersistent& o) -> TMemoryStream* {
      return Pointee(const_cast<T&>(static_cast<const T&>(o)).*Field);
    };
  }
  return p;
}

inline TPropInfo WithNames(TPropInfo p, const char* const* names, int32_t count) {
  p.Names = names;
  p.NameCount = count;
  return p;
}
inline TPropInfo Public(TPropInfo p) {
  p.Stored = false;
  return p;
}
TPropInfo Callback(const char* name);
}  // namespace stored_detail

#define STORED(Kind, Name)                                                                        \
  ::stored_detail::Make<&Self::F##Name, nullptr, ::stored_detail::Mode::Notify, TPropKind::Kind>( \
      #Name)
#define STORED_SET(Kind, Name)                                                           \
  ::stored_detail::Make<&Self::F##Name, &Self::Set##Name, ::stored_detail::Mode::Setter, \
                        TPropKind::Kind>(#Name)
#define STORED_QUIET(Kind, Name)                                                                 \
  ::stored_detail::Make<&Self::F##Name, nullptr, ::stored_detail::Mode::Quiet, TPropKind::Kind>( \
      #Name)
// Enumerations and sets: names is a static const char* array in ordinal order.
#define STORED_ENUM(Kind, Name, names) \
  ::stored_detail::WithNames(STORED(Kind, Name), names, static_cast<int32_t>(std::size(names)))
#define STORED_ENUM_SET(Kind, Name, names) \
  ::stored_detail::WithNames(STORED_SET(Kind, Name), names, static_cast<int32_t>(std::size(names)))
#define STORED_CALLBACK(Name) ::stored_detail::Callback(#Name)

// In the class body (first line): the table accessors.
#define STORED_CLASS(Class)                                         \
 public:                                                            \
  static const TPropTable& ClassProps();                            \
  const TPropTable& Props() const override { return ClassProps(); } \
                                                                    \
 private:

// In the .cpp: the class's own stored properties, in declaration order.
#define STORED_TABLE(Class, BaseClass, ...)                                         \
  const TPropTable& Class::ClassProps() {                                           \
    using Self [[maybe_unused]] = Class;                                            \
    static const TPropTable table(#Class, &BaseClass::ClassProps(), {__VA_ARGS__}); \
    return table;                                                                   \
  }

using TNotifyEvent = std::function<void(TPersistent* sender)>;
// Supplies the file cipher: set Key to encipher, Cancel to refuse the operation.
using TOnGetCryptKey =
    std::function<void(TPersistent* sender, std::string& key, TCryptMethode& method, bool& cancel)>;

// A stored object's change handler in one word: nothing, a forward to another object's
// Change (how a list hears its rows and a row its child lists), or any function, kept on
// the heap. Rows and lists exist by the 100,000, nearly all of them with a forward.
// Assigned, tested and called like a TNotifyEvent.
class TChangeEvent {
 public:
  TChangeEvent() = default;
  TChangeEvent(std::nullptr_t) {}
  template <class F>
  requires(!std::is_same_v<std::remove_cvref_t<F>, TChangeEvent> &&
           !std::is_same_v<std::remove_cvref_t<F>, std::nullptr_t> &&
           std::is_constructible_v<TNotifyEvent, F>) TChangeEvent(F&& function) {
    TNotifyEvent f(std::forward<F>(function));
    if (f) bits_ = reinterpret_cast<uintptr_t>(new TNotifyEvent(std::move(f)));
  }
  TChangeEvent(const TChangeEvent& other);
  TChangeEvent(TChangeEvent&& other) noexcept : bits_(other.bits_) { other.bits_ = 0; }
  TChangeEvent& operator=(TChangeEvent other) noexcept {
    std::swap(bits_, other.bits_);
    return *this;
  }
  ~TChangeEvent() {
    if (IsFunction()) delete Function();
  }

  // Calls target.Change() with every notification; the target must outlive the handler.
  static TChangeEvent ForwardTo(TPersistent& target);
  bool ForwardsTo(const TPersistent& target) const {
    return bits_ == (reinterpret_cast<uintptr_t>(&target) | 1);
  }

  explicit operator bool() const { return bits_ != 0; }
  void operator()(TPersistent* sender) const;
  // As a plain function: empty when there is no handler. Both forms, so that a copy into
  // a TNotifyEvent takes this rather than wrapping the event in a function.
  operator TNotifyEvent() const { return AsFunction(); }
  operator TNotifyEvent() { return AsFunction(); }

 private:
  TNotifyEvent AsFunction() const;
  bool IsFunction() const { return bits_ != 0 && (bits_ & 1) == 0; }
  TNotifyEvent* Function() const { return reinterpret_cast<TNotifyEvent*>(bits_); }
  TPersistent* Target() const { return reinterpret_cast<TPersistent*>(bits_ & ~uintptr_t{1}); }
  // 0: none; low bit set: the forward's target; else the function's heap copy.
  uintptr_t bits_ = 0;
};

// A handler that is seldom set, in one word: the function goes to the heap once assigned.
// Assigned, tested, called and passed on like the function type Fn itself.
template <class Fn>
class TSeldomEvent {
 public:
  TSeldomEvent() = default;
  TSeldomEvent(std::nullptr_t) {}
  template <class F>
  requires(!std::is_same_v<std::remove_cvref_t<F>, TSeldomEvent> &&
           !std::is_same_v<std::remove_cvref_t<F>, std::nullptr_t> &&
           std::is_constructible_v<Fn, F>) TSeldomEvent(F&& function) {
    Fn f(std::forward<F>(function));
    if (f) function_ = std::make_unique<Fn>(std::move(f));
  }
  TSeldomEvent(const TSeldomEvent& other)
      : function_(other.function_ ? std::make_unique<Fn>(*other.function_) : nullptr) {}
  TSeldomEvent(TSeldomEvent&&) noexcept = default;
  TSeldomEvent& operator=(TSeldomEvent other) noexcept {
    function_.swap(other.function_);
    return *this;
  }

  explicit operator bool() const { return function_ != nullptr; }
  // Both forms, so that a copy into an Fn takes this rather than wrapping the event.
  operator const Fn&() const { return function_ ? *function_ : None(); }
  operator const Fn&() { return function_ ? *function_ : None(); }
  template <class... A>
  decltype(auto) operator()(A&&... arguments) const {
    return static_cast<const Fn&>(*this)(std::forward<A>(arguments)...);
  }

 private:
  static const Fn& None() {
    static const Fn none;
    return none;
  }
  std::unique_ptr<Fn> function_;
};

// A handler that hardly any object of its class ever sets, in no bytes of the object (a
// member [[no_unique_address]]): the function is kept in a table by the member's address,
// and while no handler of the kind is set anywhere nothing is looked up. Assigned, tested,
// called and passed on like the function type Fn itself. The member's owner must not be
// moved (stored objects never are).
template <class Fn>
class TSideEvent {
 public:
  TSideEvent() = default;
  TSideEvent(const TSideEvent&) = delete;
  TSideEvent& operator=(const TSideEvent&) = delete;
  ~TSideEvent() {
    if (Store().Count.load(std::memory_order_relaxed) != 0) Set(Fn());
  }

  template <class F>
  requires(!std::is_same_v<std::remove_cvref_t<F>, TSideEvent> &&
           std::is_constructible_v<Fn, F>) TSideEvent&
  operator=(F&& function) {
    Set(Fn(std::forward<F>(function)));
    return *this;
  }

  explicit operator bool() const { return static_cast<bool>(Get()); }
  // Both forms, so that a copy into an Fn takes this rather than wrapping the event.
  operator const Fn&() const { return Get(); }
  operator const Fn&() { return Get(); }
  template <class... A>
  decltype(auto) operator()(A&&... arguments) const {
    return Get()(std::forward<A>(arguments)...);
  }

 private:
  struct TStore {
    std::mutex Lock;
    std::unordered_map<const void*, Fn> Handlers;
    std::atomic<size_t> Count{0};
  };
  static TStore& Store() {
    static auto* store = new TStore;  // never destroyed: objects may outlive static order
    return *store;
  }
  static const Fn& None() {
    static const Fn none;
    return none;
  }
  // The reference stays valid until this member's handler is set again.
  const Fn& Get() const {
    TStore& store = Store();
    if (store.Count.load(std::memory_order_acquire) == 0) return None();
    std::lock_guard<std::mutex> lock(store.Lock);
    auto it = store.Handlers.find(this);
    return it == store.Handlers.end() ? None() : it->second;
  }
  void Set(Fn function) {
    TStore& store = Store();
    std::lock_guard<std::mutex> lock(store.Lock);
    if (function) {
      store.Handlers[this] = std::move(function);
    } else {
      store.Handlers.erase(this);
    }
    store.Count.store(store.Handlers.size(), std::memory_order_release);
  }
};

// ---- The record (walks the tables above) ----

const std::vector<TPropInfo>& GetPublishedPropertyList(const TPersistent& object);
// Appends the object's record at the stream's position. False when a nested save failed
// or the record would pass 2 GiB; what was written stays in the stream.
bool SaveStreamableClassToStream(const TPersistent& object, TMemoryStream& stream,
                                 std::string_view ignoreClass = {},
                                 std::string_view ignoreProperty = {});
// Reads one record into the object; the position ends at the record's end. tail becomes
// true when the record held more than this reader's classes know.
bool LoadStreamableClassFromStream(TPersistent& object, TReadStream& stream, bool& tail,
                                   std::string_view ignoreClass = {});
void AssignStreamableClass(const TPersistent* source, TPersistent* target, bool newID,
                           std::string_view ignoreClass = {});
int32_t StreamableClassSize(const TPersistent& object, std::string_view ignoreClass = {});
// The record at position at of stream was written for object at position writtenAt and
// copied here unchanged: moves the end positions it holds (its own and those of its child
// records) by the distance, so that it reads as if written here. False, with some words
// moved, when the bytes do not have the object's form as it stands.
bool RelocateRecord(const TPersistent& object, TMemoryStream& stream, size_t at, size_t writtenAt);

// ---- Stored objects ----

// A single stored object (options, messages, partner records, business cards).
class TStreamableClass : public TPersistent {
  STORED_CLASS(TStreamableClass)
 public:
  TStreamableClass();
  ~TStreamableClass() override;

  TChangeEvent OnChange;
  TSeldomEvent<TOnGetCryptKey> OnGetCryptKey;
  bool IsCrypted = false;

  bool Changed() const { return FChanged; }
  void SetChanged(bool value) { FChanged = value; }
  void Change() override;
  void OnChanged(TPersistent* sender) { Change(); }

  void Assign(const TPersistent* source);
  bool LoadFromStream(TReadStream& stream);
  bool SaveToStream(TMemoryStream& stream) const;
  int32_t Size() const;

  // The record as an 8-bit string; empty when the save failed.
  std::string SaveToString() const;
  bool LoadFromString(std::string_view source);
  bool SaveToFile(const std::string& fileName);
  bool LoadFromFile(const std::string& fileName, std::u16string_view kennung = {},
                    std::string_view ansiKennung = {}, int32_t startIndex = 0);
  // The same file with the check trailer of RecordFileCheck.h behind it. The load takes
  // nothing from a file whose check fails; check says what the file held.
  bool SaveToCheckedFile(const std::string& fileName);
  bool LoadFromCheckedFile(const std::string& fileName, TRecordFileCheck& check);

  int32_t Integer1() const { return FInteger1; }
  void SetInteger1(int32_t value) { SetField(FInteger1, value); }

 protected:
  // Routes a child's change notification to this object's Change.
  void Watch(TStreamableCollection& child);
  void Watch(TStreamableClass& child);

 private:
  int32_t FInteger1 = 0;
  uint32_t countedBy_ = CountAlloc(this);  // GlobalAllocCounter, see SpeicherUtils.h
  bool FChanged = false;
  bool FIsReadOnly = false;
};

// A row of a stored list.
class TStreamableCollectionItem : public TPersistent {
  STORED_CLASS(TStreamableCollectionItem)
 public:
  explicit TStreamableCollectionItem(TStreamableCollection* collection = nullptr);
  ~TStreamableCollectionItem() override;

  TChangeEvent OnChange;

 private:
  TStreamableCollection* collection_;
  // A row's common part exists per table row, so its small fields share one word.
  uint32_t countedBy_ = CountAlloc(this);  // GlobalAllocCounter, see SpeicherUtils.h

 public:
  int16_t UpdateCount = 0;

  TStreamableCollection* Collection() const { return collection_; }
  int Index() const;  // -1 without a list

  bool Changed() const { return FChanged; }
  void SetChanged(bool value) { FChanged = value; }
  void BeginUpdate() { ++UpdateCount; }
  void EndUpdate() {
    if (UpdateCount > 0) --UpdateCount;
  }
  void Change() override;
  void OnChanged(TPersistent* sender) { Change(); }

  void Assign(const TPersistent* source);
  void AssignWithNewID(const TPersistent* source);
  void AssignAndIgnoreClass(const TPersistent* source, std::string_view ignoreClassName);

  bool LoadFromStream(TReadStream& stream, std::string_view ignoreClass = {});
  bool SaveToStream(TMemoryStream& stream, std::string_view ignoreClass = {},
                    std::string_view ignoreProperty = {});
  int32_t Size(std::string_view ignoreClass = {}) const;

  std::string SaveToString(std::string_view ignoreClass = {});
  bool LoadFromString(std::string_view source, std::string_view ignoreClass = {});
  bool SaveToFile(const std::string& fileName);
  bool LoadFromFile(const std::string& fileName);

  int32_t IntegerA() const {
    const TSeldomRowFields* seldom = Seldom();
    return seldom ? seldom->IntegerA : 0;
  }
  void SetIntegerA(int32_t value);

 protected:
  void Watch(TStreamableCollection& child);
  void Watch(TStreamableClass& child);
  // The fields nearly every row leaves at their defaults (the version, the spare integers,
  // colour and image) live outside the row, made the first time one of them differs.
  // Seldom() is nullptr while all of them have their defaults.
  const TSeldomRowFields* Seldom() const { return FHasSeldom ? LookUpSeldom() : nullptr; }
  TSeldomRowFields& SeldomForWrite();
  // True when the row's list made it for a record that follows at once and holds every
  // stored field: a constructor may then leave out the defaults that cost (fresh IDs, the
  // clock). Should the record turn out shorter, the list makes the row anew the usual way.
  bool MadeForLoad() const { return FMadeForLoad; }
  // A whole load is about to read a record into this row in place (the list reuses it).
  virtual void LoadsInPlace() {}

 private:
  friend class TStreamableCollection;
  const TSeldomRowFields* LookUpSeldom() const;
  // One byte after UpdateCount; the row classes' first small fields follow in the word.
  bool FChanged : 1 = false;
  bool FIsReadOnly : 1 = false;
  bool FMadeForLoad : 1 = false;
  bool FHasSeldom : 1 = false;
};

// The list of owned rows of one row class, with sorting by property name.
class TSortableCollection : public TPersistent {
 public:
  TSortableCollection() = default;
  ~TSortableCollection() override;

  // The last sort's property.
  const std::string& PropName() const;

  int Count() const { return static_cast<int>(items_.size()); }
  // nullptr for an index out of range.
  TStreamableCollectionItem* Item(int index) const {
    return index >= 0 && index < Count() ? items_[index].get() : nullptr;
  }
  int IndexOf(const TStreamableCollectionItem* item) const;
  // Stable ascending sort by the named stored property of the rows, under the hourglass.
  void Sort(std::string_view propName);
  // The sort itself: passes of neighbour swaps until one swaps nothing.
  void BubbleSort(std::string_view propName);
  virtual int32_t CompareItems(const TStreamableCollectionItem& a,
                               const TStreamableCollectionItem& b,
                               std::string_view propName) const {
    return 0;
  }

 protected:
  // A new row of the list's row class, belonging to no list yet (TCollectionOf makes it).
  virtual std::unique_ptr<TStreamableCollectionItem> NewRow() = 0;
  std::vector<std::unique_ptr<TStreamableCollectionItem>> items_;

 private:
  // Here, so that the list's small fields share one word: every row keeps two lists.
  uint32_t countedBy_ = CountAlloc(this);  // GlobalAllocCounter, see SpeicherUtils.h

 public:
  TTypeKind SortTypeKind = tkUnknown;

 protected:
  // Whether the list was ever sorted (its last property is kept outside the list).
  bool sorted_ : 1 = false;
  bool FChanged : 1 = false;  // the stored list's changed mark
  bool newRowsWithoutGUID_ : 1 = false;
};

// A stored list: written as an int32 row count followed by the row records.
class TStreamableCollection : public TSortableCollection {
  STORED_CLASS(TStreamableCollection)
 public:
  TStreamableCollection() = default;
  ~TStreamableCollection() override;

  int16_t UpdateCount = 0;  // first: it fills the word the sortable list ends in
  TChangeEvent OnChange;
  // Set on a few lists only (the ones stored enciphered): no bytes in every list.
  [[no_unique_address]] TSideEvent<TNotifyEvent> OnAssign;
  [[no_unique_address]] TSideEvent<TOnGetCryptKey> OnGetCryptKey;

  bool Changed() const { return FChanged; }
  void SetChanged(bool value) { FChanged = value; }
  void BeginUpdate() { ++UpdateCount; }
  void EndUpdate() {
    if (UpdateCount > 0) --UpdateCount;
  }
  void Change() override;
  void ItemChanged(TPersistent* sender) { Change(); }

  TStreamableCollectionItem* Add();
  void Clear();
  void ClearAndChange();
  void Delete(int index);  // nothing for an index out of range

  int32_t CompareItems(const TStreamableCollectionItem& a, const TStreamableCollectionItem& b,
                       std::string_view propName) const override;

  void Assign(const TPersistent* source);
  void AssignWithNewID(const TPersistent* source);

  bool LoadFromStream(TReadStream& stream, std::string_view ignoreClass = {});
  bool SaveToStream(TMemoryStream& stream, std::string_view ignoreProperty = {});
  int32_t Size() const;

  std::string SaveToString();
  bool LoadFromString(std::string_view source);
  bool SaveToFile(const std::string& fileName, std::string_view ignoreProperty = {});
  bool LoadFromFile(const std::string& fileName);
  // The same file with the check trailer of RecordFileCheck.h behind it. The load takes
  // nothing from a file whose check fails; check says what the file held.
  bool SaveToCheckedFile(const std::string& fileName);
  bool LoadFromCheckedFile(const std::string& fileName, TRecordFileCheck& check);

  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }

  // For the record reader's whole load. RowForLoad gives the row to read the index-th
  // record into (index at most Count()): with reuse, the row already there, brought back
  // to how Add leaves a row, its field buffers kept; otherwise a new row at the end, made
  // for the load (MadeForLoad). RenewRowForLoad replaces the row at index by one the
  // usual Add would make; TruncateRows drops every row from count on.
  TStreamableCollectionItem* RowForLoad(int index, bool reuse);
  TStreamableCollectionItem* RenewRowForLoad(int index);
  void TruncateRows(int count);
  void ReserveRows(int count);
  // Whether a whole load may reuse the rows in place rather than clear the list and make
  // every row anew; only for row classes whose record holds every field they keep (a row
  // so reused must end up as a new row loaded from the same record would).
  virtual bool ReusesRowsOnLoad() const { return false; }
  // Exchanges the rows of two lists of one row class: each row then belongs to its new list
  // (and notifies it, where it notified its old one). Nothing is copied and no change fires.
  // For a table whose rows are indexed, only through the table's own exchange, which takes
  // the indexes along.
  void ExchangeRows(TStreamableCollection& other);
  // Rows added from now on get an ID but no GUID of their own (a list whose rows take
  // their GUID from elsewhere right away); rows made for a load are not affected.
  void SetNewRowsWithoutGUID(bool value) { newRowsWithoutGUID_ = value; }
  bool NewRowsWithoutGUID() const { return newRowsWithoutGUID_; }

 private:
  TStreamableCollectionItem* Adopt(std::unique_ptr<TStreamableCollectionItem>& slot,
                                   std::unique_ptr<TStreamableCollectionItem> row);
  void CopyRows(const TPersistent* source, bool newID);
  bool SaveFile(const std::string& fileName, std::string_view ignoreProperty, bool checked);
  bool SavePlainToFile(const std::string& fileName, std::string_view ignoreProperty, bool checked);
  bool LoadFile(const std::string& fileName, TRecordFileCheck* check);
};

// Rows with a version text, a GUID and an ID.
class TIDCollection;
class TIDCollectionItem : public TStreamableCollectionItem {
  STORED_CLASS(TIDCollectionItem)
 public:
  explicit TIDCollectionItem(TStreamableCollection* collection = nullptr);

  TIDCollection* Parent() const;

  const std::string& Version() const;
  void SetVersion(std::string_view value);
  std::string GUID() const { return FGUID.str(); }
  void SetGUID(std::string_view value) { SetField(FGUID, value); }
  std::string ID() const { return FID.str(); }
  void SetID(std::string_view value) { SetField(FID, value); }
  // The texts without a copy: the view lives as long as the buffer and the field's value.
  std::string_view GUIDView(TStoredID::TDigits& buffer) const { return FGUID.View(buffer); }
  std::string_view IDView(TStoredID::TDigits& buffer) const { return FID.View(buffer); }
  bool HasID(std::string_view id) const { return FID == id; }
  bool HasIDIgnoringCase(std::string_view id) const;  // ASCII letters

  int32_t IntegerB() const {
    const TSeldomRowFields* seldom = Seldom();
    return seldom ? seldom->IntegerB : 0;
  }
  void SetIntegerB(int32_t value);  // stored without notifying

  // Takes Version, GUID and ID from the other row without notifying.
  virtual void Merge(const TIDCollectionItem* other);

 private:
  TStoredID FGUID;
  TStoredID FID;
};

class TIDCollection : public TStreamableCollection {
  STORED_CLASS(TIDCollection)
 public:
  using TStreamableCollection::TStreamableCollection;
  TIDCollectionItem* Items(int index) const { return static_cast<TIDCollectionItem*>(Item(index)); }
  // Case ignored; -1 for an empty ID or when there is none.
  int IndexOfID(std::string_view id) const;
  int IndexOfGUID(std::string_view guid) const;
  // Unknown IDs are added as full copies, known ones take Version, GUID and ID.
  void Merge(const TIDCollection* other, bool& hasAdded);

 protected:
  void MergeRows(const TIDCollection* other, bool& hasAdded, const char* reportName);
};

// Table rows with a mark, a user colour and an image index.
class TVisibleCollectionItem : public TIDCollectionItem {
  STORED_CLASS(TVisibleCollectionItem)
 public:
  explicit TVisibleCollectionItem(TStreamableCollection* collection = nullptr);

  class TVisibleCollection* Parent() const;

  bool Marked() const { return FMarked; }
  void SetMarked(bool value) { SetField(FMarked, value); }
  int32_t UserColor() const {
    const TSeldomRowFields* seldom = Seldom();
    return seldom ? seldom->UserColor : 0;
  }
  void SetUserColor(int32_t value);
  int32_t ImageIndex() const {
    const TSeldomRowFields* seldom = Seldom();
    return seldom ? seldom->ImageIndex : 0;
  }
  void SetImageIndex(int32_t value);

  void Merge(const TIDCollectionItem* other) override;
  void ToggleMarker() { SetMarked(!FMarked); }
  // Row background for tree painting: the marker colour (pure red, 000000FF) for a marked
  // row, else a UserColor other than 0; otherwise both arguments stay as they are.
  void DrawBackground(int32_t& color, bool& erase) const;

 private:
  // Right after the ID, in the base's last word; a row class's own small fields may follow
  // in the rest of it.
  bool FMarked = false;
};

// The base of every table.
class TVisibleCollection : public TIDCollection {
  STORED_CLASS(TVisibleCollection)
 public:
  using TIDCollection::TIDCollection;
  TVisibleCollectionItem* Items(int index) const {
    return static_cast<TVisibleCollectionItem*>(Item(index));
  }
  void Merge(const TVisibleCollection* other, bool& hasAdded);
  void DeleteItem(std::string_view objectID);
  // Exact comparison, unlike IndexOfID.
  TVisibleCollectionItem* ItemOfID(std::string_view id) const;
  int32_t ImageIndexOfID(std::string_view id) const;
};

// A list of one row class with typed access:
//   class TKontakte : public TCollectionOf<TKontakt> { STORED_CLASS(TKontakte) ... };
//   STORED_TABLE(TKontakte, TVisibleCollection)
template <class TRow, class TBase = TVisibleCollection>
class TCollectionOf : public TBase {
 public:
  TCollectionOf() = default;
  TRow* Items(int index) const { return static_cast<TRow*>(this->Item(index)); }
  TRow* Add() { return static_cast<TRow*>(TBase::Add()); }
  TRow* ItemOfID(std::string_view id) const requires std::is_base_of_v<TVisibleCollection, TBase> {
    return static_cast<TRow*>(TBase::ItemOfID(id));
  }

 protected:
  std::unique_ptr<TStreamableCollectionItem> NewRow() override {
    return std::make_unique<TRow>(this);
  }
};

// A fresh identifier: 32 upper-case hexadecimal digits of a new GUID.
std::string NewStoredID();
// The same as TStoredID(NewStoredID()), without the text in between.
TStoredID NewStoredIDValue();
