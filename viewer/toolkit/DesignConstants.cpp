/*
 * Holds the state and tables behind the shared look: the hover colour computed at start-up, the
 * active view's name, and the captions with their range-checked lookup.
 */
#include "DesignConstants.h"

const TAlphaColor ColorAccentHover = ChangeColorBrightness(ColorAccent, 30, true, false);

std::string ActiveViewName;

// Callers address captions by position, so inserting or reordering entries shifts their meaning.
// Entries missing at the end would be null pointers, which CaptionText would then turn into a
// std::string.
const char* const CaptionTexts[CaptionCount] = {
    "Öffnen",
    "Antworten",
    "Allen antworten",
    "Weiterleiten",
    "Als gelesen markieren",
    "Als ungelesen markieren",
    "Info",
    "Löschen",
    "Alle Mails löschen",
    "Drucken",
    "Nach oben",
    "Nach unten",
    "Abrufen",
    "Bearbeiten",
    "Neu",
    "Verschieben",
    "Kategorien",
    "Kategorie",
    "Zu Kontakten hinzufügen",
    "Einfärben",
    "NeuerTermin",
    "Wiederholungstermine",
    "SpringeZu",
    "Versenden",
    "als Einladung",
    "als Anhang",
    "beides",
    "per Mail versenden",
    "Schließen",
    "Kopieren",
    "Alle kopieren",
    "Speichern unter",
    "Alle speichern unter",
    "MailMessage",
    "Trennen",
    "Blockieren",
    "Visitenkarte senden",
    "Alle Konten",
    "Posteingang",
    "Postausgang",
    "Gesendete",
    "Gelöschte",
    "Entwürfe",
};

std::string CaptionText(int index) {
  return index >= 0 && index < CaptionCount ? CaptionTexts[index] : std::string();
}
