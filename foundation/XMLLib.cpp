/*
 * Wraps a pugixml tree so that callers build, query, save and load XML through light element
 * handles. TXMLLib owns the document, while a TXMLNode holds just a raw pointer into it, so
 * handles must not be used once the document is cleared, reloaded or destroyed. Typed writes turn
 * their value into text and meet in the string_view form of SetAttribute; typed reads fetch the
 * text through AttributeText and parse it strictly. Lookups return an empty handle when nothing
 * fits, which lets calls be chained without a check in between. Loading from a file reads it whole
 * and hands it to LoadFromString.
 */
#include "XMLLib.h"

#include <charconv>
#include <fstream>
#include <pugixml.hpp>
#include <sstream>
#include <system_error>

#include "AsciiText.h"
#include "FilesAndFoldersUtils.h"
#include "TextEncoding.h"

namespace {

// pugixml accepts a null pointer here and gives an empty node whose name reads as "", so Name
// needs no check of its own.
pugi::xml_node Node(pugi::xml_node_struct* node) { return pugi::xml_node(node); }

bool IsAscii(std::string_view text) {
  for (char c : text) {
    // Where char is signed, bytes from 0x80 up are negative and would pass as ASCII without the
    // cast.
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// The document is UTF-8: a broken sequence becomes U+FFFD rather than an unreadable file.
std::string ValidUtf8(std::string_view text) {
  if (IsAscii(text)) return std::string(text);
  return Utf16ToUtf8(Utf8ToUtf16(text));
}

template <class T>
std::string NumberText(T value) {
  // Ample for the types used: the longest int64_t takes 20 characters and the longest
  // shortest-form double 24.
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return ec == std::errc() ? std::string(buffer, end) : std::string("0");
}

// Returns a view into the caller's text, which must outlive it. A leading plus is dropped because
// std::from_chars rejects one: " +5 " becomes "5". Line breaks are not trimmed.
std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  return text;
}

// The whole text must be one number that fits T, otherwise the result is 0. For int32_t, "12abc",
// "12.5", "2147483648" and the empty text all give 0, so a caller can't tell these from a stored
// 0.
template <class T>
T ParseNumber(const std::string& source) {
  std::string_view text = Trimmed(source);
  T value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return T{};
  return value;
}

// Attribute values keep tabs and line breaks: they are written as character references and
// must not be folded to spaces on reading.
constexpr unsigned ParseOptions = pugi::parse_default & ~pugi::parse_wconv_attribute;

const char* const Declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

}  // namespace

// ---- TXMLNode ----

std::string TXMLNode::Name() const { return Node(node_).name(); }

TXMLNode TXMLNode::AddChild(std::string_view name) const {
  if (!node_) return {};
  // The copy into a std::string supplies the terminating zero that pugixml needs and a string_view
  // doesn't guarantee.
  return TXMLNode(Node(node_).append_child(std::string(name).c_str()).internal_object());
}

TXMLNode TXMLNode::AddChild(std::string_view name, std::string_view value) const {
  TXMLNode child = AddChild(name);
  child.SetAttribute("V", value);
  return child;
}
// Without this overload a string literal would pick the bool one, since pointer to bool is a
// built-in conversion and ranks above the one to string_view; "abc" would be stored as "1".
TXMLNode TXMLNode::AddChild(std::string_view name, const char* value) const {
  return AddChild(name, std::string_view(value ? value : ""));
}
TXMLNode TXMLNode::AddChild(std::string_view name, int32_t value) const {
  TXMLNode child = AddChild(name);
  child.SetAttribute("V", value);
  return child;
}
TXMLNode TXMLNode::AddChild(std::string_view name, int64_t value) const {
  TXMLNode child = AddChild(name);
  child.SetAttribute("V", value);
  return child;
}
TXMLNode TXMLNode::AddChild(std::string_view name, double value) const {
  TXMLNode child = AddChild(name);
  child.SetAttribute("V", value);
  return child;
}
TXMLNode TXMLNode::AddChild(std::string_view name, bool value) const {
  TXMLNode child = AddChild(name);
  child.SetAttribute("V", value);
  return child;
}

void TXMLNode::SetAttribute(std::string_view name, std::string_view value) const {
  if (!node_) return;
  std::string key(name);
  pugi::xml_node node = Node(node_);
  pugi::xml_attribute attribute = node.attribute(key.c_str());
  // An existing attribute is reused, so setting a name twice replaces the value in place and adds
  // no duplicate, which would be malformed XML.
  if (!attribute) attribute = node.append_attribute(key.c_str());
  std::string text = ValidUtf8(value);
  attribute.set_value(text.c_str(), text.size());
}
void TXMLNode::SetAttribute(std::string_view name, const char* value) const {
  SetAttribute(name, std::string_view(value ? value : ""));
}
void TXMLNode::SetAttribute(std::string_view name, int32_t value) const {
  SetAttribute(name, NumberText(value));
}
void TXMLNode::SetAttribute(std::string_view name, uint32_t value) const {
  SetAttribute(name, NumberText(value));
}
void TXMLNode::SetAttribute(std::string_view name, int64_t value) const {
  SetAttribute(name, NumberText(value));
}
void TXMLNode::SetAttribute(std::string_view name, double value) const {
  SetAttribute(name, NumberText(value));
}
void TXMLNode::SetAttribute(std::string_view name, bool value) const {
  SetAttribute(name, std::string_view(value ? "1" : "0"));
}

bool TXMLNode::HasAttribute(std::string_view name) const {
  // True also for an attribute with an empty value, which AttributeText can't tell from a missing
  // one.
  return node_ && Node(node_).attribute(std::string(name).c_str());
}

std::string TXMLNode::AttributeText(std::string_view name) const {
  if (!node_) return {};
  return Node(node_).attribute(std::string(name).c_str()).as_string();
}

int32_t TXMLNode::AttributeInt(std::string_view name) const {
  return ParseNumber<int32_t>(AttributeText(name));
}
int64_t TXMLNode::AttributeInt64(std::string_view name) const {
  return ParseNumber<int64_t>(AttributeText(name));
}
double TXMLNode::AttributeFloat(std::string_view name) const {
  return ParseNumber<double>(AttributeText(name));
}
bool TXMLNode::AttributeBool(std::string_view name) const {
  // Kept in a named variable because the trimmed view points into it.
  const std::string value = AttributeText(name);
  std::string_view text = Trimmed(value);
  if (text == "1") return true;
  return SameTextAscii(text, "true");
}

TXMLNode TXMLNode::FirstChild() const {
  if (!node_) return {};
  // Text between elements forms nodes of its own in the tree; these are stepped over here and in
  // NextSibling.
  pugi::xml_node child = Node(node_).first_child();
  while (child && child.type() != pugi::node_element) child = child.next_sibling();
  return TXMLNode(child.internal_object());
}
TXMLNode TXMLNode::FirstChild(std::string_view name) const {
  if (!node_) return {};
  return TXMLNode(Node(node_).child(std::string(name).c_str()).internal_object());
}
TXMLNode TXMLNode::NextSibling() const {
  if (!node_) return {};
  pugi::xml_node next = Node(node_).next_sibling();
  while (next && next.type() != pugi::node_element) next = next.next_sibling();
  return TXMLNode(next.internal_object());
}
TXMLNode TXMLNode::NextSibling(std::string_view name) const {
  if (!node_) return {};
  return TXMLNode(Node(node_).next_sibling(std::string(name).c_str()).internal_object());
}

TXMLNode TXMLNode::ChildWithAttribute(std::string_view name, std::string_view attribute) const {
  std::string key(attribute);
  for (TXMLNode child = FirstChild(name); child; child = child.NextSibling(name)) {
    if (Node(child.node_).attribute(key.c_str())) return child;
  }
  return {};
}

// Walks the matching siblings on every call, so take the count once before a loop.
int TXMLNode::ChildCount(std::string_view name) const {
  int count = 0;
  for (TXMLNode child = FirstChild(name); child; child = child.NextSibling(name)) ++count;
  return count;
}

// ---- TXMLLib ----

TXMLLib::TXMLLib() : document_(std::make_unique<pugi::xml_document>()) {}
// Defined here because the header merely forward-declares xml_document, and unique_ptr needs the
// complete type to delete it.
TXMLLib::~TXMLLib() = default;

TXMLNode TXMLLib::Root() const { return TXMLNode(document_->internal_object()); }

TXMLNode TXMLLib::DocumentElement() const {
  return TXMLNode(document_->document_element().internal_object());
}

void TXMLLib::Clear() { document_->reset(); }

std::string TXMLLib::SaveToString() const {
  std::ostringstream out;
  out << Declaration;
  // The declaration is already in the stream, so pugixml is told not to write its own.
  document_->save(out, "  ", pugi::format_indent | pugi::format_no_declaration,
                  pugi::encoding_utf8);
  return out.str();
}

bool TXMLLib::SaveToFile(const std::string& fileName, std::string* error) const {
  return ReplaceFileAtomic(fileName, SaveToString(), error);
}

bool TXMLLib::LoadFromString(std::string_view xml, std::string* error) {
  // load_buffer drops the old tree first and parses a private copy, so xml need not outlive the
  // call. The encoding is detected from the bytes. Text without any element, such as an empty
  // string, counts as a failure.
  pugi::xml_parse_result result =
      document_->load_buffer(xml.data(), xml.size(), ParseOptions, pugi::encoding_auto);
  if (result) return true;
  if (error) {
    *error = std::string(result.description()) + " (Offset " + std::to_string(result.offset) + ")";
  }
  // A failed parse can leave the elements read so far in the tree; they are discarded so that no
  // caller works on half a document.
  document_->reset();
  return false;
}

bool TXMLLib::LoadFromFile(const std::string& fileName, std::string* error) {
  // Binary mode passes the bytes on unchanged, as encoding detection needs them.
  std::ifstream in(fileName, std::ios::binary);
  if (!in) {
    if (error) *error = "Datei kann nicht gelesen werden: " + fileName;
    // An unreadable file empties the document too, the same outcome as a parse failure.
    document_->reset();
    return false;
  }
  std::ostringstream content;
  content << in.rdbuf();
  return LoadFromString(content.str(), error);
}
