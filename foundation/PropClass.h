#pragma once
// Reading and writing a stored object's properties by name or by position, converting
// between the property's kind and text, integers, doubles and Booleans. Works on the
// stored-property tables of StreamClasses.h.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "StreamClasses.h"

// The stored properties of an object filtered by kind, in table order (root class first).
class TPropInfoList {
 public:
  TPropInfoList(const TPersistent* object, std::initializer_list<TTypeKind> filter);
  const TPropInfo* Get(int index) const;  // nullptr out of range
  int Count() const { return static_cast<int>(FList.size()); }

  std::vector<const TPropInfo*> FList;
};

// Number of stored properties of the table whose kind is in the filter; fills out when given.
int GetPropListUnSort(const TPropTable& table, std::initializer_list<TTypeKind> filter,
                      std::vector<const TPropInfo*>* out = nullptr);

class TPropManager {
 public:
  // Reading. An empty object gives the neutral result; the "All" forms also see public
  // accessors (such as Changed).
  TTypeKind GetPropertyTypeKind(const TPersistent* o, std::string_view name) const;
  TTypeKind GetPropertyTypeKindAll(const TPersistent* o, std::string_view name) const;
  int32_t GetPropertyCount(const TPersistent* o) const;
  std::string GetPropertyName(const TPersistent* o, int index) const;
  // Every property name, the class's own first, each followed by CR LF.
  std::string GetPropertyNames(const TPersistent* o) const;
  std::string GetProperty(const TPersistent* o, std::string_view name) const;
  std::string GetPropertyOfIndex(const TPersistent* o, int index) const;
  std::string GetPropertyStr(const TPersistent* o, std::string_view name) const;
  std::string GetPropertyStrAll(const TPersistent* o, std::string_view name) const;
  int32_t GetPropertyInt(const TPersistent* o, std::string_view name) const;
  int32_t GetPropertyIntAll(const TPersistent* o, std::string_view name) const;
  double GetPropertyFloat(const TPersistent* o, std::string_view name) const;
  double GetPropertyFloatAll(const TPersistent* o, std::string_view name) const;
  bool GetPropertyBool(const TPersistent* o, std::string_view name) const;
  bool GetPropertyBoolAll(const TPersistent* o, std::string_view name) const;
  bool PropertyExists(const TPersistent* o, std::string_view name) const;
  // The stored object or list a property holds; nullptr when there is none.
  TPersistent* GetClass(const TPersistent* o, std::string_view name) const;

  // Writing. A name may be a path "Child.Property" through object-valued properties.
  void SetPropertyStr(TPersistent* o, std::string_view name, const std::string& value) const;
  void SetPropertyInt(TPersistent* o, std::string_view name, int32_t value) const;
  void SetPropertyFloat(TPersistent* o, std::string_view name, double value) const;
  void SetPropertyBool(TPersistent* o, std::string_view name, bool value) const;
  // One entry point for every kind: a non-empty text is the source, else the numbers.
  // Never raises; a value that does not convert leaves the property unchanged.
  void SetProperty(TPersistent* o, std::string_view name, const std::string& stringValue,
                   int32_t integerValue = 0, double doubleValue = 0) const;
  void SetPropertyOfIndex(TPersistent* o, int index, const std::string& stringValue,
                          int32_t integerValue = 0, double doubleValue = 0) const;
  // By value name (a-z case ignored), else a numeric text as ordinal; otherwise raises.
  void SetOldEnumerationMethode(TPersistent* o, std::string_view name,
                                std::string_view value) const;
  // Includes (value "TRUE", case ignored) or excludes the named member of a set property.
  void SetPropertySet(TPersistent* o, std::string_view name, std::string_view item,
                      std::string_view value) const;
};

extern TPropManager* GlobalPropManager;
