#pragma once
// The German public holidays (Feiertage) and further named days (Sondertage) of any year,
// with the holidays that only some federal states keep decided by the selected states.

#include <cstdint>
#include <string>
#include <string_view>

#include "DateTimeCore.h"
#include "StreamClasses.h"

enum TWeekDay : uint8_t {
  wdMontag,
  wdDienstag,
  wdMittwoch,
  wdDonnerstag,
  wdFreitag,
  wdSamstag,
  wdSonntag
};

class TCalendarManager : public TStreamableClass {
  STORED_CLASS(TCalendarManager)
 public:
  explicit TCalendarManager(TPersistent* AOwner = nullptr);

#define VELMARIS_STATE(Name)            \
  bool Name() const { return F##Name; } \
  void Set##Name(bool v) { SetField(F##Name, v); }
  VELMARIS_STATE(BadenWuerttemberg)
  VELMARIS_STATE(Bayern)
  VELMARIS_STATE(Berlin)
  VELMARIS_STATE(Brandenburg)
  VELMARIS_STATE(Bremen)
  VELMARIS_STATE(Hamburg)
  VELMARIS_STATE(Hessen)
  VELMARIS_STATE(MecklenburgVorpommern)
  VELMARIS_STATE(Niedersachsen)
  VELMARIS_STATE(NordrheinWestfalen)
  VELMARIS_STATE(RheinlandPfalz)
  VELMARIS_STATE(Saarland)
  VELMARIS_STATE(Sachsen)
  VELMARIS_STATE(SachsenAnhalt)
  VELMARIS_STATE(SchleswigHolstein)
  VELMARIS_STATE(Thueringen)
#undef VELMARIS_STATE

  // Fills the day table for year Y: 0 an ordinary day, a positive holiday code, a negative
  // special-day code. A year the calendar cannot hold leaves the table as far as filled.
  void FeiertageBerechnen(uint16_t Y);
  bool IsFeiertag(TDateTime aDate);
  bool IsFeiertagEx(TDateTime aDate, std::string& FeiertagName);
  bool IsSondertag(TDateTime aDate);
  bool IsSondertagEx(TDateTime aDate, std::string& SonderName);
  bool IsWochenende(TDateTime aDate) const;
  TWeekDay WeekDayOfDate(TDateTime aDate) const;
  std::string DisplayWeekDay(TWeekDay aWeekDay, bool ShortString, bool Plural) const;
  std::string DisplayActiveBundesländer(std::string_view Delimiter) const;
  // 1 for 1 January; 0 for a date the calendar cannot hold.
  static uint16_t TagImJahr(TDateTime Datum);
  // Easter Sunday of the year (Gregorian), 0 when the year is outside 1583..9999.
  static TDateTime Ostersonntag(int Y);
  // The day (local German time) of an equinox or solstice: season 0 spring .. 3 winter.
  static TDateTime Jahreszeitbeginn(int Y, int season);

  // The day table entry of the last filled year, for tests and callers that loop over days.
  int8_t DayCode(int dayOfYear) const {
    return dayOfYear >= 1 && dayOfYear <= 366 ? days_[dayOfYear] : 0;
  }

 private:
  int8_t Lookup(TDateTime aDate);
  void Put(TDateTime day, int8_t code);

  bool FBadenWuerttemberg = false;
  bool FBayern = false;
  bool FBerlin = false;
  bool FBrandenburg = false;
  bool FBremen = false;
  bool FHamburg = false;
  bool FHessen = false;
  bool FMecklenburgVorpommern = false;
  bool FNiedersachsen = false;
  bool FNordrheinWestfalen = true;
  bool FRheinlandPfalz = false;
  bool FSaarland = false;
  bool FSachsen = false;
  bool FSachsenAnhalt = false;
  bool FSchleswigHolstein = false;
  bool FThueringen = false;

  int8_t days_[367] = {};
  int year_ = 0;
};

// The name of a holiday code (1..21) or of a special-day code (-1..-28); empty otherwise.
std::string FeiertagNameOfCode(int code);

extern TCalendarManager* GlobalCalendarManager;
