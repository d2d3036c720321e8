#pragma once
// Language tables: numbered words of several languages, looked up by number in the active
// language (Gw) or translated from the first language's text (TranslateLanguageText).
// A table lives in a ".Lan" file of its own layout (not the stored-record format) and is
// refreshed from text files with one word per line, one folder per language.
// No Qt here: the tables are plain data the toolkit consults.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

#include "DateTimeCore.h"
#include "StreamClasses.h"

class TLanguage;
class TLanguages;

// The folder import accepts word numbers up to this; placeholder words are made up to the
// number a line names, so an unbounded number would let one line exhaust memory.
inline constexpr int32_t MaxImportWordID = 65535;

// One word (or switchable message) of a language.
class TWordItem : public TStreamableCollectionItem {
  STORED_CLASS(TWordItem)
 public:
  using TStreamableCollectionItem::TStreamableCollectionItem;

  int32_t ID() const { return FID; }
  void SetID(int32_t v) { SetField(FID, v); }
  const std::string& Text() const { return FText; }
  void SetText(const std::string& v) { SetField(FText, v); }
  const std::string& Beschreibung() const { return FBeschreibung; }
  void SetBeschreibung(const std::string& v) { SetField(FBeschreibung, v); }
  bool UnVisible() const { return FUnVisible; }
  void SetUnVisible(bool v) { SetField(FUnVisible, v); }
  bool CanUnVisible() const { return FCanUnVisible; }
  void SetCanUnVisible(bool v) { SetField(FCanUnVisible, v); }

  // Copies the five properties without change events.
  void Assign(const TWordItem& source);
  // One word record of the ".Lan" layout. Loading raises nothing: false on a read error.
  bool LoadFromStream(TReadStream& F);
  bool SaveToStream(TMemoryStream& F) const;

 private:
  friend class TLanguages;  // the folder import sets words without change events
  int32_t FID = 0;
  std::string FText;
  std::string FBeschreibung;
  bool FUnVisible = false;
  bool FCanUnVisible = false;
};

class TWordItems : public TCollectionOf<TWordItem, TStreamableCollection> {
  STORED_CLASS(TWordItems)
 public:
  explicit TWordItems(TLanguage* owner = nullptr) : Languages(owner) {}

  TLanguage* Languages;  // the owning language

  TWordItem* GetItem(int index) const { return Items(index); }
  void SetItem(int index, const TWordItem& value);
  void Clear() { ClearAndChange(); }
  void Assign(const TWordItems& source);  // clear, copy every word, change
  // Position of the first word whose Text equals the text exactly; -1 when none.
  int IndexOfText(std::string_view aText) const;
  TWordItem* WordItemOfID(int32_t aID) const;
  // Word count, word records, 100 reserved bytes. The count is checked against the bytes
  // that remain before any word is made.
  bool LoadFromStream(TReadStream& F);
  bool SaveToStream(TMemoryStream& F) const;
  // The export: "ID|Text|Beschreibung|UnVisible|CanUnVisible" CR LF per word, with "|"
  // in the texts written as "þ" and CR LF as "#>".
  std::string Text() const;
};

class TLanguage : public TStreamableCollectionItem {
  STORED_CLASS(TLanguage)
 public:
  explicit TLanguage(TStreamableCollection* collection = nullptr);

  TLanguages* Parent() const;

  const std::string& Name() const { return FName; }
  void SetName(const std::string& v) { SetField(FName, v); }
  const std::string& GUID() const { return FGUID; }
  void SetGUID(const std::string& v) { SetField(FGUID, v); }
  bool CanEdit() const { return FCanEdit; }
  void SetCanEdit(bool v) { SetField(FCanEdit, v); }
  bool CanDelete() const { return FCanDelete; }
  void SetCanDelete(bool v) { SetField(FCanDelete, v); }
  TDateTime LastEdit() const { return FLastEdit; }
  void SetLastEdit(TDateTime v) { SetField(FLastEdit, v); }
  const std::string& Verfasser() const { return FVerfasser; }
  void SetVerfasser(const std::string& v) { SetField(FVerfasser, v); }
  TDateTime Created() const { return FCreated; }
  void SetCreated(TDateTime v) { SetField(FCreated, v); }
  TWordItems& WordItems() const { return *FWordItems; }
  int32_t ImageIndex() const { return FImageIndex; }
  void SetImageIndex(int32_t v) { SetField(FImageIndex, v); }

  // Copies every property and the words without change events.
  void Assign(const TLanguage& source);
  bool LoadFromStream(TReadStream& F);
  bool SaveToStream(TMemoryStream& F) const;
  // Text import of this language, one word per line; false when the file cannot be read.
  bool LoadFromFile(const std::string& FileName);
  // Renames (without change event) unless another language bears NewName; false when it
  // refuses. ShowError is kept for the callers; nothing is shown.
  bool CheckChangeName(const std::string& NewName, bool ShowError);

 private:
  friend class TLanguages;  // names a new language without change event
  bool IsFirst() const;

  std::string FName;
  std::string FGUID;
  bool FCanEdit = false;
  bool FCanDelete = false;
  TDateTime FLastEdit = 0;
  std::string FVerfasser;
  TDateTime FCreated = 0;
  std::unique_ptr<TWordItems> FWordItems;
  int32_t FImageIndex = 0;
};

// A value for the format text of Gwa: "%s" takes a text, "%d" and "%x" a whole number,
// "%f" (with an optional ".N") a number.
using TFormatArg = std::variant<std::string, int64_t, double>;

class TLanguages : public TCollectionOf<TLanguage, TStreamableCollection> {
  STORED_CLASS(TLanguages)
 public:
  TLanguages(const void* AOwner, std::string aLanguagesFolder);

  const void* Owner() const { return owner_; }

  const std::string& ActiveLanguageGUID() const { return FActiveLanguageGUID; }
  // Also moves ActiveLanguageIndex to that language (-1 when none).
  void SetActiveLanguageGUID(const std::string& v);
  int32_t ActiveLanguageIndex() const { return FActiveLanguageIndex; }
  void SetActiveLanguageIndex(int32_t v) { SetField(FActiveLanguageIndex, v); }
  int32_t Version() const { return FVersion; }
  void SetVersion(int32_t v) { SetField(FVersion, v); }
  TDateTime LastGermanFileImport() const { return FLastGermanFileImport; }
  void SetLastGermanFileImport(TDateTime v) { SetField(FLastGermanFileImport, v); }
  const std::string& BibliothekenName() const { return FBibliothekenName; }
  void SetBibliothekenName(const std::string& v);  // sets Changed only
  const std::string& LanguageFolder() const { return FLanguageFolder; }
  void SetLanguageFolder(const std::string& v) { SetField(FLanguageFolder, v); }

  // Appends a language named "Language<n>" with the first free n above the count.
  TLanguage* Add();
  void Clear() { ClearAndChange(); }
  TLanguage* GetItem(int index) const { return Items(index); }
  void Assign(const TLanguages& source);
  // Name or GUID ignoring case; -1 when none.
  int IndexOfName(std::string_view aName) const;
  int IndexOfGUID(std::string_view aLanguageGUID) const;
  TLanguage* LanguageOfGUID(std::string_view aLanguageGUID) const;

  // The ".Lan" file. Loading appends the file's languages to those there are; a read error
  // gives false and keeps what was read.
  bool LoadFromStream(TReadStream& F);
  bool SaveToStream(TMemoryStream& F);
  bool LoadFromFile(const std::string& Filename);
  bool SaveToFile(const std::string& Filename);
  // The file's bytes, one byte a character.
  std::string SaveToString();
  bool LoadFromString(std::string_view S);

  // Folder import: one sub-folder of UpdateMainFolder per language, each holding
  // UpdateFileName + ".txt"; writes the table when it changed; MoveFiles moves imported
  // files of every language but German into the sub-folder's "Recycle" folder.
  void CheckUpdates(const std::string& UpdateMainFolder, const std::string& UpdateFileName,
                    bool MoveFiles);
  std::string GetNewLanguageName(const std::string& DefaultName) const;
  std::string GetDefaultLanguageFileName(const std::string& FileName) const;
  std::string GetAutoImportPath() const { return FLanguageFolder; }

  // Resolves ActiveLanguageIndex from the GUID when it is -1; true when resolved.
  bool CheckLanguage();
  // Word Index of the active language; "Language-Error" when there is none.
  std::string Gw(int Index);
  std::string Gwa(int Index, std::initializer_list<TFormatArg> Params);
  bool WantVisibleMessage(int Index);
  void SetVisibleMessage(int Index, bool Visible);

 private:
  TLanguage* ActiveLanguage();
  void ImportWords(const std::string& S, const std::string& F);
  TLanguage& ImportLanguage(const std::string& S);
  void ImportLine(TLanguage& language, bool isFirst, const std::string& line);
  void RecycleFile(const std::string& S, const std::string& P, const std::string& F,
                   bool MoveFiles);

  const void* owner_;
  std::string FActiveLanguageGUID;
  int32_t FActiveLanguageIndex = 0;
  int32_t FVersion = 1;
  TDateTime FLastGermanFileImport = 0;
  std::string FBibliothekenName;
  std::string FLanguageFolder;
};

// The toolkit's four table slots; not owned, empty unless a program fills them.
extern TLanguages* GlobalLanguages1;
extern TLanguages* GlobalLanguages2;
extern TLanguages* GlobalLanguages3;
extern TLanguages* GlobalLanguages4;

// The translation of a text the first language of a slot holds, slots 1 to 4 in turn;
// Default when no slot can answer (the last slot tried decides).
std::string TranslateLanguageText(std::string_view Text, std::string_view Default);
