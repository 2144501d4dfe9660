// ovrane-gallery: the view gallery of the application's tests (OVRANE/testing,
// gallery.h) as a developer program; see tools/README.md.
#include "gallery.h"

#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(OvranePlugin)

int main(int argc, char* argv[]) { return ovrane::app::gallery::run(argc, argv); }
