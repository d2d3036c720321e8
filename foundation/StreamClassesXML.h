#pragma once
// The XML form of stored objects, rows and lists. It walks the same stored-property table as
// the binary record: an element named after the object's class holds one element per stored
// property (TypeKind and V attributes); nested stored objects and lists follow as further
// children of the object's element, a list as an element with a "count" attribute and one
// element per row. Integer1..4 and IntegerA..D are left out. Texts are written as UTF-8.
//
// Nothing of the system reads or writes this form today; it is the classes' XML surface.
// The member-style operations of the classes live here as free functions:
//   SaveToXML(row, &lib, parent) / LoadFromXML(row, &lib, rowElement)

#include "StreamClasses.h"
#include "XMLLib.h"

// Appends the object's element under parent. False when no document is given or on an
// exception (reported).
bool SaveStreamableClassToXML(const TPersistent& object, TXMLLib* xmlLib, TXMLNode parentNode);
// node is the object's own element. False when no document or no node is given; a property
// whose element is missing keeps its value.
bool LoadStreamableClassFromXML(TPersistent& object, TXMLLib* xmlLib, TXMLNode node);

// Both refuse (false) while GlobalApplicationError is set.
bool SaveToXML(const TStreamableClass& object, TXMLLib* xmlLib, TXMLNode parentNode);
bool LoadFromXML(TStreamableClass& object, TXMLLib* xmlLib, TXMLNode rootNode);

// The save refuses while GlobalApplicationError is set; the load runs inside the row's
// update and ends with Changed false.
bool SaveToXML(const TStreamableCollectionItem& row, TXMLLib* xmlLib, TXMLNode parentNode);
bool LoadFromXML(TStreamableCollectionItem& row, TXMLLib* xmlLib, TXMLNode rootNode);

// Appends the list element (with "count") and one element per row under rootNode.
bool SaveToXML(const TStreamableCollection& list, TXMLLib* xmlLib, TXMLNode rootNode);
// Clears the list and reads it from the first child of rootNode named after the list's class
// that has a "count" attribute; ends with Changed false. Rows are made only for row elements
// present, so a count larger than the elements cannot inflate the list.
bool LoadFromXML(TStreamableCollection& list, TXMLLib* xmlLib, TXMLNode rootNode);
