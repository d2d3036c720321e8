/*
 * Builds the shared settings on first use, even during static initialisation.
 */
#include "FormatSettings.h"

const TFormatSettings& GermanFormatSettings() {
  static const TFormatSettings settings;
  return settings;
}
