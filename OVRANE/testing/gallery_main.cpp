// The view gallery as a program (gallery.h): the application's tests take
// their pictures with it, and tools/ovrane-gallery builds it for developers.
#include "gallery.h"

#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(OvranePlugin)

int main(int argc, char* argv[]) { return ovrane::app::gallery::run(argc, argv); }
