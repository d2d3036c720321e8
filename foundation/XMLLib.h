#pragma once
// The foundation's XML document: elements under a parent, typed attribute values, lookup of
// child elements, and saving to and loading from a file. Documents are UTF-8; numbers are
// written in a locale-free form (decimal point, shortest text that reads back exactly), so
// a file does not depend on the process locale.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace pugi {
class xml_document;
struct xml_node_struct;
}  // namespace pugi

// A handle to one element of a TXMLLib document; copying copies the handle, not the element.
// An empty handle (no element) answers every read with the neutral value and ignores writes.
class TXMLNode {
 public:
  TXMLNode() = default;

  bool IsEmpty() const { return node_ == nullptr; }
  explicit operator bool() const { return node_ != nullptr; }
  std::string Name() const;

  // Appends a child element; with a value, the value goes into its attribute "V".
  TXMLNode AddChild(std::string_view name) const;
  TXMLNode AddChild(std::string_view name, std::string_view value) const;
  TXMLNode AddChild(std::string_view name, const char* value) const;
  TXMLNode AddChild(std::string_view name, int32_t value) const;
  TXMLNode AddChild(std::string_view name, int64_t value) const;
  TXMLNode AddChild(std::string_view name, double value) const;
  TXMLNode AddChild(std::string_view name, bool value) const;  // "1" or "0"

  // Attributes keep the order in which they were first set.
  void SetAttribute(std::string_view name, std::string_view value) const;
  void SetAttribute(std::string_view name, const char* value) const;
  void SetAttribute(std::string_view name, int32_t value) const;
  void SetAttribute(std::string_view name, uint32_t value) const;
  void SetAttribute(std::string_view name, int64_t value) const;
  void SetAttribute(std::string_view name, double value) const;
  void SetAttribute(std::string_view name, bool value) const;

  bool HasAttribute(std::string_view name) const;
  // A missing attribute, or one whose text is not a number of that type, reads as the
  // empty text or 0.
  std::string AttributeText(std::string_view name) const;
  int32_t AttributeInt(std::string_view name) const;
  int64_t AttributeInt64(std::string_view name) const;
  double AttributeFloat(std::string_view name) const;
  bool AttributeBool(std::string_view name) const;  // "1" or "true" (case ignored)

  // Child elements in document order; an empty handle when there is none.
  TXMLNode FirstChild() const;
  TXMLNode FirstChild(std::string_view name) const;
  TXMLNode NextSibling() const;
  TXMLNode NextSibling(std::string_view name) const;
  // The first child of that name that carries the attribute.
  TXMLNode ChildWithAttribute(std::string_view name, std::string_view attribute) const;
  int ChildCount(std::string_view name) const;

  friend bool operator==(const TXMLNode& a, const TXMLNode& b) { return a.node_ == b.node_; }

 private:
  friend class TXMLLib;
  explicit TXMLNode(pugi::xml_node_struct* node) : node_(node) {}
  pugi::xml_node_struct* node_ = nullptr;
};

// One XML document in memory.
class TXMLLib {
 public:
  TXMLLib();
  ~TXMLLib();
  TXMLLib(const TXMLLib&) = delete;
  TXMLLib& operator=(const TXMLLib&) = delete;

  // The document itself: elements appended here are the document's top-level elements.
  TXMLNode Root() const;
  // The first top-level element, or an empty handle.
  TXMLNode DocumentElement() const;
  void Clear();

  // With the XML declaration (encoding UTF-8) and two-space indentation.
  std::string SaveToString() const;
  // Written to a temporary file and renamed over the old one; false with the reason in
  // error when that fails.
  bool SaveToFile(const std::string& fileName, std::string* error = nullptr) const;
  // Replaces the document; false (document empty) with the parser's reason when the text is
  // not well-formed XML.
  bool LoadFromString(std::string_view xml, std::string* error = nullptr);
  bool LoadFromFile(const std::string& fileName, std::string* error = nullptr);

 private:
  std::unique_ptr<pugi::xml_document> document_;
};
