// The view gallery as the application's tests run it (gallery.h).
#include "gallery.h"

#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(OvranePlugin)

int main(int argc, char* argv[]) { return ovrane::app::gallery::run(argc, argv); }
