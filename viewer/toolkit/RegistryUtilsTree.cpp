// The per-form settings store's tree layouts and bottom-bar flags (RegistryUtils.h).

#include <QFont>
#include <QHeaderView>
#include <QPalette>
#include <algorithm>
#include <map>

#include "ActionUtils.h"
#include "ApplicationFontsUtils.h"
#include "ColorConversion.h"
#include "CustomUserFieldsClas.h"
#include "FontsQt.h"
#include "LanguageClas.h"
#include "RegistryUtils.h"
#include "StringsAndCharsUtils.h"
#include "TVJobs.h"

namespace {

// A damaged file must not make the reader build millions of empty subsets.
constexpr int32_t MaxSortSubsets = 1000;
// Applies to each subset, so with both limits one load builds at most 1000 * 100 = 100000 sort
// entries.
constexpr int32_t MaxSortSubsetItems = 100;

// The tree's object name is the prefix of its keys: a tree named "Tree1" keeps its indent under
// "Tree1.Indent". Renaming a tree therefore orphans its saved layout, and two trees of the same
// name in one store would share entries. The suffix brings its own dot; "LastColumn" and "LastRow"
// are passed without one, and loading and saving have to agree on that.
std::string Key(const TVirtualStringTree& Tv, std::string_view suffix) {
  return Tv.objectName().toStdString() + std::string(suffix);
}
std::string ColumnKey(const TVirtualStringTree& Tv, int i, std::string_view what) {
  return Key(Tv, ".Header.Columns[" + std::to_string(i) + "]." + std::string(what));
}
// Serves twice: as the key that holds the subset's item count, and as the prefix of that subset's
// item keys, as in "Tree1.SortSubsetItemsCount[0][2].ColumnIndex".
std::string SubsetKey(const TVirtualStringTree& Tv, int i) {
  return Key(Tv, ".SortSubsetItemsCount[" + std::to_string(i) + "]");
}
std::string SubsetItemKey(const TVirtualStringTree& Tv, int i, int j, std::string_view what) {
  return SubsetKey(Tv, i) + "[" + std::to_string(j) + "]." + std::string(what);
}
// Keyed by the field's GUID instead of a column index, so a width or position stays with its field
// when fields are added, removed or reordered.
std::string UserFieldKey(const TVirtualStringTree& Tv, const TCustomUserColumnField& field,
                         std::string_view what) {
  return Key(Tv, ".UserField" + field.GUID() + std::string(what));
}

// Any stored number other than 1 reads as ascending, damaged values included. Saving writes the
// enum's own number, so the round trip relies on sdDescending being 1.
TTreeSortDirection DirectionOf(int32_t value) { return value == 1 ? sdDescending : sdAscending; }

// The one filter for both reading and writing the flags, so the two cover the same actions.
// Unnamed actions are skipped because the object name is the storage key, and actions nested
// deeper than the owner's direct children are not found.
std::vector<TActionEx*> BottomBarActions(QObject* AOwner) {
  std::vector<TActionEx*> actions;
  if (AOwner == nullptr) return actions;
  for (TActionEx* action : AOwner->findChildren<TActionEx*>(Qt::FindDirectChildrenOnly))
    if (!action->objectName().isEmpty() && action->CanShowInBottomBar) actions.push_back(action);
  return actions;
}

// Moves each column to its saved position in ascending order of position, so that a saved
// permutation comes back whatever order the columns stand in now.
void ApplyPositions(TVirtualStringTree& Tv, const std::map<int, int>& columnOfPosition) {
  // The map iterates by position. Columns 0, 1, 2 saved at positions 2, 0, 1 are moved in the
  // order 1, 2, 0, and each lands behind those already placed, so no later move disturbs an
  // earlier one.
  for (const auto& [position, column] : columnOfPosition) Tv.SetColumnPosition(column, position);
}

// Captions are left as they stand without a language object, with fewer than two languages, or
// while the active index is 0.
bool TranslatesCaptions() {
  return GlobalLanguages2 != nullptr && GlobalLanguages2->Count() > 1 &&
         GlobalLanguages2->ActiveLanguageIndex() > 0;
}

// Packs the four style flags into the number stored under the Style keys; ApplyFontStyles takes
// the same bits on loading.
TFontStyles StylesOf(const QFont& font) {
  return static_cast<TFontStyles>((font.bold() ? fsBold : 0) | (font.italic() ? fsItalic : 0) |
                                  (font.underline() ? fsUnderline : 0) |
                                  (font.strikeOut() ? fsStrikeOut : 0));
}

}  // namespace

// An action without a saved entry falls back to its own DefaultShowInBottomBar, so a newly added
// action needs no migration of old stores.
void TFileRegistry::ReadBottomBarActions(QObject* AOwner) {
  for (TActionEx* action : BottomBarActions(AOwner))
    action->ShowInBottomBar =
        ReadBool(action->objectName().toStdString(), action->DefaultShowInBottomBar);
}

void TFileRegistry::WriteBottomBarActions(QObject* AOwner) {
  for (TActionEx* action : BottomBarActions(AOwner))
    WriteBool(action->objectName().toStdString(), action->ShowInBottomBar);
}

// Columns holds the default widths by column index, and its length also decides how many columns
// are restored. The tree needs its object name and its columns before the call, since both go into
// the keys. With a null tree or a store that does not open, nothing is changed.
void TFileRegistry::LoadVirtualStringTree(TVirtualStringTree* Tv,
                                          const std::vector<int32_t>& Columns) {
  if (Tv == nullptr || !EnsureOpen()) return;
  TVirtualStringTree& tv = *Tv;
  // These three are not stored: each load sets them again, whatever the form had chosen.
  tv.AutoSort = false;
  tv.UseExplorerTheme = true;
  tv.DblClickResize = true;
  tv.DefaultText = QString::fromStdString(ReadString(Key(tv, ".DefaultText"), "0"));
  tv.DirectInput = ReadBool(Key(tv, ".DirectInput"), false);
  // Derived from DirectInput and therefore not saved on its own; changing one without the other
  // lasts only until the next load.
  tv.IncrementalSearch = tv.DirectInput ? TIncrementalSearch::isNone : TIncrementalSearch::isAll;

  // Positions are only collected in the loop and applied after it, because moving a column while
  // others are still unread would shift the ones already placed.
  std::map<int, int> columnOfPosition;
  // The shorter side wins: five default widths for a tree of three columns touch columns 0 to 2
  // only, and columns beyond the list keep their state.
  const int columns = std::min<int>(static_cast<int>(Columns.size()), tv.ColumnCount());
  for (int i = 0; i < columns; ++i) {
    tv.SetColumnWidth(i, ReadInteger(ColumnKey(tv, i, "Width"), Columns[i]));
    // emplace keeps the first column that claims a position. If a damaged store gives two columns
    // the same one, the second is not moved explicitly and ends up where the other moves leave it.
    columnOfPosition.emplace(ReadInteger(ColumnKey(tv, i, "Position"), i), i);
    tv.SetColumnVisible(i, ReadBool(ColumnKey(tv, i, "Visible"), true));
    if (TranslatesCaptions()) {
      tv.Column(i).Text = QString::fromStdString(
          TranslateLanguageText(tv.Column(i).Text.toStdString(), "Language-Error"));
      // The caption was written straight into the column object, so the tree has to be told about
      // it.
      tv.ColumnChanged(i);
    }
  }
  ApplyPositions(tv, columnOfPosition);

  // A reference into the tree, so the assignments below change its live sort state directly; the
  // glyph is brought up to date at the end for that reason.
  TTreeSortState& sort = tv.SortState();
  sort.SortColumn = ReadInteger(Key(tv, ".Header.SortColumn"), -1);
  sort.LastSubSortColumnsIndex =
      ReadInteger(Key(tv, ".Header.Columns.LastSubSortColumnsIndex"), -1);
  sort.SortDirection = DirectionOf(ReadInteger(Key(tv, ".Header.SortDirection"), 0));
  tv.SetDefaultNodeHeight(ReadInteger(Key(tv, ".DefaultNodeHeight"), 23));
  tv.SetIndent(ReadInteger(Key(tv, ".Indent"), 18));
  // Only the font families are set here. Sizes, styles and the text colour belong to
  // LoadVirtualStringTreeFonts, which reads the same family keys again.
  if (GlobalApplicationFonts != nullptr) {
    QFont font = tv.font();
    font.setFamily(QString::fromStdString(
        ReadString(Key(tv, ".Font.Name"), GlobalApplicationFonts->TvRowFont()->FontName())));
    tv.setFont(font);
    QFont header = tv.HeaderFont();
    header.setFamily(QString::fromStdString(ReadString(
        Key(tv, ".Header.Font.Name"), GlobalApplicationFonts->TvHeaderFont()->FontName())));
    tv.SetHeaderFont(header);
  }
  tv.ShowBackground = ReadBool(Key(tv, ".ShowBackground"), true);

  // Emptied first, so loading a second time replaces the subsets instead of appending to them.
  sort.SubSortColumnsRegistry.clear();
  // A negative count becomes 0 and a count of 5000 becomes 1000.
  const int32_t subsets =
      std::clamp(ReadInteger(Key(tv, ".SortSubsetCount"), 0), 0, MaxSortSubsets);
  for (int i = 0; i < subsets; ++i) {
    TSubSortColumns& subset = sort.SubSortColumnsRegistry.emplace_back();
    // A missing or zero count still leaves an empty subset in place, so the following subsets keep
    // their saved indexes.
    const int32_t items = std::clamp(ReadInteger(SubsetKey(tv, i), 0), 0, MaxSortSubsetItems);
    for (int j = 0; j < items; ++j)
      subset.push_back(
          {ReadInteger(SubsetItemKey(tv, i, j, "ColumnIndex"), 0),
           DirectionOf(ReadInteger(SubsetItemKey(tv, i, j, "SortDirection"), 0)),
           ReadInteger(SubsetItemKey(tv, i, j, "MainColumn"), 0),
           DirectionOf(ReadInteger(SubsetItemKey(tv, i, j, "MainColumnSortDirection"), 0))});
  }
  SetTreeFixedColumn(ReadBool(Key(tv, ".FixedColumn"), false), Tv);
  tv.BackgroundFilename = QString::fromStdString(ReadString(Key(tv, ".BackgroundFilename"), ""));
  tv.ShowIcons = ReadBool(Key(tv, ".ShowIcons"), true);
  // Comes last, after the sort column and direction are final.
  tv.UpdateSortGlyph();
}

// Both results are set to 0 before anything can return, so the caller gets defined values even for
// a null tree. The stored numbers are handed back as read; rows may have gone since they were
// saved, so LastRow can lie beyond the present end.
void TFileRegistry::LoadVirtualStringTree(TVirtualStringTree* Tv,
                                          const std::vector<int32_t>& Columns, int32_t& LastColumn,
                                          int32_t& LastRow) {
  LastColumn = 0;
  LastRow = 0;
  if (Tv == nullptr) return;
  LoadVirtualStringTree(Tv, Columns);
  LastColumn = ReadInteger(Key(*Tv, "LastColumn"), 0);
  LastRow = ReadInteger(Key(*Tv, "LastRow"), 0);
}

// LastColumn is an inclusive index, cut to the last existing column: 4 in a tree of ten writes
// columns 0 to 4. The callers open the store first; this method does not check it.
void TFileRegistry::SaveTreeLayout(TVirtualStringTree& tv, int32_t LastColumn) {
  WriteString(Key(tv, ".DefaultText"), tv.DefaultText.toStdString());
  WriteBool(Key(tv, ".DirectInput"), tv.DirectInput);
  for (int i = 0; i <= std::min(LastColumn, tv.ColumnCount() - 1); ++i) {
    WriteInteger(ColumnKey(tv, i, "Width"), tv.ColumnWidth(i));
    WriteInteger(ColumnKey(tv, i, "Position"), tv.ColumnPosition(i));
    WriteBool(ColumnKey(tv, i, "Visible"), tv.ColumnVisible(i));
  }
  // A negative focused column is stored as 0, which is also the default on loading.
  WriteInteger(Key(tv, "LastColumn"), std::max(tv.FocusedColumn(), 0));
  // Without a focused node the row saved earlier stays in the store.
  if (tv.FocusedNode() != nullptr) WriteInteger(Key(tv, "LastRow"), tv.FocusedRowIndex());
  const TTreeSortState& sort = tv.SortState();
  WriteInteger(Key(tv, ".Header.Columns.LastSubSortColumnsIndex"), sort.LastSubSortColumnsIndex);
  WriteInteger(Key(tv, ".Header.SortColumn"), sort.SortColumn);
  WriteInteger(Key(tv, ".Header.SortDirection"), sort.SortDirection);
  WriteInteger(Key(tv, ".DefaultNodeHeight"), tv.DefaultNodeHeight());
  WriteInteger(Key(tv, ".Indent"), tv.Indent());
  WriteString(Key(tv, ".Font.Name"), tv.font().family().toStdString());
  WriteString(Key(tv, ".Header.Font.Name"), tv.HeaderFont().family().toStdString());
  WriteBool(Key(tv, ".ShowBackground"), tv.ShowBackground);
  // The count bounds what the reader looks at. After going from three subsets to two, the entries
  // of subset 2 are not deleted here, but they are no longer read.
  WriteInteger(Key(tv, ".SortSubsetCount"),
               static_cast<int32_t>(sort.SubSortColumnsRegistry.size()));
  for (size_t i = 0; i < sort.SubSortColumnsRegistry.size(); ++i) {
    const TSubSortColumns& subset = sort.SubSortColumnsRegistry[i];
    const int si = static_cast<int>(i);
    WriteInteger(SubsetKey(tv, si), static_cast<int32_t>(subset.size()));
    for (size_t j = 0; j < subset.size(); ++j) {
      const int sj = static_cast<int>(j);
      WriteInteger(SubsetItemKey(tv, si, sj, "ColumnIndex"), subset[j].ColumnIndex);
      WriteInteger(SubsetItemKey(tv, si, sj, "SortDirection"), subset[j].SortDirection);
      WriteInteger(SubsetItemKey(tv, si, sj, "MainColumn"), subset[j].MainColumn);
      WriteInteger(SubsetItemKey(tv, si, sj, "MainColumnSortDirection"),
                   subset[j].MainColumnSortDirection);
    }
  }
  WriteBool(Key(tv, ".FixedColumn"), tv.FixedColumn);
  WriteString(Key(tv, ".BackgroundFilename"), tv.BackgroundFilename.toStdString());
  WriteBool(Key(tv, ".ShowIcons"), tv.ShowIcons);
}

void TFileRegistry::SaveVirtualStringTree(TVirtualStringTree* Tv) {
  if (Tv == nullptr || !EnsureOpen()) return;
  // A tree without columns passes -1, so the column loop does not run and the remaining settings
  // are still written.
  SaveTreeLayout(*Tv, Tv->ColumnCount() - 1);
}

// Values are layered: the tree's current fonts, then the application fonts if there are any, then
// the stored entries. Each read uses the value reached so far as its default, so a partly filled
// store changes only what it names.
void TFileRegistry::LoadVirtualStringTreeFonts(TVirtualStringTree* Tv) {
  if (Tv == nullptr || !EnsureOpen()) return;
  TVirtualStringTree& tv = *Tv;
  QFont row = tv.font(), header = tv.HeaderFont();
  QColor colour = tv.palette().color(QPalette::Text);
  if (GlobalApplicationFonts != nullptr) {
    ToFont(*GlobalApplicationFonts->TvRowFont(), &row, &colour);
    ToFont(*GlobalApplicationFonts->TvHeaderFont(), &header);
  }
  tv.SetDefaultNodeHeight(ReadInteger(Key(tv, ".DefaultNodeHeight"), 23));
  tv.SetHeaderHeight(ReadInteger(Key(tv, ".Header.Height"), 23));
  row.setFamily(
      QString::fromStdString(ReadString(Key(tv, ".Font.Name"), row.family().toStdString())));
  // QFont reports -1 as the point size of a font set in pixels, and setPointSize does not accept
  // values below 1; the floor covers that case and damaged entries alike.
  row.setPointSize(std::max(ReadInteger(Key(tv, ".Font.Size"), row.pointSize()), 1));
  ApplyFontStyles(row,
                  static_cast<TFontStyles>(ReadInteger(Key(tv, ".Font.Style"), StylesOf(row))));
  // Stored as a VCL colour number, so the value is converted on the way in and out.
  colour = VclColorToQColor(ReadInteger(Key(tv, ".Font.Color"), QColorToVclColor(colour)));
  header.setFamily(QString::fromStdString(
      ReadString(Key(tv, ".Header.Font.Name"), header.family().toStdString())));
  header.setPointSize(std::max(ReadInteger(Key(tv, ".Header.Font.Size"), header.pointSize()), 1));
  ApplyFontStyles(header, static_cast<TFontStyles>(
                              ReadInteger(Key(tv, ".Header.Font.Style"), StylesOf(header))));
  tv.setFont(row);
  // Changes a copy of the palette, so the tree's other colour roles survive.
  QPalette palette = tv.palette();
  palette.setColor(QPalette::Text, colour);
  tv.setPalette(palette);
  tv.SetHeaderFont(header);
}

// The row height and both font families are also written by SaveTreeLayout under the same keys and
// from the same properties, so the order of the two saves does not matter.
void TFileRegistry::SaveVirtualStringTreeFonts(TVirtualStringTree* Tv) {
  if (Tv == nullptr || !EnsureOpen()) return;
  TVirtualStringTree& tv = *Tv;
  WriteInteger(Key(tv, ".DefaultNodeHeight"), tv.DefaultNodeHeight());
  WriteInteger(Key(tv, ".Header.Height"), tv.HeaderHeight());
  WriteString(Key(tv, ".Font.Name"), tv.font().family().toStdString());
  WriteInteger(Key(tv, ".Font.Size"), tv.font().pointSize());
  WriteInteger(Key(tv, ".Font.Style"), StylesOf(tv.font()));
  WriteInteger(Key(tv, ".Font.Color"), QColorToVclColor(tv.palette().color(QPalette::Text)));
  WriteString(Key(tv, ".Header.Font.Name"), tv.HeaderFont().family().toStdString());
  WriteInteger(Key(tv, ".Header.Font.Size"), tv.HeaderFont().pointSize());
  WriteInteger(Key(tv, ".Header.Font.Style"), StylesOf(tv.HeaderFont()));
}

// The fonts come second, completing the families set by the layout with size, style and colour.
// Both calls check the tree and the store themselves.
void TFileRegistry::LoadVirtualStringTreeEx(TVirtualStringTree* Tv,
                                            const std::vector<int32_t>& Columns) {
  LoadVirtualStringTree(Tv, Columns);
  LoadVirtualStringTreeFonts(Tv);
}

void TFileRegistry::SaveVirtualStringTreeEx(TVirtualStringTree* Tv) {
  SaveVirtualStringTree(Tv);
  SaveVirtualStringTreeFonts(Tv);
}

// User columns are appended behind the tree's own, which are restored first. Each call adds one
// column per field, so a second call on the same tree would add them all again.
void TFileRegistry::LoadVirtualStringTreeWithUserColumnFields(
    TVirtualStringTree* Tv, const std::vector<int32_t>& Columns,
    const TCustomUserColumnFields* Fields) {
  if (Tv == nullptr) return;
  LoadVirtualStringTreeEx(Tv, Columns);
  if (Fields == nullptr) return;
  static const Qt::Alignment alignments[] = {Qt::AlignLeft, Qt::AlignRight, Qt::AlignHCenter};
  for (int i = 0; i < Fields->Count(); ++i) {
    const TCustomUserColumnField& field = *Fields->Items(i);
    // The alignment number indexes the table: 0 left, 1 right, 2 centred. Anything larger is cut
    // to 2 to stay inside the array.
    const int column =
        Tv->AddColumn(QString::fromStdString(field.Name()),
                      ReadInteger(UserFieldKey(*Tv, field, ".Width"), field.ColumnWidht()),
                      alignments[std::min<int>(field.Alignment(), 2)] | Qt::AlignVCenter);
    uint32_t& options = Tv->Column(column).Options;
    if (field.Disabled()) options &= ~coEnabled;
    if (field.NoSort()) options &= ~coShowDropMark;
    // Visibility comes from the field definition and not from the store, which is why saving
    // writes only width and position for a user column.
    Tv->SetColumnVisible(column, field.ShowInList());
    Tv->SetColumnPosition(
        column, ReadInteger(UserFieldKey(*Tv, field, ".Position"), Tv->ColumnPosition(column)));
  }
}

void TFileRegistry::SaveVirtualStringTreeWithUserColumnFields(
    TVirtualStringTree* Tv, int32_t OwnColumns, const TCustomUserColumnFields* Fields) {
  if (Tv == nullptr || !EnsureOpen()) return;
  SaveTreeLayout(*Tv, OwnColumns);
  SaveVirtualStringTreeFonts(Tv);
  if (Fields == nullptr) return;
  for (int i = 0; i < Fields->Count(); ++i) {
    const TCustomUserColumnField& field = *Fields->Items(i);
    // A hidden field is passed over, so the width and position it had when last shown are kept.
    if (!field.ShowInList()) continue;
    for (int c = 0; c < Tv->ColumnCount(); ++c) {
      // Fields do not carry their column index, so the column is looked up by caption, and the
      // first match is used.
      if (!SameAnsiText(Tv->Column(c).Text.toStdString(), field.Name())) continue;
      WriteInteger(UserFieldKey(*Tv, field, ".Width"), Tv->ColumnWidth(c));
      WriteInteger(UserFieldKey(*Tv, field, ".Position"), Tv->ColumnPosition(c));
      break;
    }
  }
}
