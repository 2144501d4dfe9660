// Qt's own texts in Korean: the buttons of Qt's dialogs and message boxes
// ("취소", "열기") and the controls' built-in labels, from Debian's
// qt6-translations-l10n, so they read like the rest of the program.
#pragma once

namespace ovrane::app::QtTranslations {

// Loads Qt's Korean catalogue from Qt's translations folder and installs it
// in the running application (a QCoreApplication must exist), once per
// process. False when the catalogue is missing; Qt then keeps its English.
bool install();

}  // namespace ovrane::app::QtTranslations
